#!/usr/bin/env python3
"""A file size limit (`ulimit -f`) too small for the race's history: the
program is not killed by SIGXFSZ after the race. It reports the failed write
once, as for a full disk, shows the results and the finish box, and ends with
status 0 after Esc.

usage: file_limit.py KORBALIN SOURCE_DIR
"""

import sys

import e2e_lib as e2e
from e2e_lib import check, log, poll

LIMIT = 20 * 1024  # bytes: the empty history's first pages fit, a race's samples do not
# Sets the limit, then becomes the game with SIGXFSZ and SIGPIPE at their
# default actions, as a shell starts it (Python itself ignores both).
LIMITED = ("import os, resource, signal, sys; resource.setrlimit(resource.RLIMIT_FSIZE, (%d, %d)); "
           "signal.signal(signal.SIGXFSZ, signal.SIG_DFL); signal.signal(signal.SIGPIPE, signal.SIG_DFL); "
           "os.execv(sys.argv[1], sys.argv[1:])")


def test(exe, source_dir):
    args = ["-c", LIMITED % (LIMIT, LIMIT), exe]
    with e2e.Game(sys.executable, {"TRASA4.CSV": e2e.rolling_route(3000)}, "file-limit", args=args) as game:
        # Speed 3: a long race in few passes, some 900 samples to keep.
        game.answer("", "3", "", "")
        results = game.wait_results(3, 60)
        check(len(results) == 3, "the results lines: %s" % results)
        warning = "the race is not in the history"
        check(poll(lambda: warning in game.stderr() or not game.running(), 30),
              "no report of the failed write on standard error:\n%s" % game.stderr())
        check(game.running(), "the program died after the race (status %s)" % game.proc.poll())
        log(game.stderr().strip())
        check(game.stderr().count(warning) == 1, "not one report:\n%s" % game.stderr())
        game.keys("Escape")
        status = game.wait_exit(10)
        check(status == 0, "exit status %s after Esc, expected 0" % status)


if __name__ == "__main__":
    e2e.main(test, 100)
