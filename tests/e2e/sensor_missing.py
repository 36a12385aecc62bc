#!/usr/bin/env python3
"""Devices the game cannot ride on, against a mock BlueZ: one that never
appears ends the program after about 15 s with a report naming its address,
shown in the window until a key, exit status 1; so does one that offers no
power (at once), and a machine without a Bluetooth adapter. Heart-rate
straps (--hr) follow the same rule: one that never appears ends the program
after about 15 s, a device without heart rate at once. A wrong --sensor or
--hr is a command-line error: one line and the usage on stderr, exit status
2, before any window.

usage: sensor_missing.py KORBALIN SOURCE_DIR
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sensors"))

import bluez_mock as bm  # noqa: E402
import e2e_lib as e2e  # noqa: E402
from e2e_lib import check, log, poll  # noqa: E402

METER = "C8:3A:35:0F:9E:01"
MISSING = "D0:0D:00:00:00:99"
HEART = "D0:0D:00:00:00:42"


def refused(exe, mock, args, words, within):
    """The game shows a report naming words within the time, waits for a
    key, then ends with status 1; returns the seconds it took."""
    with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(1000)}, "sensor-missing", args,
                  env={"DBUS_SYSTEM_BUS_ADDRESS": mock.address}) as game:
        check(poll(lambda: all(w in game.stderr() for w in words) or not game.running(), within),
              "no report naming %r within %.0f s:\n%s" % (words, within, game.stderr()))
        took = time.monotonic() - game.started
        check(game.running(), "the program ended without showing the report (status %s)" % game.proc.poll())
        check(poll(lambda: game.screenshot().count(0, 0, e2e.CANVAS_W, 60, e2e.is_light) >= 200, 5, 0.1),
              "the report is not shown in the window")
        check(not game.results(), "results written without a race")
        log(game.stderr().strip())
        game.keys("space")
        check(game.wait_exit(5) == 1, "exit status not 1 after the report")
        return took


def test(exe, source_dir):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        meter = mock.add_sensor(METER, "Crank Meter", [bm.CYCLING_POWER])
        mock.add_sensor(HEART, "Heart Strap", [bm.HEART_RATE])
        took = refused(exe, mock, ["--sensor", "1=" + METER, "--sensor", "2=" + MISSING],
                       ["rider 2: %s not reached within 15 s" % MISSING], 30)
        log("gave up after %.1f s" % took)
        # Counted from the program's start, before its window opened.
        check(14 <= took <= 25, "gave up on the missing device after %.1f s, expected about 15 s" % took)
        check(mock.discovering() is False, "the discovery runs on after the program ended")
        check(not meter.connected(), "the device that was reached stays connected")

        # At once: before the 15 s a device out of reach is given, however long a busy machine takes to start.
        took = refused(exe, mock, ["--sensor", "3=" + HEART], [HEART, "offers neither"], 13)
        check(took < 13, "a device without power was refused only after %.1f s" % took)

        took = refused(exe, mock, ["--sensor", "1=" + METER, "--hr", "1=" + MISSING],
                       ["rider 1: heart-rate strap %s not reached within 15 s" % MISSING], 30)
        check(14 <= took <= 25, "gave up on the missing strap after %.1f s, expected about 15 s" % took)
        check(not meter.connected(), "the power meter stays connected after a missing strap")
        took = refused(exe, mock, ["--hr", "2=" + METER], [METER, "offers no Heart Rate Measurement"], 13)
        check(took < 13, "a strap without heart rate was refused only after %.1f s" % took)

    with bm.MockBluez() as mock:
        refused(exe, mock, ["--sensor", "1=" + METER], ["no Bluetooth adapter"], 10)

    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    # The option at fault comes last; the power meter given as a strap too.
    for args in (["--sensor", "4=" + METER], ["--sensor", "1=C8:3A:35:0F:9E"],
                 ["--sensor", "1=" + METER + ",2=" + MISSING], ["--hr", "0=" + HEART],
                 ["--sensor", "1=" + METER, "--hr", "1=" + METER]):
        done = subprocess.run([exe, *args], env=env, capture_output=True, text=True, timeout=10)
        lines = done.stderr.splitlines()
        check(done.returncode == 2, "%r: exit status %d, expected 2" % (args, done.returncode))
        check(lines and lines[0].startswith("korbalin: " + args[-2]) and "Usage:" in done.stderr,
              "%r: expected one line and the usage, got:\n%s" % (args, done.stderr))


if __name__ == "__main__":
    e2e.main(test, 110)
