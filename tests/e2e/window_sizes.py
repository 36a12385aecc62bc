#!/usr/bin/env python3
"""The window at other sizes and with a third panel.

Three players (no joystick, rider 3 on the mouse): three panels, panel 2 in
the upper half, panels 1 and 3 in the lower half's quarters, each with its
profile; with two players, no profile in panel 1's place of the three.

At 1920x1080 the layout is drawn on a canvas of half the window's size and
shown twice as large, sharp: rider 2's status text stands at least 1.5 times
as high as at 1024x768.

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


def status_text_height(exe, width, height):
    with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(20000)}, "size-%d" % width, args=("--pace", "1"),
                  screen="1920x1080x24") as game:
        done = game.xdotool("windowsize", str(game.window), str(width), str(height))
        check(done.returncode == 0, "xdotool windowsize failed: %s" % done.stderr)
        check(poll(lambda: game.window_size() == (width, height), 5), "the window did not take %dx%d" % (width, height))
        game.answer("", "", "", "")
        up = poll(lambda: text_height_or_none(game), 15, 0.2)
        check(up, "no race screen at %dx%d" % (width, height))
        seen = text_height(game)
        game.keys("Escape")
        return seen


def text_height_or_none(game):
    try:
        return text_height(game) >= 5
    except e2e.TestFailure:
        return False


def test(exe, source_dir, shot_path=None):
    three = panels(exe, "3", shot_path)
    for name, count in three.items():
        check(count >= 500, "three players: no profile in the %s panel (%d light pixels)" % (name, count))
    two = panels(exe, "2")
    check(two["upper"] >= 500 and two["lower"] >= 500, "two players: the panels are not both drawn: %s" % two)
    check(two["middle"] == 0, "two players: a profile where the third panel would stand (%d pixels)" % two["middle"])

    small = status_text_height(exe, 1024, 768)
    large = status_text_height(exe, 1920, 1080)
    log("status text: %d rows at 1024x768, %d at 1920x1080" % (small, large))
    check(large >= 1.5 * small, "text at 1920x1080 is %d rows high, at 1024x768 %d: not 1.5 times" % (large, small))


if __name__ == "__main__":
    e2e.main(test, 110)
