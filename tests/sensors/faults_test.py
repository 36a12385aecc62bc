#!/usr/bin/env python3
"""What goes wrong around the links: no adapter; a device BlueZ does not
know until a discovery finds it (the library discovers only while it needs
to); a device that never appears; a device without power; BlueZ itself
stopping and coming back.

usage: faults_test.py SENSOR_PROBE
"""

import time

import bluez_mock as bm
import probe_lib as pl
from probe_lib import check, log

CPM = bm.CYCLING_POWER_MEASUREMENT
LATE = "AA:BB:CC:00:00:10"
NEVER = "AA:BB:CC:00:00:11"
HEART = "AA:BB:CC:00:00:12"


def no_adapter(exe):
    with bm.MockBluez() as mock:
        with pl.running_probe(exe, mock, "link", "5", "1=" + LATE) as probe:
            check(probe.finish(10) == 1, "started without an adapter")
            check(probe.stdout() == ["start failed: no Bluetooth adapter"], "unexpected output %r" % probe.stdout())


def discovery(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        mock.add_sensor(HEART, "Heart Strap", [bm.HEART_RATE])
        with pl.running_probe(exe, mock, "link", "100", "1=" + LATE, "2=" + NEVER, "3=" + HEART) as probe:
            probe.wait_state(3, "unusable", 10)
            check(any("offers neither" in line for line in probe.stdout()), "no reason for the unusable device")
            mock.wait_discovering(5)
            check(probe.state(1) == "searching" and probe.state(2) == "searching",
                  "devices BlueZ does not know are not searched for")
            time.sleep(1)
            late = mock.add_sensor(LATE, "Late Meter", [bm.CYCLING_POWER])
            probe.wait_state(1, "ready", 10)
            late.notify(CPM, bm.cycling_power(123))
            probe.wait_watts(1, 123, 3)
            check(mock.discovering(), "the discovery ended while a device is still missing")
            check(probe.state(2) == "searching", "the missing device is %s" % probe.state(2))
            probe.stop()
            check(not mock.discovering(), "the discovery runs on after the end")

    # With every device found, the discovery ends.
    with bm.MockBluez() as mock:
        mock.add_adapter()
        with pl.running_probe(exe, mock, "link", "100", "1=" + LATE) as probe:
            mock.wait_discovering(5)
            mock.add_sensor(LATE, "Late Meter", [bm.CYCLING_POWER])
            probe.wait_state(1, "ready", 10)
            probe.wait(lambda: not mock.discovering(), 5, "the discovery to end")
            probe.proc.terminate()
            probe.finish(10)


def bluez_restart(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        meter = mock.add_sensor(LATE, "Meter", [bm.CYCLING_POWER])
        with pl.running_probe(exe, mock, "link", "100", "1=" + LATE) as probe:
            probe.wait_state(1, "ready", 10)
            meter.notify(CPM, bm.cycling_power(150))
            probe.wait_watts(1, 150, 3)
            mock.stop_bluez()
            probe.wait_state(1, "lost", 5)
            check(probe.watts(1) == 0, "power kept without BlueZ")
            time.sleep(1)
            mock.start_bluez()
            mock.add_adapter()
            meter = mock.add_sensor(LATE, "Meter", [bm.CYCLING_POWER])
            probe.wait_state(1, "ready", 15)
            meter.notify(CPM, bm.cycling_power(160))
            probe.wait_watts(1, 160, 3)
            err = probe.stderr()
            check(any("BlueZ" in line and "stopped" in line for line in err), "no word of BlueZ stopping: %r" % err)
            check(any("reconnected" in line for line in err), "no word of the reconnection: %r" % err)
            probe.stop()
            log("\n".join(err))


def test(exe):
    no_adapter(exe)
    discovery(exe)
    bluez_restart(exe)


if __name__ == "__main__":
    pl.main(test, 100)
