#!/usr/bin/env python3
"""A whole race without human riders, then a second run with other answers.

Run 1: Enter at every prompt (80 kg, step 0.01 s, no human riders, route 4,
which is the short TRASA4.CSV in the working folder, not the bundled one).
The countdown shows, the race finishes by itself, the results appear, the
last frame stays up with both profile panels and the three status lines.
Run 2: any key brings the title screen back; 60 kg, speed 1 (step 0.1 s),
route 4 typed out. Esc after that race ends the program with status 0.

usage: race_and_next_run.py KORBALIN SOURCE_DIR [SCREENSHOT_PATH]
"""

import time

import e2e_lib as e2e
from e2e_lib import check, log, poll

FINISH = 2500


def check_race_results(results, label):
    check([r["rider"] for r in results] == [1, 2, 3], "%s: result lines not for riders 1, 2, 3: %s"
          % (label, [r["line"] for r in results]))
    one, two, three = results
    # The route in the working folder was ridden, to its finish. S is
    # measured along the slopes, a few metres more than the distance.
    for r in (one, two):
        check(FINISH - 2 <= r["S"] <= FINISH * 1.01, "%s: rider %d ended at S=%d m, the finish is at %d m"
              % (label, r["rider"], r["S"], FINISH))
    check(three["S"] <= FINISH * 1.01, "%s: rider 3 beyond the finish: %s" % (label, three["line"]))
    # Without humans the riders ride at their fixed powers.
    check([r["P"] for r in results] == [300, 250, 200], "%s: powers %s, not 300/250/200 W"
          % (label, [r["P"] for r in results]))
    # The race lasts until riders 1 and 2 are in; rider 3's clock runs to the end.
    check(0 < one["T"] <= two["T"], "%s: rider 1 (300 W) slower than rider 2 (250 W): %s"
          % (label, [r["line"] for r in results]))
    check(abs(three["T"] - max(one["T"], two["T"])) <= 1,
          "%s: rider 3's time %d s is not the race's length" % (label, three["T"]))
    for r in results:
        check(r["E"] > 0, "%s: no pedal energy: %s" % (label, r["line"]))


def countdown_digit(image):
    # The digits grow from (200,200), right of the prompts and below the route list.
    return image.count(200, 195, 450, 500, e2e.is_light) >= 400


def test(exe, source_dir, shot_path=None):
    # Rider 1 rides on while rider 2 finishes, and its panel may scroll past
    # the finish; the last point far beyond it leaves a line there to see.
    route = e2e.rolling_route(FINISH, beyond=8000)
    with e2e.Game(exe, {"TRASA4.CSV": route}, "race") as game:
        game.answer("", "", "", "")
        # Catch a large digit while the countdown runs.
        check(poll(lambda: countdown_digit(game.screenshot()), 10, 0.05), "no countdown digit seen")
        log("countdown seen after %.1f s" % (time.monotonic() - game.started))

        first = game.wait_results(3, 45)
        log("run 1 finished after %.1f s:\n%s" % (time.monotonic() - game.started,
                                                   "\n".join(r["line"] for r in first)))
        check_race_results(first, "run 1")
        check(game.running(), "the program ended after the race instead of waiting for a key")

        # The last frame stays up while the program waits for the key.
        image = game.screenshot(keep=shot_path)
        upper = image.count(0, 20, e2e.CANVAS_W, 378, e2e.is_light)
        lower = image.count(0, 400, e2e.CANVAS_W, 752, e2e.is_light)
        check(upper >= 100 and lower >= 100,
              "profile panels not both drawn: %d light pixels in the upper half, %d in the lower" % (upper, lower))
        rows = e2e.status_rows(image)
        for rider, counts in rows.items():
            check(counts[rider] >= 40, "rider %d's status line is not shown in its colour: %s" % (rider, counts))
            for other, n in counts.items():
                check(other == rider or n < 5, "rider %d's status row holds rider %d's colour: %s"
                      % (rider, other, counts))

        # Any key: the next run starts on a fresh title screen.
        game.keys("a")

        def title_screen():
            shot = game.screenshot()
            text = shot.count(0, 0, 700, 190, lambda r, g, b: not e2e.is_dark(r, g, b))
            return text >= 1000 and not e2e.shows_race_screen(shot) \
                and shot.count(0, 400, e2e.CANVAS_W, 768, lambda r, g, b: not e2e.is_dark(r, g, b)) == 0
        check(poll(title_screen, 10, 0.1), "no fresh title screen after the key")

        game.answer("60", "1", "", "4")
        second = game.wait_results(6, 45)[3:]
        log("run 2 finished after %.1f s:\n%s" % (time.monotonic() - game.started,
                                                   "\n".join(r["line"] for r in second)))
        check_race_results(second, "run 2")
        # 20 kg lighter at the same powers: both finish sooner.
        for a, b in zip(first[:2], second[:2]):
            check(b["T"] < a["T"], "rider %d took %d s at 20 kg less, %d s before"
                  % (a["rider"], b["T"], a["T"]))

        game.keys("Escape")
        status = game.wait_exit(5)
        check(status == 0, "exit status %d after Esc, expected 0" % status)
        check(len(game.results()) == 6, "not 6 result lines in all:\n%s" % game.stdout())


if __name__ == "__main__":
    e2e.main(test, 100)
