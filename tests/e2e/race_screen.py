#!/usr/bin/env python3
"""What riders see beside the profile: one human rider and no joystick on the
X server, so rider 1, whose power falls from the start, crawls on with
"brak joysticka" right of its status line, while riders 2 and 3 ride the
1.5 km route at pace 20. A rider without its stick since the start holds
the race up no longer than until rider 2 is at the end: the race then ends
by itself, rider 1 short of the finish, and rider 2 stands at the finish
post of the upper panel, which the finish box leaves in sight. Every
rider's line of race facts stands right of its status line in its colour.
Before the countdown, the route's title stands beside its length, and the
countdown's digits cover none of it.

usage: race_screen.py KORBALIN SOURCE_DIR [SCREENSHOT_PATH]
"""

import time

import e2e_lib as e2e
from e2e_lib import check, log, poll

FINISH = 1500
FACTS_X = 130 + 94 * 7  # canvas pixels
FACTS_ROWS = {2: (0, 14), 1: (384, 398), 3: (755, 768)}
# Light pixels of the title, x 140 to 430 of its text line.
TITLE_PIXELS = 200


def posts(image):
    """Columns of the upper panel lit without a break for at least 20 pixels,
    below the finish box (whose frame's sides are lit columns too): the
    profile's lines are far from that steep, the finish post is one."""
    rows = [int(image.top + y * image.scale) for y in range(160, 384)]
    found = []
    for x in range(0, e2e.CANVAS_W):
        column = int(image.left + x * image.scale)
        run = best = 0
        for row in rows:
            run = run + 1 if e2e.is_light(*image.pixel(column, row)) else 0
            best = max(best, run)
        if best >= 20:
            found.append(x)
    return found


def glyphs(shot):
    # The panel without rider 2's status line, whose speed goes on changing.
    return [shot.count(0, 20, e2e.CANVAS_W, 380, e2e.near(e2e.RIDER_COLOURS[r])) for r in (2, 3)]


def at_post(image):
    """Pixels of rider 2 just right of the upper panel's one finish post, and
    the post's columns; rider 3, 200 W to rider 2's 250 W, is still short of it."""
    columns = posts(image)
    if not columns or columns[-1] - columns[0] > 2:
        return 0, columns
    post = columns[0]
    return image.count(post, 300, post + 25, 384, e2e.near(e2e.RIDER_COLOURS[2])), columns


def test(exe, source_dir, shot_path=None):
    route = e2e.rolling_route(FINISH, beyond=3000)
    with e2e.Game(exe, {"TRASA4.CSV": route}, "screen", args=("--pace", "20")) as game:
        game.answer("", "", "1", "")
        # During the countdown: the route's title from the route list beside
        # the length, "Dlugosc: 1500 m   BIELICE-ZLOTY STOK, ...", on the 20th
        # text line; the countdown's digits, growing through the first second,
        # stand right of the line and cover none of it.
        def title():
            return game.screenshot().count(140, 247, 430, 260, e2e.is_light)
        check(poll(lambda: title() >= TITLE_PIXELS, 3, 0.05),
              "no route title beside the route length (%d light pixels)" % title())
        time.sleep(0.65)
        seen = title()
        check(seen >= TITLE_PIXELS, "the countdown covers the route title (%d light pixels)" % seen)
        e2e.wait_race_screen(game, 15)
        # Rider 2 is over the line after about 150 s of race, 8 s at pace 20;
        # a machine too busy for the pace takes longer, so the test waits for
        # it to stand at the post: two looks half a second apart with it
        # there and the same panel.
        image = game.screenshot()
        later = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(0.5)
            later = game.screenshot()
            if at_post(image)[0] >= 8 and at_post(later)[0] >= 8 and glyphs(later) == glyphs(image):
                break
            image = later
        game.screenshot(keep=shot_path)
        results = game.wait_results(3, 30)
        log("\n".join(r["line"] for r in results))
        check(results[0]["S"] < 100, "rider 1, without its joystick, rode %d m" % results[0]["S"])
        check(results[1]["S"] >= FINISH - 1, "the race ended with rider 2 at %d m" % results[1]["S"])
        check(game.running(), "the program ended after the race instead of waiting for a key")

        for rider, (y0, y1) in FACTS_ROWS.items():
            own = image.count(FACTS_X, y0, e2e.CANVAS_W, y1, e2e.near(e2e.RIDER_COLOURS[rider]))
            check(own >= 60, "rider %d's line of facts is not shown (%d pixels of its colour)" % (rider, own))
        # "brak joysticka" fills the first 14 cells of rider 1's line.
        note = image.count(FACTS_X, 384, FACTS_X + 14 * 7, 398, e2e.near(e2e.RIDER_COLOURS[1]))
        check(note >= 50, "no 'brak joysticka' beside rider 1's status line (%d pixels)" % note)

        standing, columns = at_post(image)
        check(columns and columns[-1] - columns[0] <= 2, "not one finish post in the upper panel: columns %s" % columns)
        check(standing >= 8, "no glyph of rider 2 at the finish post at x=%d within 60 s (%d pixels)"
              % (columns[0], standing))
        moved = sum(abs(a - b) for a, b in zip(glyphs(later), glyphs(image)))
        check(moved == 0, "the riders past the finish moved in the upper panel (%d pixels)" % moved)

        game.keys("Escape")
        check(game.wait_exit(5) == 0, "the program did not end with status 0")


if __name__ == "__main__":
    e2e.main(test, 100)
