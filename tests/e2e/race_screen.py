#!/usr/bin/env python3
"""What riders see beside the profile: one human rider and no joystick on the
X server, so rider 1, whose power falls from the start, crawls on with
"brak joysticka" right of its status line for the whole race, while riders
2 and 3 ride the 1.5 km route at pace 20 and stand at the finish post of the
upper panel. Every rider's line of race facts stands right of its status
line in its colour. Before the countdown, the route's title stands beside its length.

usage: race_screen.py KORBALIN SOURCE_DIR [SCREENSHOT_PATH]
"""

import time

import e2e_lib as e2e
from e2e_lib import check, log, poll

FINISH = 1500
FACTS_X = 130 + 94 * 7  # canvas pixels
FACTS_ROWS = {2: (0, 14), 1: (384, 398), 3: (755, 768)}
# Light pixels of the title's first letters, x 140 to 200 of its text line (107 for BIELICE-Z).
TITLE_PIXELS = 80


def posts(image):
    """Columns of the upper panel lit without a break for at least 20 pixels:
    the profile's lines are far from that steep, the finish post is one."""
    rows = [int(image.top + y * image.scale) for y in range(40, 384)]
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
    """Pixels of riders 2 and 3 just right of the upper panel's one finish
    post, and the post's columns."""
    columns = posts(image)
    if not columns or columns[-1] - columns[0] > 2:
        return 0, columns
    post = columns[0]
    return sum(image.count(post, 300, post + 25, 384, e2e.near(e2e.RIDER_COLOURS[r])) for r in (2, 3)), columns


def test(exe, source_dir, shot_path=None):
    route = e2e.rolling_route(FINISH, beyond=3000)
    with e2e.Game(exe, {"TRASA4.CSV": route}, "screen", args=("--pace", "20")) as game:
        game.answer("", "", "1", "")
        # During the countdown: the route's title from the route list beside
        # the length, "Dlugosc: 1500 m   BIELICE-ZLOTY STOK, ...", on the 20th
        # text line, left of where the countdown's digits grow (x 200).
        def title():
            return game.screenshot().count(140, 247, 200, 260, e2e.is_light)
        check(poll(lambda: title() >= TITLE_PIXELS, 3, 0.05),
              "no route title beside the route length (%d light pixels)" % title())
        e2e.wait_race_screen(game, 15)
        # Riders 2 and 3 are over the line after 150 to 165 s of race, 8 s at
        # pace 20; a machine too busy for the pace takes longer, so the test
        # waits for them to stand at the post: two looks half a second apart
        # with both at it and the same panel.
        image = game.screenshot()
        later = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(0.5)
            later = game.screenshot()
            if at_post(image)[0] >= 20 and at_post(later)[0] >= 20 and glyphs(later) == glyphs(image):
                break
            image = later
        game.screenshot(keep=shot_path)
        check(game.running() and not game.results(), "the race ended with rider 1 at the start")

        for rider, (y0, y1) in FACTS_ROWS.items():
            own = image.count(FACTS_X, y0, e2e.CANVAS_W, y1, e2e.near(e2e.RIDER_COLOURS[rider]))
            check(own >= 60, "rider %d's line of facts is not shown (%d pixels of its colour)" % (rider, own))
        # "brak joysticka" fills the first 14 cells of rider 1's line.
        note = image.count(FACTS_X, 384, FACTS_X + 14 * 7, 398, e2e.near(e2e.RIDER_COLOURS[1]))
        check(note >= 50, "no 'brak joysticka' beside rider 1's status line (%d pixels)" % note)

        standing, columns = at_post(image)
        check(columns and columns[-1] - columns[0] <= 2, "not one finish post in the upper panel: columns %s" % columns)
        check(standing >= 20, "no rider glyph at the finish post at x=%d within 60 s" % columns[0])
        moved = sum(abs(a - b) for a, b in zip(glyphs(later), glyphs(image)))
        check(moved == 0, "the riders past the finish moved in the upper panel (%d pixels)" % moved)

        game.keys("Escape")
        results = game.wait_results(3, 10)
        log("\n".join(r["line"] for r in results))
        game.keys("Escape")
        check(game.wait_exit(5) == 0, "the program did not end with status 0")


if __name__ == "__main__":
    e2e.main(test, 100)
