#!/usr/bin/env python3
"""A race at --pace 50 follows the clock: it lasts its simulated time / 50 on
the wall clock (within 5 %), and its results lines are those of the same race
run flat out, to the last character.

A loaded machine only lengthens what is measured, so each bound is checked on
a measure that load cannot push across it: the race is no shorter than its
time / 50 from the route's Enter to the results, less the least the
countdown takes; and no longer than its time / 50 from the race screen's
first sight to the results, however long the countdown took, with half a
second for this script's own looks on a busy machine. A machine too busy to
keep the pace at all says so on standard error ("could not keep pace"):
then the race may take longer, and only that note may stand there.

usage: paced_race.py KORBALIN SOURCE_DIR
"""

import time

import e2e_lib as e2e
from e2e_lib import check, log, poll

FINISH = 4000
PACE = 50
# The countdown: 600 pauses of at least 5 ms each.
COUNTDOWN = 3.0
# What this script's own polling may add to the measure on a busy machine.
LOOK_SECONDS = 0.5


def race(exe, args, label, watch_screen=False):
    """Runs one race without human riders; returns its results, the wall time
    from the route prompt's Enter to the results less the countdown's least,
    and (when the screen is watched) the wall time from the race screen's
    first sight to the results."""
    with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(FINISH)}, label, args) as game:
        game.answer("", "", "")
        # Taken before the key goes out: the race cannot start earlier.
        entered = time.monotonic()
        game.keys("Return")
        seen = None
        if watch_screen:
            e2e.wait_race_screen(game, 15)
            seen = time.monotonic()
        poll(lambda: len(game.results()) >= 3 or not game.running(), 60, 0.01)
        ended = time.monotonic()
        results = game.wait_results(3, 1)
        log("%s: %.2f s after the route's Enter:\n%s" % (label, ended - entered,
                                                       "\n".join(r["line"] for r in results)))
        notes = [line for line in game.stderr().splitlines() if "keep pace" not in line]
        check(not notes, "%s: stderr says %r" % (label, game.stderr()))
        kept = "could not keep pace" not in game.stderr()
        game.keys("Escape")
        check(game.wait_exit(5) == 0, "%s: exit status not 0" % label)
        return results, ended - entered - COUNTDOWN, None if seen is None else ended - seen, kept


def test(exe, source_dir):
    flat_out, _, _, _ = race(exe, [], "flat-out")
    paced, longest, shortest, kept = race(exe, ["--pace", str(PACE)], "paced", watch_screen=True)
    check([r["line"] for r in paced] == [r["line"] for r in flat_out],
          "paced results differ from the flat-out ones:\n%s\n%s"
          % ("\n".join(r["line"] for r in paced), "\n".join(r["line"] for r in flat_out)))
    # The race lasts until riders 1 and 2 are in; T is rounded down.
    simulated = max(paced[0]["T"], paced[1]["T"]) + 0.5
    expected = simulated / PACE
    log("race: %.1f simulated s, %.2f to %.2f s on the wall clock, %.2f s expected"
        % (simulated, shortest, longest, expected))
    check(longest >= 0.95 * expected,
          "the paced race took at most %.2f s, not %.2f s (-5 %%): it ran ahead of the clock"
          % (longest, expected))
    if not kept:
        log("the machine was too busy for the pace, and the game said so: the race's length is not checked")
        return
    check(shortest <= 1.05 * expected + LOOK_SECONDS,
          "the paced race took at least %.2f s, not %.2f s (+5 %%): it fell behind the clock"
          % (shortest, expected))


if __name__ == "__main__":
    e2e.main(test, 100)
