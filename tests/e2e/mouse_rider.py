#!/usr/bin/env python3
"""Rider 3 pedalled with the mouse.

Three human riders, step 0.001 s (SZYBKOSC 3) on a long route at --pace 1,
so the race is still on while the pointer works, on a machine of any speed,
and the game polls the pointer about a thousand times a second. A stroke is a move from the right half
of the window into the left half; the pointer goes right, left, right, ...
every 0.25 s, which is one stroke every 0.5 s, worth 43.2 / 0.5 = 86 W.
The pointer goes back to the right half 0.05 s after the last stroke and
Esc follows 0.05 s later, long before the power starts to fall, so rider 3's
result shows the stroke power. The accepted range, 50 to 125 W, leaves out
200 W, the power of an unpedalled rider 3, and 144 W, what strokes counted
the other way round would give (a 0.3 s stroke at the end), while a loaded
machine may deliver any move up to about 0.15 s early or 0.35 s late.

usage: mouse_rider.py KORBALIN SOURCE_DIR
"""

import time

import e2e_lib as e2e
from e2e_lib import check, log

HALF_PERIOD = 0.25  # s between moves; a stroke every second move
STROKES = 12        # 6 s of pedalling


def test(exe, source_dir):
    route = e2e.rolling_route(12000)
    # Paced, so that rider 3 is far from the end whatever the machine: riders 1
    # and 2, without sticks, do not hold the race up once rider 3 is there.
    with e2e.Game(exe, {"TRASA4.CSV": route}, "mouse", ["--pace", "1"]) as game:
        width, height = game.window_size()
        left, right, middle_y = width // 4, width * 3 // 4, height // 2
        game.mouse_to(right, middle_y)
        game.answer("", "3", "3", "")
        e2e.wait_race_screen(game, 15)
        log("race on after %.1f s" % (time.monotonic() - game.started))
        check(game.running() and not game.results(), "the race ended before the pointer moved")

        # One xdotool run does all the moves and the Esc, so that no process
        # start-up sits between two strokes.
        game.focus()
        def move(x):
            return ["mousemove", "--window", str(game.window), str(x), str(middle_y)]
        chain = []
        for _ in range(STROKES):
            chain += move(left) + ["sleep", str(HALF_PERIOD)] + move(right) + ["sleep", str(HALF_PERIOD)]
        # The last stroke, then back to the right half soon after: no stroke
        # there, and the power must stay that of the last interval. (Were the
        # strokes counted the other way round, this would be a 0.3 s stroke.)
        chain += move(left) + ["sleep", "0.05"] + move(right) + ["sleep", "0.05", "key", "Escape"]
        done = game.xdotool(*chain, timeout=30)
        check(done.returncode == 0, "xdotool failed: %s" % done.stderr)

        results = game.wait_results(3, 10)
        log("\n".join(r["line"] for r in results))
        one, two, three = results
        check(50 <= three["P"] <= 125, "rider 3's power is %d W, expected about 86 W for a stroke every 0.5 s"
              % three["P"])
        check(three["E"] > 0, "rider 3 has no energy: %s" % three["line"])
        # Riders 1 and 2 are human too, and without a joystick they do not pedal.
        for r in (one, two):
            check(r["P"] < 100, "rider %d without a joystick still has %d W" % (r["rider"], r["P"]))
        check(game.running(), "the program ended after Esc in the race instead of waiting for a key")
        game.keys("Escape")
        check(game.wait_exit(5) == 0, "exit status not 0 after the second Esc")


if __name__ == "__main__":
    e2e.main(test, 60)
