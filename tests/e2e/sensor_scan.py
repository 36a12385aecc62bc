#!/usr/bin/env python3
"""korbalin --scan against a mock BlueZ: about 10 s of discovery with the
Cycling Power and Fitness Machine services in the filter, one line per
device heard (address, name, services), exit status 0; with no adapter one
line and exit status 1. A bare korbalin asks BlueZ nothing.

usage: sensor_scan.py KORBALIN SOURCE_DIR
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sensors"))

import bluez_mock as bm  # noqa: E402
import e2e_lib as e2e  # noqa: E402
from e2e_lib import check, log  # noqa: E402


def scan(exe, mock, during=None):
    started = time.monotonic()
    proc = subprocess.Popen([exe, "--scan"], env=mock.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        if during:
            during()
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(5)
    return proc.returncode, out.splitlines(), err.splitlines(), time.monotonic() - started


def test(exe, source_dir):
    with bm.MockBluez() as mock:
        status, out, err, _ = scan(exe, mock)
        check(status == 1 and out == [] and err == ["korbalin: no Bluetooth adapter"],
              "without an adapter: status %d, %r, %r" % (status, out, err))

        mock.add_adapter()
        mock.add_sensor("C8:3A:35:0F:9E:01", "Crank Meter", [bm.CYCLING_POWER])
        mock.add_sensor("D0:0D:00:00:00:42", "Heart Strap", [bm.HEART_RATE])

        def trainer_appears():
            mock.wait_discovering(10)
            time.sleep(1)
            mock.add_sensor("E4:5F:01:AA:20:02", "KICKR CORE 5A1B", [bm.CYCLING_POWER, bm.FITNESS_MACHINE])

        status, out, err, took = scan(exe, mock, trainer_appears)
        log("\n".join(out))
        log("scan of %.1f s" % took)
        check(status == 0, "exit status %d after a scan:\n%s" % (status, "\n".join(err)))
        check(out == ["C8:3A:35:0F:9E:01  Crank Meter  Cycling Power",
                      "E4:5F:01:AA:20:02  KICKR CORE 5A1B  Cycling Power, Fitness Machine"],
              "unexpected scan output %r" % out)
        check(9.5 <= took <= 16, "the scan took %.1f s, expected about 10 s" % took)
        check(not mock.discovering(), "the scan left the discovery running")

        # A bare game, through a race, asks BlueZ nothing.
        with open(mock.mock_log) as f:
            before = f.read()
        with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(500)}, "bare", (),
                      env={"DBUS_SYSTEM_BUS_ADDRESS": mock.address}) as game:
            game.answer("", "", "", "")
            game.wait_results(3, 30)
            game.keys("Escape")
            check(game.wait_exit(5) == 0, "exit status not 0")
        with open(mock.mock_log) as f:
            calls = f.read()[len(before):]
        check(calls.strip() == "", "a bare korbalin called BlueZ:\n" + calls)


if __name__ == "__main__":
    e2e.main(test, 100)
