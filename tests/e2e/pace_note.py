#!/usr/bin/env python3
"""A paced race no machine can keep: SZYBKOSC 9 at --pace 1 asks for a
billion passes a second. Within a few seconds the window says so under rider
2's status line ("KOMPUTER NIE NADAZA: TEMPO 0,001"), and standard error at
once and again at the race's end.

usage: pace_note.py KORBALIN SOURCE_DIR [SCREENSHOT_PATH]
"""

import time

import e2e_lib as e2e
from e2e_lib import check, log, poll


def test(exe, source_dir, shot_path=None):
    with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(20000)}, "pace", args=("--pace", "1")) as game:
        game.answer("", "9", "", "")
        e2e.wait_race_screen(game, 20)
        check(poll(lambda: "cannot keep pace 1" in game.stderr(), 10),
              "no word on standard error of the pace not kept:\n%s" % game.stderr())
        time.sleep(0.5)
        image = game.screenshot(keep=shot_path)
        # The second text line, from rider 2's status column (133 pixels) on.
        note = image.count(133, 13, 360, 26, e2e.is_light)
        check(note >= 150, "no note of the pace not kept under rider 2's status line (%d light pixels)" % note)
        game.keys("Escape")
        game.wait_results(3, 20)
        check(poll(lambda: "could not keep pace 1" in game.stderr(), 5), "no word at the race's end")
        log(game.stderr())
        game.keys("Escape")
        check(game.wait_exit(5) == 0, "the program did not end with status 0")


if __name__ == "__main__":
    e2e.main(test, 100)
