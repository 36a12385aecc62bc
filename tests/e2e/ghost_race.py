#!/usr/bin/env python3
"""Racing a stored ride again as a ghost, in a real window.

Race 1 (all riders at constant power) is kept in a history file of its own.
Race 2, with --ghost best on the same route: rider 3's mass label reads
"duch" and the recorded mass (rider 1's 80 kg), its glyph, which rides
where rider 1 rides, is dimmed with "duch" beside it and lies beneath
rider 1's, and rider 3's results line
carries race 1's rider 1 figures (S, T, Vs, E and P); riders 1 and 2 ride
as in race 1. Race 3 asks for a race that is not stored: the notice on
standard error, and the results of race 1. Four --ghost: exit status 2
before any window.

usage: ghost_race.py KORBALIN SOURCE_DIR [SCREENSHOT_PATH]
"""

import os
import subprocess
import tempfile
import time

import e2e_lib as e2e
from e2e_lib import check, log, poll

FINISH = 2000
NOTICE = "brak ducha na tej trasie"


# Rider 3's colour dimmed half way to the background: a ghost's glyph.
DIM_GREEN = (8, 89, 70)


def ghost_beneath_rider_one(game, shot_path):
    """Mid-race, the ghost replaying race 1's rider 1 rides where rider 1
    rides: in the lower panel rider 1's glyph shows on top of it, the ghost's
    dimmed "duch" right of it, and rider 3's own colour nowhere."""
    time.sleep(2)
    image = game.screenshot(keep=shot_path)
    band = (0, 400, e2e.CANVAS_W, 750)  # the lower panel, above rider 3's status line
    rider_one = image.count(*band, e2e.near(e2e.ORANGE))
    dimmed = image.count(*band, e2e.near(DIM_GREEN, 30))
    full = image.count(*band, e2e.near(e2e.BLUISH_GREEN, 30))
    log("lower panel: %d pixels of rider 1, %d of the dimmed ghost, %d of rider 3's own colour"
        % (rider_one, dimmed, full))
    check(game.running() and not game.results(), "the race was over before the look at the ghost")
    check(rider_one >= 10, "rider 1's glyph is hidden (%d pixels of its colour)" % rider_one)
    check(dimmed >= 15, "no dimmed ghost beside rider 1 (%d pixels)" % dimmed)
    check(full == 0, "the ghost is drawn in rider 3's own colour (%d pixels)" % full)


def race(exe, route, name, history, extra=(), shot_path=None, look=None):
    """One race with Enter at every prompt; returns its results, standard error
    and, with a ghost, how many pixels of rider 3's colour stand where a
    ghost's label is wider than a rider's."""
    args = ["--history", history, *extra]
    with e2e.Game(exe, {"TRASA4.CSV": route}, name, args=args) as game:
        game.answer("", "", "", "")
        image = e2e.wait_race_screen(game, 20)
        # "70 kg" ends 35 pixels in; "duch 80 kg" reaches 70, left of the figures at 130.
        label = image.count(40, 755, 100, 768, e2e.near(e2e.RIDER_COLOURS[3]))
        if look:
            look(game, shot_path)
            shot_path = None
        results = game.wait_results(3, 45)
        if shot_path:
            game.screenshot(keep=shot_path)
        game.keys("Escape")
        check(game.wait_exit(10) == 0, "%s: the program did not end with status 0" % name)
        return results, game.stderr(), label


def figures(row):
    return {k: row[k] for k in ("S", "T", "Vs", "E", "P")}


def test(exe, source_dir, shot_path=None):
    too_many = subprocess.run([exe] + ["--ghost", "best"] * 4, capture_output=True, text=True, timeout=10,
                              env=dict(os.environ, DISPLAY=":nowhere"))
    check(too_many.returncode == 2, "four --ghost: exit status %d, expected 2" % too_many.returncode)
    check(too_many.stderr.startswith("korbalin: --ghost:"), "four --ghost: %s" % too_many.stderr)

    route = e2e.rolling_route(FINISH)
    with tempfile.TemporaryDirectory(prefix="korbalin-e2e-ghost-") as folder:
        history = os.path.join(folder, "history.sqlite")
        first, _, plain_label = race(exe, route, "ghost-first", history)
        log("race 1:\n%s" % "\n".join(r["line"] for r in first))
        check(os.path.exists(history), "race 1 was not kept in %s" % history)

        # Paced, so that the race is on for a look at the ghost; the pace changes no figure.
        second, errors, ghost_label = race(exe, route, "ghost-best", history, ["--ghost", "best", "--pace", "20"],
                                           shot_path, ghost_beneath_rider_one)
        log("race 2:\n%s" % "\n".join(r["line"] for r in second))
        check(NOTICE not in errors, "race 2 found no ghost:\n%s" % errors)
        check(ghost_label >= 20 and plain_label < 5,
              "no ghost label in rider 3's place: %d pixels there with the ghost, %d without"
              % (ghost_label, plain_label))
        check(figures(second[2]) == figures(first[0]),
              "the ghost's row is not race 1's rider 1:\n%s\n%s" % (second[2]["line"], first[0]["line"]))
        for r in (0, 1):
            check(second[r]["line"] == first[r]["line"], "rider %d rode otherwise beside the ghost:\n%s\n%s"
                  % (r + 1, second[r]["line"], first[r]["line"]))

        third, errors, _ = race(exe, route, "ghost-none", history, ["--ghost", "999999:1"])
        check(NOTICE in errors, "no notice for a race that is not stored:\n%s" % errors)
        for r in range(3):
            check(third[r]["line"] == first[r]["line"], "rider %d rode otherwise without a ghost:\n%s\n%s"
                  % (r + 1, third[r]["line"], first[r]["line"]))


if __name__ == "__main__":
    e2e.main(test, 110)
