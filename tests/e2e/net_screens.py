#!/usr/bin/env python3
"""What the windows of a race over the network say, on 127.0.0.1, read off
screenshots line by line (the length in cells of each text line, in its
colour, at its place).

A joiner for rider 2 starts with no host: its window shows the wait (the
host's address, no code given, its own slot, the route to come) and, once
its tries have had no answer for 15 s, that it goes on trying, with each
try's number. A host started after the first try was given up is joined all
the same, and so is a second joiner for rider 3:
the host's block below its prompts shows both slots taken, the joiner's
window that it was taken in. In the race the joiner of rider 3 leaves with
Esc: the host and the other joiner say "ZAWODNIK 3 ROZLACZONY" beside rider
3's status line. The host's Esc ends the race; the finish box names Esc
alone, and Enter ends nothing on either machine, Esc ends both.

usage: net_screens.py KORBALIN SOURCE_DIR [SCREENSHOT_PREFIX]
"""

import time

import e2e_lib as e2e
import net_lib as net
from e2e_lib import check, log, poll

FINISH = 20000
PACE = 20
CELL_W = 7
LINE_H = 13
LOBBY_LINES = 9
HOST_LOBBY_FIRST_ROW = 24
# Where the texts beside the status lines start: 130 pixels and 94 cells.
BESIDE_X = 130 + 94 * CELL_W


def text_cells(image, x0, y0, match, columns=80):
    """The text line's length in cells from x0 on the row at y0: up to the
    last cell holding a pixel that matches."""
    last = -1
    for cell in range(columns):
        if image.count(x0 + cell * CELL_W, y0, x0 + (cell + 1) * CELL_W, y0 + LINE_H, match) > 0:
            last = cell
    return last + 1


def lobby_lengths(image, first_y):
    """The cells of each of the wait's lines: the slots in their riders' colours."""
    lengths = []
    for line in range(LOBBY_LINES):
        match = e2e.near(e2e.RIDER_COLOURS[line - 2]) if 3 <= line <= 5 else e2e.is_light
        lengths.append(text_cells(image, CELL_W, first_y + line * LINE_H, match))
    return lengths


def expected(lines):
    return [len(line) for line in lines]


def joiner_lines(port, slot, step):
    slots = ["ZAWODNIK %d: %s" % (r, "TEN KOMPUTER" if r == slot else "gospodarz lub inny gracz z sieci")
             for r in (1, 2, 3)]
    return ["WYSCIG PRZEZ SIEC - DOLACZAM", "GOSPODARZ: %s:%d" % (net.LOOPBACK, port), "KOD: nie podany",
            *slots, "TRASA: wybiera gospodarz", step, "Esc - koniec"]


def host_lines(port, joined):
    slots = ["ZAWODNIK %d: %s" % (r, "GRACZ Z SIECI" if r in joined else "ten komputer (wolne dla gracza z sieci)")
             for r in (1, 2, 3)]
    return ["WYSCIG PRZEZ SIEC - TEN KOMPUTER JEST GOSPODARZEM", "ADRES: %s:%d" % (net.LOOPBACK, port),
            "KOD: niewymagany", *slots, "TRASA: do wyboru w pytaniu TRASA", "GRACZE Z SIECI DOLACZAJA DO STARTU", ""]


def host_lobby_y():
    rows = e2e.CANVAS_H // LINE_H
    return max(HOST_LOBBY_FIRST_ROW, rows - LOBBY_LINES - 1) * LINE_H


def keep(prefix, name):
    return "%s-%s.png" % (prefix, name) if prefix else None


def wait_lines(game, first_y, lines, timeout, shot=None):
    """Screenshots until the wait's lines have the lengths of lines; returns the last."""
    want = expected(lines)
    seen = [None]

    def shows():
        image = game.screenshot(keep=shot)
        seen[0] = lobby_lengths(image, first_y)
        return seen[0] == want
    check(poll(shows, timeout, 0.2), "%s: the wait's lines are %r cells long, not %r:\n%s"
          % (game.name, seen[0], want, "\n".join(lines)))


def cell_pixels(image, column, y):
    """The pixels of the text cell at the column (from the left edge) on the row at y."""
    x0 = column * CELL_W
    return tuple(image.pixel(x, y + dy) for x in range(x0, x0 + CELL_W) for dy in range(LINE_H))


def rider_left_cells(image):
    """Cells in rider 3's colour beside its status line, at the window's foot."""
    return text_cells(image, BESIDE_X, e2e.CANVAS_H - LINE_H, e2e.near(e2e.RIDER_COLOURS[3]), 33)


