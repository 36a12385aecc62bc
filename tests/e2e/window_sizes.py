#!/usr/bin/env python3
"""The window at other sizes and with a third panel.

Three players (no joystick, rider 3 on the mouse): three panels, panel 2 in
the upper half, panels 1 and 3 in the lower half's quarters, each with its
profile; with two players, no profile in panel 1's place of the three.

At 1920x1080 the layout is drawn on a canvas of half the window's size and
shown twice as large, sharp: rider 2's status text stands at least 1.5 times
as high as at 1024x768, as soon as the window grows in the race. With the
finish box up, a window that shrinks shows the box centred in it at once.

usage: window_sizes.py KORBALIN SOURCE_DIR [SCREENSHOT_PATH]
"""

import e2e_lib as e2e
from e2e_lib import check, log, poll

# Rows of light profile pixels in the canvas: panel 2's, the three-panel
# panel 1's and the bottom panel's, on a route within 16 m of 100 m.
PROFILE_BANDS = {"upper": (330, 363), "middle": (522, 555), "lower": (714, 747)}


def profile_rows(image):
    return {name: image.count(0, y0, e2e.CANVAS_W, y1, e2e.is_light) for name, (y0, y1) in PROFILE_BANDS.items()}


def panels(exe, players, shot_path=None):
    # Paced: riders without a stick would otherwise be at the end at once.
    with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(20000)}, "panels-%s" % players,
                  args=("--pace", "1")) as game:
        game.answer("", "", players, "")
        image = e2e.wait_race_screen(game, 15)
        # A redraw might be on its way: the panels once they are all drawn.
        poll(lambda: min(profile_rows(game.screenshot()).values()) >= 500 or players != "3", 5)
        image = game.screenshot(keep=shot_path)
        rows = profile_rows(image)
        log("%s players: light profile pixels %s" % (players, rows))
        game.keys("Escape")
        game.wait_results(3, 10)
        return rows


def text_height(game):
    """Window rows holding rider 2's status text (sky blue) in the window's top eighth."""
    shot = game.screenshot()
    rows = [y for y in range(0, shot.height // 8)
            if any(e2e.near(e2e.SKY_BLUE)(*shot.pixel(x, y)) for x in range(0, shot.width // 2, 1))]
    check(rows, "no status text of rider 2 at the top of the %dx%d window" % (shot.width, shot.height))
    return rows[-1] - rows[0] + 1


def resize(game, width, height):
    # At the screen's top-left corner, so that the screenshot holds the whole window.
    game.xdotool("windowmove", str(game.window), "0", "0")
    done = game.xdotool("windowsize", str(game.window), str(width), str(height))
    check(done.returncode == 0, "xdotool windowsize failed: %s" % done.stderr)
    check(poll(lambda: game.window_size() == (width, height), 5), "the window did not take %dx%d" % (width, height))


def text_height_or_none(game):
    try:
        return text_height(game)
    except e2e.TestFailure:
        return 0


def box_sides(shot):
    """Window columns lit from the finish box frame's top to its bottom, in
    canvas rows 45 to 149 at one window pixel a canvas pixel."""
    return [x for x in range(shot.width) if all(e2e.is_light(*shot.pixel(x, y)) for y in range(45, 150))]


def resized_race(exe, shot_path):
    """A race at 1024x768 whose window grows to 1920x1080 in the race and
    then, with the finish box up, shrinks to 1280x720: the status text is
    twice as high at once, and the box stands centred in the smaller window."""
    with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(20000)}, "sizes", args=("--pace", "1"),
                  screen="1920x1080x24") as game:
        check(game.window_size() == (1024, 768), "the window opened at %dx%d" % game.window_size())
        game.answer("", "", "", "")
        small = poll(lambda: text_height_or_none(game), 15, 0.2)
        check(small, "no race screen at 1024x768")
        resize(game, 1920, 1080)
        large = poll(lambda: text_height_or_none(game) >= 1.5 * small, 10, 0.2)
        seen = text_height_or_none(game)
        log("status text: %d rows at 1024x768, %d at 1920x1080" % (small, seen))
        check(large, "text at 1920x1080 is %d rows high, at 1024x768 %d: not 1.5 times" % (seen, small))
        game.screenshot(keep=shot_path)
        check(game.running() and not game.results(), "the race ended before the window grew")
        game.keys("Escape")
        game.wait_results(3, 10)
        resize(game, 1280, 720)

        def centred():
            shot = game.screenshot()
            sides = box_sides(shot)
            return shot.width == 1280 and len(sides) == 2 and abs(sides[0] + sides[1] + 1 - 1280) <= 2
        check(poll(centred, 10, 0.2),
              "no finish box centred in the 1280x720 window: lit columns %s" % box_sides(game.screenshot()))
        game.keys("Escape")
        check(game.wait_exit(5) == 0, "the program did not end with status 0")


def test(exe, source_dir, shot_path=None):
    three = panels(exe, "3", shot_path)
    for name, count in three.items():
        check(count >= 500, "three players: no profile in the %s panel (%d light pixels)" % (name, count))
    two = panels(exe, "2")
    check(two["upper"] >= 500 and two["lower"] >= 500, "two players: the panels are not both drawn: %s" % two)
    check(two["middle"] == 0, "two players: a profile where the third panel would stand (%d pixels)" % two["middle"])
    resized_race(exe, shot_path and shot_path.replace(".png", "-1920.png"))


if __name__ == "__main__":
    e2e.main(test, 110)
