#!/usr/bin/env python3
"""One human rider and no joystick on the X server: the notice stands under
the route length during the countdown and on standard error. Esc ends the
race (100 km, far from over), and the finish box stands over the last frame
high in the upper panel, under rider 2's status line and above the profile,
with all three status lines around it. W shows the race's chart in place of it, with each
rider's lines in its colour; another key brings the box back, whose Esc then
ends the program with status 0.

usage: finish_box.py KORBALIN SOURCE_DIR [SCREENSHOT_PATH]
"""

import time

import e2e_lib as e2e
from e2e_lib import check, log, poll

FINISH = 100000
# The box in canvas pixels: 9 lines of 13 from the fourth text line on, as
# wide as its longest line, centred; the frame runs half a margin (6 or 7
# pixels) inside its edge.
BOX_TOP, BOX_BOTTOM = 39, 156
FRAME_TOP, FRAME_BOTTOM = 45, 149


def lit(r, g, b):
    return not e2e.is_dark(r, g, b)


def frame_sides(image):
    """The frame's sides: the only columns lit from its top to its bottom."""
    return [x for x in range(200, 824)
            if image.count(x, FRAME_TOP, x + 1, FRAME_BOTTOM + 1, e2e.is_light) == FRAME_BOTTOM + 1 - FRAME_TOP]


def test(exe, source_dir, shot_path=None):
    with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(FINISH)}, "finish") as game:
        game.answer("", "", "1", "")
        check(poll(lambda: "no joystick 1" in game.stderr(), 10),
              "no notice of the missing joystick on standard error:\n%s" % game.stderr())
        check("no joystick 2" not in game.stderr(), "joystick 2 named with one human rider")
        # The twenty-first text line, under "Dlugosc: 100000", left of the countdown's digits.
        # Standard error can say it a frame before the window shows it: a busy
        # machine gets some time to present.
        def notice_pixels():
            return game.screenshot().count(0, 260, 112, 273, e2e.is_light)
        check(poll(lambda: notice_pixels() >= 60, 2), "no notice under the route length (%d light pixels)" % notice_pixels())

        e2e.wait_race_screen(game, 15)
        game.keys("Escape")
        results = game.wait_results(3, 10)
        log("race ended after %.1f s:\n%s" % (time.monotonic() - game.started,
                                              "\n".join(r["line"] for r in results)))
        check(game.running(), "the program ended after the race instead of waiting for a key")
        time.sleep(0.3)
        image = game.screenshot(keep=shot_path)

        sides = frame_sides(image)
        check(len(sides) == 2, "not two sides of a frame round the box: lit columns %s" % sides)
        frame_left, frame_right = sides
        box_left, box_right = frame_left - 7, frame_right + 8
        check(abs(box_left + box_right - e2e.CANVAS_W) <= 1, "the box at %d..%d is not centred" % (box_left, box_right))
        for y in (FRAME_TOP, FRAME_BOTTOM):
            edge = image.count(frame_left, y, frame_right + 1, y + 1, e2e.is_light)
            check(edge == frame_right + 1 - frame_left, "the frame's line at y=%d is not whole" % y)
        # Between the frame and the box's edge, and on the empty line above
        # the keys, the box hides the profile drawn under it.
        margins = image.count(box_left, BOX_TOP, box_right, FRAME_TOP, lit) \
            + image.count(box_left, FRAME_TOP, frame_left, BOX_BOTTOM, lit) \
            + image.count(frame_right + 1, FRAME_TOP, box_right, BOX_BOTTOM, lit) \
            + image.count(frame_left + 1, FRAME_BOTTOM + 1, frame_right, BOX_BOTTOM, lit) \
            + image.count(frame_left + 1, BOX_TOP + 65, frame_right, BOX_TOP + 78, lit)
        check(margins == 0, "%d pixels of the race show through the box" % margins)
        # The title, three riders and the two lines of keys: light text on every one of their lines.
        for line in (1, 2, 3, 4, 6, 7):
            y = BOX_TOP + 13 * line
            text = image.count(frame_left + 1, y, frame_right, y + 13, e2e.is_light)
            check(text >= 30, "line %d of the box is empty (%d light pixels)" % (line, text))
        for rider, counts in e2e.status_rows(image).items():
            check(counts[rider] >= 40, "rider %d's status line is not shown around the box: %s" % (rider, counts))

        # W: the chart fills the window, the box and the status lines gone.
        game.keys("w")

        def rider_lines(image):
            return sum(image.count(30, 80, e2e.CANVAS_W, 740, e2e.near(colour))
                       for colour in e2e.RIDER_COLOURS.values())

        # A busy machine may show the window between the clear and the last
        # line drawn: the chart is up once the box is gone and the riders'
        # lines are there. (After a few hundred metres of a 100 km route the
        # three riders' lines lie on top of each other at the plots' left
        # edge, x 34 to 40; chart_window.py checks each rider's own on a whole
        # race.)
        up, chart = e2e.wait_screen(game, lambda image: not frame_sides(image) and rider_lines(image) >= 100, 5)
        check(not frame_sides(chart), "W did not replace the finish box with the chart")
        check(up, "the riders' lines are not in the chart (%d pixels in their colours)" % rider_lines(chart))
        check(game.running(), "the program ended on W")
        # Another key: the box again, with its keys.
        game.keys("x")
        check(poll(lambda: len(frame_sides(game.screenshot())) == 2, 5, 0.1), "no finish box after the chart")
        check(game.running(), "the key after the chart started no new run and ended nothing")

        game.keys("Escape")
        status = game.wait_exit(5)
        check(status == 0, "exit status %d after Esc, expected 0" % status)


if __name__ == "__main__":
    e2e.main(test, 100)
