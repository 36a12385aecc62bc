#!/usr/bin/env python3
"""Closing the window in the middle of a race ends the program at once, with
exit status 0.

There is no window manager under Xvfb, so the close is asked for the way a
window manager asks when the player clicks the close button: a
WM_DELETE_WINDOW message to the window.

usage: close_window.py KORBALIN SOURCE_DIR
"""

import time

import e2e_lib as e2e
from e2e_lib import check, log, poll


def test(exe, source_dir):
    # Step 0.0001 s on 20 km at --pace 1: the race goes on far longer than
    # this test on a machine of any speed, and the window is closed while the
    # race waits for the clock as well as while it steps.
    with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(20000)}, "close", ["--pace", "1"]) as game:
        game.answer("", "4", "", "")
        e2e.wait_race_screen(game, 15)
        # The race really runs: the screen keeps changing.
        first = game.screenshot().data
        check(poll(lambda: game.screenshot().data != first, 5, 0.1), "the race screen does not change")
        check(game.running() and not game.results(), "the race is not running")

        asked = time.monotonic()
        game.close_window()
        status = game.wait_exit(2)
        log("ended %.2f s after the close" % (time.monotonic() - asked))
        check(status == 0, "exit status %d after the window was closed, expected 0" % status)
        check("Error" not in game.stderr(), "errors on closing:\n%s" % game.stderr())


if __name__ == "__main__":
    e2e.main(test, 60)