def finish_box_frame(image):
    """The finish box's frame, found by its long top line: the line's row and
    its first and last columns, or None."""
    for y in range(e2e.CANVAS_H):
        run = 0
        for x in range(e2e.CANVAS_W):
            run = run + 1 if e2e.is_light(*image.pixel(x, y)) else 0
            if run >= 200:
                x0 = x - run + 1
                x1 = x
                while x1 + 1 < e2e.CANVAS_W and e2e.is_light(*image.pixel(x1 + 1, y)):
                    x1 += 1
                return y, x0, x1
    return None


def check_finish_box(game, shot):
    # The results lines come out just before the box is drawn.
    up, image = e2e.wait_screen(game, lambda shown: finish_box_frame(shown) is not None, 30, 0.2)
    check(up, "%s: no finish box" % game.name)
    if shot:
        game.screenshot(keep=shot)
    y, x0, x1 = finish_box_frame(image)
    # The frame runs through the middle of the box's outer row and outer cells.
    top = y - LINE_H // 2
    text_x = x0 - CELL_W + 2 * CELL_W
    columns = (x1 - 2 - text_x) // CELL_W
    keys = text_cells(image, text_x, top + 6 * LINE_H, e2e.is_light, columns)
    chart = text_cells(image, text_x, top + 7 * LINE_H, e2e.is_light, columns)
    check(keys == len("Esc - koniec"), "%s: the box's keys line is %d cells, not Esc alone" % (game.name, keys))
    check(chart == 0, "%s: the box names another key (%d cells)" % (game.name, chart))


def test(exe, source_dir, prefix=None):
    port = net.free_udp_port()
    routes = {"TRASA4.CSV": e2e.rolling_route(FINISH)}
    with e2e.Game(exe, {}, "joiner2", net.join_args(port, 2)) as two:
        wait_lines(two, LINE_H, joiner_lines(port, 2, "CZEKAM NA GOSPODARZA"), 8)
        check(poll(lambda: "no answer from the host" in two.stderr(), 30),
              "the joiner does not say the host has not answered:\n" + two.stderr())
        check(two.running(), "the joiner gave up")
        # Its try number is one digit: the line's length holds whichever try it is.
        step = "BRAK GOSPODARZA - PROBUJE DALEJ (PROBA "
        wait_lines(two, LINE_H, joiner_lines(port, 2, step + "1)"), 15)
        # The host comes up only once the first try is over and another has
        # begun: its number's cell changes.
        digit = (1 + len(step), LINE_H * (1 + 7))
        first = cell_pixels(two.screenshot(), *digit)
        check(poll(lambda: cell_pixels(two.screenshot(keep=keep(prefix, "trying")), *digit) != first, 60, 0.5),
              "the joiner did not try again")
        check(two.running(), "the joiner gave up")
        with e2e.Game(exe, routes, "host", net.host_args(port, PACE)) as host:
            net.wait_joined(host, 2, two, 30)
            wait_lines(two, LINE_H, joiner_lines(port, 2, "PRZYJETY - GOSPODARZ WYBIERA TRASE"), 10,
                       keep(prefix, "joiner"))
            wait_lines(host, host_lobby_y(), host_lines(port, {2}), 10)
            with e2e.Game(exe, {}, "joiner3", net.join_args(port, 3)) as three:
                net.wait_joined(host, 3, three, 30)
                wait_lines(host, host_lobby_y(), host_lines(port, {2, 3}), 10, keep(prefix, "host"))
                host.answer("", "", "", "")
                for game in (host, two, three):
                    e2e.wait_race_screen(game, 20)
                time.sleep(1)
                check(all(rider_left_cells(g.screenshot()) != len("ZAWODNIK 3 ROZLACZONY") for g in (host, two)),
                      "the notice stands before the machine left")
                three.keys("Escape")
                check(three.wait_exit(10) == 0, "the leaving joiner's exit status is not 0")
                check(poll(lambda: "rider 3's machine left the race" in host.stderr(), 10),
                      "the host does not name the machine that left:\n" + host.stderr())
                for game in (host, two):
                    shot = keep(prefix, "left-" + game.name)
                    check(poll(lambda: rider_left_cells(game.screenshot(keep=shot)) == len("ZAWODNIK 3 ROZLACZONY"),
                               10, 0.2), "%s does not say that rider 3's machine left" % game.name)
            host.keys("Escape")
            for game in (host, two):
                game.wait_results(3, 20)
            for game in (host, two):
                check_finish_box(game, keep(prefix, "finish-" + game.name))
                game.keys("Return")
            time.sleep(1)
            check(host.running() and two.running(), "a key other than Esc ended the program")
            for game in (host, two):
                check(finish_box_frame(game.screenshot()) is not None, "%s: Enter took the finish box away" % game.name)
            log("host:\n%s\njoiner:\n%s" % (host.stderr(), two.stderr()))
            for game in (two, host):
                game.keys("Escape")
                check(game.wait_exit(10) == 0, "%s: exit status not 0" % game.name)


if __name__ == "__main__":
    e2e.main(test, 150)
