#!/usr/bin/env python3
"""Heart rate and cadence in a race, against a mock BlueZ: rider 1 on a power
meter whose notifications carry crank revolution data (88 rpm) and wearing
a heart-rate strap (142 bpm), rider 2 at its constant power wearing a strap
(131 bpm) and pedalling with a speed and cadence sensor on the crank (75
rpm, --cadence), rider 3 with neither.

Right of rider 1's status line, a text line into the window, stands
"HR: 142  K: 88" in rider 1's colour; right of rider 2's "HR: 131  K: 75"; nothing
by rider 3's. The letters are found by their shapes: the same glyphs as the
title screen's K, R and H and the status line's colon. The results lines are
as always.

usage: sensor_heart_rate.py KORBALIN SOURCE_DIR [SCREENSHOT.png]
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sensors"))

import bluez_mock as bm  # noqa: E402
import e2e_lib as e2e  # noqa: E402
from e2e_lib import check, log, poll  # noqa: E402

METER = "C8:3A:35:0F:9E:01"
STRAP_ONE = "F0:13:C3:5A:77:01"
STRAP_TWO = "F0:13:C3:5A:77:02"
CRANK_TWO = "D1:7C:44:10:0B:03"
CELL_W, CELL_H = 7, 13
# The readings: 94 cells right of the status lines' start (130 pixels), a
# text line below rider 1's (384) and rider 2's (0), above rider 3's (755).
READINGS_X = 130 + 94 * CELL_W
READINGS_Y = {1: 384 + CELL_H, 2: CELL_H, 3: 755 - CELL_H}


def cell(image, x, y):
    """The ink of the text cell at canvas (x, y): pixels at least half as bright as the cell's brightest."""
    check(image.scale == 1, "the window is not 1024x768")
    left, top = int(image.left) + x, int(image.top) + y
    values = [max(image.pixel(left + i, top + j)) for j in range(CELL_H) for i in range(CELL_W)]
    brightest = max(values)
    return tuple(v * 2 >= brightest and v > 40 for v in values)


def inked(mask):
    return sum(mask) >= 3


def distance(a, b):
    return sum(x != y for x, y in zip(a, b))


def shows(image, rider, text, glyphs):
    """Where the text has a letter, the cell has ink, and of the reference
    glyphs the one of that letter comes nearest (colours shade a glyph's edge
    a little differently); where it has a space, no ink."""
    for i, char in enumerate(text.ljust(19)):
        mask = cell(image, READINGS_X + i * CELL_W, READINGS_Y[rider])
        if char == " ":
            if inked(mask):
                return "ink in cell %d of rider %d's readings" % (i, rider)
        elif not inked(mask):
            return "no %r in cell %d of rider %d's readings" % (char, i, rider)
        elif char in glyphs:
            nearest = min(glyphs, key=lambda g: distance(mask, glyphs[g]))
            log("cell %d of rider %d: %r, %d pixels off %r" % (i, rider, char, distance(mask, glyphs[char]), nearest))
            if nearest != char or distance(mask, glyphs[char]) > 6:
                return "cell %d of rider %d's readings is no %r" % (i, rider, char)
    return None


def test(exe, source_dir, screenshot=None):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        meter = mock.add_sensor(METER, "Crank Meter", [bm.CYCLING_POWER])
        strap_one = mock.add_sensor(STRAP_ONE, "HRM Pro", [bm.HEART_RATE])
        strap_two = mock.add_sensor(STRAP_TWO, "HRM Dual", [bm.HEART_RATE])
        crank_two = mock.add_sensor(CRANK_TWO, "Crank Sensor", [bm.SPEED_CADENCE])
        args = ["--pace", "10", "--sensor", "1=" + METER, "--hr", "1=" + STRAP_ONE, "--hr", "2=" + STRAP_TWO,
                "--cadence", "2=" + CRANK_TWO]
        with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(650, 5000)}, "sensor-heart-rate", args,
                      env={"DBUS_SYSTEM_BUS_ADDRESS": mock.address}) as game:
            check(poll(lambda: all(words in game.stderr() for words in [
                "rider 1 (%s): ready" % METER, "rider 1 heart rate (%s): ready" % STRAP_ONE,
                "rider 2 heart rate (%s): ready" % STRAP_TWO, "rider 2 cadence (%s): ready" % CRANK_TWO]), 15),
                  "the devices did not get ready:\n" + game.stderr())
            started = time.monotonic()

            def notify():
                # 88 rpm: a revolution every 698/1024 s.
                revolutions = int((time.monotonic() - started) * 88 / 60)
                meter.notify(bm.CYCLING_POWER_MEASUREMENT, bm.crank_power(280, revolutions, revolutions * 698))
                strap_one.notify(bm.HEART_RATE_MEASUREMENT, bm.heart_rate(142))
                strap_two.notify(bm.HEART_RATE_MEASUREMENT, bm.heart_rate(131, 0x01))
                # 75 rpm: a revolution every 819/1024 s.
                turns = int((time.monotonic() - started) * 75 / 60)
                crank_two.notify(bm.CSC_MEASUREMENT, bm.csc_crank(turns, turns * 819))

            # The title screen's K and R (KORBALIN, cells 0 and 2 of the top line) and H (cell 28 of the third).
            up, title = e2e.wait_screen(
                game, lambda image: inked(cell(image, 0, 0)) and inked(cell(image, 28 * CELL_W, 2 * CELL_H)), 10, 0.2)
            check(up, "no title screen")
            glyphs = {"K": cell(title, 0, 0), "R": cell(title, 2 * CELL_W, 0),
                      "H": cell(title, 28 * CELL_W, 2 * CELL_H)}
            notify()
            game.answer("", "", "", "")
            e2e.wait_race_screen(game, 15)
            race_started = time.monotonic()
            checked = None
            while game.running() and not game.results() and time.monotonic() - race_started < 40:
                notify()
                if checked is None and time.monotonic() - race_started > 2.5:
                    shot = game.screenshot(screenshot)
                    # The colon of rider 1's "V:" at the status line's second cell.
                    glyphs[":"] = cell(shot, 130 + CELL_W, 384)
                    checked = [shows(shot, 1, "HR: 142  K: 88", glyphs), shows(shot, 2, "HR: 131  K: 75", glyphs),
                               shows(shot, 3, "", glyphs)]
                    colours = {r: shot.count(READINGS_X, READINGS_Y[r], e2e.CANVAS_W, READINGS_Y[r] + CELL_H,
                                             e2e.near(e2e.RIDER_COLOURS[r])) for r in (1, 2, 3)}
                    log("readings' pixels in each rider's colour: %r" % colours)
                    check(colours[1] > 40 and colours[2] > 20 and colours[3] == 0,
                          "the readings are not in their riders' colours: %r" % colours)
                time.sleep(0.2)
            check(checked is not None, "the race ended before the readings were looked at")
            for problem in checked:
                check(problem is None, problem)
            results = game.wait_results(3, 5)
            log("\n".join(r["line"] for r in results))
            check(results[0]["P"] == 280, "rider 1 shows %d W, the power meter sends 280 W" % results[0]["P"])
            check(results[1]["P"] == 250 and results[2]["P"] == 200, "riders 2 and 3 left their constant power")
            check(all("HR" not in r["line"] and "K:" not in r["line"] for r in results),
                  "the readings went into the results lines")
            game.keys("Escape")
            check(game.wait_exit(10) == 0, "exit status not 0")
        check(not any(device.connected() for device in (meter, strap_one, strap_two, crank_two)),
              "a device stays connected after the end")


if __name__ == "__main__":
    e2e.main(test, 110)
