#!/usr/bin/env python3
"""Two builds of the game race the same races to the same results: each of the
bundled routes, without human riders, flat out, once at each of three sets of
answers (mass and speed), in a window of each build; the results lines of the
two must be equal byte for byte.

For a change meant to leave every race's figures as they were: build the
commit before it beside this one and run this script on both programs. It is
no CTest test, as it needs two builds.

usage: same_races.py KORBALIN_BEFORE KORBALIN_AFTER SOURCE_DIR [JOBS]
"""

import concurrent.futures
import os
import sys

import e2e_lib as e2e
from e2e_lib import check, log

# Mass and speed answers: the default step of 0.01 s, and 0.1 s and 0.001 s at other masses.
ANSWERS = [("", ""), ("60", "1"), ("95", "3")]
# The longest bundled race at 0.001 s, flat out, on a busy machine, with room to spare.
RACE_LIMIT = 600


def race(exe, routes, route, mass, speed, label):
    """The results lines of one race of three computer riders on the route's number."""
    with e2e.Game(exe, routes, label) as game:
        game.answer(mass, speed, "", str(route))
        results = game.wait_results(3, RACE_LIMIT)
        check(game.stderr() == "", "%s: stderr says %r" % (label, game.stderr()))
        game.keys("Escape")
        check(game.wait_exit(10) == 0, "%s: exit status not 0" % label)
        return [r["line"] for r in results]


def test(before, after, source_dir, jobs="4"):
    source_dir = os.path.abspath(source_dir)
    folder = os.path.join(source_dir, "routes")
    routes = {}
    for name in sorted(os.listdir(folder)):
        if name.upper().endswith(".CSV"):
            with open(os.path.join(folder, name)) as f:
                routes[name] = f.read()
    numbers = sorted(int(name[5:-4]) for name in routes if name.upper().startswith("TRASA"))
    check(numbers, "no bundled routes in %s" % folder)
    races = [(n, mass, speed) for n in numbers for mass, speed in ANSWERS]
    with concurrent.futures.ThreadPoolExecutor(int(jobs)) as pool:
        runs = {(exe, r): pool.submit(race, exe, routes, r[0], r[1], r[2],
                                      "%s-route%d-mass%s-speed%s" % (tag, r[0], r[1] or "80", r[2] or "2"))
                for tag, exe in (("before", before), ("after", after)) for r in races}
        differing = []
        for r in races:
            one = runs[(before, r)].result()
            two = runs[(after, r)].result()
            log("route %d, mass %s, speed %s: %s\n%s" % (r[0], r[1] or "80", r[2] or "2",
                                                        "same" if one == two else "DIFFERENT", "\n".join(two)))
            if one != two:
                differing.append(r)
                log("before:\n%s" % "\n".join(one))
    check(not differing, "%d of %d races differ: %s" % (len(differing), len(races), differing))
    log("%d races, results lines identical byte for byte" % len(races))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    # e2e.main hands over the paths made absolute: the two programs, then the source folder.
    e2e.main(test, 3000)
