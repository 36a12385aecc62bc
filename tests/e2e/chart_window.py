#!/usr/bin/env python3
"""The race's chart in the window, with no history kept: after a race without
human riders, W over the finish box shows the chart (the legend and the speed
and power lines in the three riders' colours, the race screen gone); another
key brings back the finish box over the last frame and starts no race; Esc
then ends the program with status 0.

usage: chart_window.py KORBALIN SOURCE_DIR [SCREENSHOT_PATH]
"""

import time

import e2e_lib as e2e
from e2e_lib import check, log

FINISH = 2500


def rider_pixels(image, x0, y0, x1, y1):
    return {r: image.count(x0, y0, x1, y1, e2e.near(colour)) for r, colour in e2e.RIDER_COLOURS.items()}


def shows_chart(image):
    # The legend under the title, then the speed and power boxes below the middle.
    legend = rider_pixels(image, 0, 20, 420, 80)
    lines = rider_pixels(image, 40, 300, e2e.CANVAS_W, e2e.CANVAS_H - 30)
    return all(legend[r] >= 40 and lines[r] >= 150 for r in legend) and not e2e.shows_race_screen(image)


def test(exe, source_dir, shot_path=None):
    with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(FINISH)}, "chart", args=["--no-history"]) as game:
        game.answer("", "", "", "")
        results = game.wait_results(3, 45)
        log("race finished after %.1f s" % (time.monotonic() - game.started))
        box = e2e.wait_race_screen(game, 10)

        game.keys("w")
        up, chart = e2e.wait_screen(game, shows_chart, 10)
        check(up, "W showed no chart: legend %s, lines %s"
              % (rider_pixels(chart, 0, 20, 420, 80), rider_pixels(chart, 40, 300, e2e.CANVAS_W, 738)))
        game.screenshot(keep=shot_path)

        game.keys("a")
        back = e2e.wait_race_screen(game, 10)
        # The finish box again, where it stood (high in the upper panel): the same light pixels in it.
        for image, name in ((box, "before"), (back, "after")):
            check(image.count(300, 39, 724, 156, e2e.is_light) >= 400, "no finish box %s the chart" % name)
        check(abs(box.count(300, 39, 724, 156, e2e.is_light) - back.count(300, 39, 724, 156, e2e.is_light)) <= 20,
              "the finish box after the chart is not the one before it")
        time.sleep(1)
        check(game.running() and len(game.results()) == len(results), "the key that left the chart started a race")
        check(e2e.shows_race_screen(game.screenshot()), "the finish box went away by itself")

        game.keys("Escape")
        status = game.wait_exit(5)
        check(status == 0, "exit status %d after Esc, expected 0" % status)


if __name__ == "__main__":
    e2e.main(test, 100)
