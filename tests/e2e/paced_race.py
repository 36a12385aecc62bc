#!/usr/bin/env python3
"""A race at --pace 50 follows the clock: it lasts its simulated time / 50 on
the wall clock (within 5 %), and its results lines are those of the same race
run flat out, to the last character.

usage: paced_race.py KORBALIN SOURCE_DIR
"""

import time

import e2e_lib as e2e
from e2e_lib import check, log, poll

FINISH = 4000
PACE = 50
# The countdown: 600 pauses of 5 ms on a steady beat.
COUNTDOWN = 3.0


def race(exe, args, label):
    """Runs one race without human riders; returns its results and the wall
    time from the route prompt's Enter to the results, less the countdown."""
    with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(FINISH)}, label, args) as game:
        game.answer("", "", "")
        game.keys("Return")
        entered = time.monotonic()
        poll(lambda: len(game.results()) >= 3 or not game.running(), 60, 0.01)
        ended = time.monotonic()
        results = game.wait_results(3, 1)
        log("%s: %.2f s after the route's Enter:\n%s" % (label, ended - entered,
                                                       "\n".join(r["line"] for r in results)))
        check(game.stderr() == "", "%s: stderr says %r" % (label, game.stderr()))
        game.keys("Escape")
        check(game.wait_exit(5) == 0, "%s: exit status not 0" % label)
        return results, ended - entered - COUNTDOWN


def test(exe, source_dir):
    flat_out, _ = race(exe, [], "flat-out")
    paced, wall = race(exe, ["--pace", str(PACE)], "paced")
    check([r["line"] for r in paced] == [r["line"] for r in flat_out],
          "paced results differ from the flat-out ones:\n%s\n%s"
          % ("\n".join(r["line"] for r in paced), "\n".join(r["line"] for r in flat_out)))
    # The race lasts until riders 1 and 2 are in; T is rounded down.
    simulated = max(paced[0]["T"], paced[1]["T"]) + 0.5
    expected = simulated / PACE
    log("race: %.1f simulated s, %.2f s on the wall clock, %.2f s expected" % (simulated, wall, expected))
    check(abs(wall - expected) <= 0.05 * expected,
          "the paced race took %.2f s, not %.2f s (+-5 %%)" % (wall, expected))


if __name__ == "__main__":
    e2e.main(test, 100)
