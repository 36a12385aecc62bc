#!/usr/bin/env python3
"""Standard output a pipe whose reader has gone: the race's results cannot be
written. The program is not killed by SIGPIPE: it reports the loss once on
standard error, waits for the key after the race as always, and ends with
status 1 after Esc.

usage: lost_results.py KORBALIN SOURCE_DIR
"""

import os

import e2e_lib as e2e
from e2e_lib import check, log, poll


def test(exe, source_dir):
    reader, writer = os.pipe()
    os.close(reader)
    try:
        with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(300)}, "lost", stdout=writer) as game:
            os.close(writer)
            writer = None
            # Speed 1: steps of 0.1 s, the race is over in a moment.
            game.answer("", "1", "", "")
            check(poll(lambda: "results could not be written" in game.stderr() or not game.running(), 30),
                  "no report of the lost results on standard error:\n%s" % game.stderr())
            check(game.running(), "the program died after the race (status %s)" % game.proc.poll())
            log(game.stderr().strip())
            check(game.stderr().count("results could not be written") == 1, "not one report:\n%s" % game.stderr())
            game.keys("Escape")
            status = game.wait_exit(5)
            check(status == 1, "exit status %d after lost results, expected 1" % status)
    finally:
        if writer is not None:
            os.close(writer)


if __name__ == "__main__":
    e2e.main(test, 60)
