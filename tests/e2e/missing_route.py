#!/usr/bin/env python3
"""A route number without a file: the report on standard error names the
file and the folders searched, the window shows it until a key is pressed
(or the window is closed), and the exit status is 1.

Route 9: the working folder holds only TRASA4.CSV, the bundled routes are
1 to 8.

usage: missing_route.py KORBALIN SOURCE_DIR
"""

import os
import time

import e2e_lib as e2e
from e2e_lib import check, log, poll


def wait_report(game):
    check(poll(lambda: "TRASA9.CSV" in game.stderr() or not game.running(), 10),
          "no report naming TRASA9.CSV on standard error:\n%s" % game.stderr())
    check(game.running(), "the program ended without waiting for a key (status %s)" % game.proc.poll())


def test(exe, source_dir):
    routes = {"TRASA4.CSV": e2e.rolling_route(1000)}
    with e2e.Game(exe, routes, "missing") as game:
        game.answer("", "", "", "9")
        wait_report(game)
        report = game.stderr()
        log(report.strip())
        for folder in (game.workdir, os.path.join(source_dir, "routes")):
            check(folder in report or os.path.realpath(folder) in report,
                  "the report does not name the folder %s:\n%s" % (folder, report))
        check(not game.results(), "results written for a race that never started")

        # The window shows the report: text on a cleared screen, waiting.
        check(poll(lambda: game.screenshot().count(0, 0, e2e.CANVAS_W, 60, e2e.is_light) >= 200, 5, 0.1),
              "the report is not shown in the window")
        shot = game.screenshot()
        check(shot.count(0, 300, e2e.CANVAS_W, e2e.CANVAS_H, lambda r, g, b: not e2e.is_dark(r, g, b)) == 0,
              "the title screen was not cleared for the report")
        time.sleep(0.3)
        check(game.running(), "the program did not wait for a key")
        game.keys("space")
        status = game.wait_exit(5)
        check(status == 1, "exit status %d after the report, expected 1" % status)

    # The same report closed with the window instead of a key.
    with e2e.Game(exe, routes, "missing-close") as game:
        game.answer("", "", "", "9")
        wait_report(game)
        game.close_window()
        status = game.wait_exit(2)
        check(status == 1, "exit status %d after closing the report's window, expected 1" % status)


if __name__ == "__main__":
    e2e.main(test, 60)
