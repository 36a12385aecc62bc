#!/usr/bin/env python3
"""A workout ridden in the game: --workout FILE runs in real time and the ride
ends by itself when the workout ends, far short of the route's end; a route
shorter than the workout is said to be so at the start and the ride ends at
its end; a bad workout file is refused with its line and field and status 2
before any window opens (there is no display to open one on).

The workout is three steps of 2 s. The ride cannot end sooner than its 6 s
after the route's Enter and the countdown's least, however fast the machine;
a loaded machine only makes it later.

usage: workout_race.py KORBALIN SOURCE_DIR
"""

import os
import subprocess
import tempfile
import time

import e2e_lib as e2e
from e2e_lib import check, log, poll

WORKOUT = """<workout_file><name>Trzy kroki</name><workout>
  <SteadyState Duration="2" Power="0.6"/>
  <SteadyState Duration="2" Power="1.1"><textevent timeoffset="0" message="Mocniej!"/></SteadyState>
  <SteadyState Duration="2" Power="0.8"/>
</workout></workout_file>
"""
SECONDS = 6
# The countdown: 600 pauses of at least 5 ms each.
COUNTDOWN = 3.0


def ride(exe, route, label, workout):
    """Rides the workout file without human riders on the route; returns the results, the wall time from the route's
    Enter to the results less the countdown's least, and standard error."""
    with e2e.Game(exe, {"TRASA4.CSV": route}, label, ["--no-history", "--ftp", "1=250", "--workout", workout]) as game:
        game.answer("", "", "")
        # Taken before the key goes out: the ride cannot start earlier.
        entered = time.monotonic()
        game.keys("Return")
        poll(lambda: len(game.results()) >= 3 or not game.running(), 60, 0.01)
        ended = time.monotonic()
        results = game.wait_results(3, 1)
        log("%s: %.2f s after the route's Enter:\n%s" % (label, ended - entered,
                                                       "\n".join(r["line"] for r in results)))
        check(game.running(), "%s: the program ended instead of waiting for a key after the ride" % label)
        stderr = game.stderr()
        game.keys("Escape")
        check(game.wait_exit(5) == 0, "%s: exit status not 0" % label)
        return results, ended - entered - COUNTDOWN, stderr


def test(exe, source_dir):
    with tempfile.TemporaryDirectory(prefix="korbalin-e2e-workout-") as folder:
        workout = os.path.join(folder, "trzy.zwo")
        with open(workout, "w") as f:
            f.write(WORKOUT)
        results, took, stderr = ride(exe, e2e.rolling_route(20000), "long", workout)
        check(took >= SECONDS - 0.05,
              "the ride ended %.2f s after the start, before the workout's %d s" % (took, SECONDS))
        for r in results:
            check(r["T"] == SECONDS, "rider %d's time is %d s, not the workout's %d s" % (r["rider"], r["T"], SECONDS))
            check(r["S"] < 20000, "rider %d reached the end of a 20 km route in 6 s" % r["rider"])
        check("shorter than the workout" not in stderr, "a long route said to be short: %r" % stderr)

        results, _, stderr = ride(exe, e2e.rolling_route(10, step=5), "short", workout)
        check("the route is shorter than the workout" in stderr, "no note of the short route: %r" % stderr)
        check(all(r["T"] < SECONDS for r in results[:2]), "the ride on a 10 m route lasted the whole workout")

        # A bad file: named with its line and field, status 2, and no window, which there is no display for.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        bad = os.path.join(folder, "zly.zwo")
        with open(bad, "w") as f:
            f.write('<workout_file><workout>\n<SteadyState Duration="-5" Power="0.5"/>\n</workout></workout_file>\n')
        done = subprocess.run([exe, "--workout", bad], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=10)
    log("bad file: status %d, stderr %r" % (done.returncode, done.stderr))
    check(done.returncode == 2, "a bad workout file gave status %d, not 2" % done.returncode)
    check(done.stderr.startswith("korbalin: Plik " + bad + ", wiersz 2, pole Duration"),
          "the refusal does not name the file, line and field: %r" % done.stderr)
    check("display" not in done.stderr, "the game tried to open a window first: %r" % done.stderr)


if __name__ == "__main__":
    e2e.main(test, 100)
