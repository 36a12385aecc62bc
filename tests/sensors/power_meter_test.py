#!/usr/bin/env python3
"""A power meter's watts reach the rider's channel: through every layout of
Cycling Power Measurement, past malformed notifications, down to 0 W after
3 s of silence and back, and through a lost link that the library connects
again by itself. At the end the library disconnects the device.

usage: power_meter_test.py SENSOR_PROBE
"""

import time

import bluez_mock as bm
import probe_lib as pl
from probe_lib import check, log

CPM = bm.CYCLING_POWER_MEASUREMENT
ADDRESS = "C8:3A:35:0F:9E:01"

# (notification, watts the rider gets)
LAYOUTS = [
    (bm.cycling_power(250), 250),
    (bm.cycling_power(310, 0x0020, bytes([0x0A, 0x00, 0x00, 0x04])), 310),  # crank revolutions
    (bm.cycling_power(-12), 0),  # back-pedalling gives no power
    (bm.cycling_power(32767), 32767),
    (bm.cycling_power(-32768), 0),
    (bm.cycling_power(180, 0x0801, bytes([0x64, 0x10, 0x00])), 180),  # balance, energy
    (bm.cycling_power(205, 0x0114, bytes(2 + 6 + 3)), 205),  # torque, wheel, angles
]

MALFORMED = [
    [],
    [0x20],
    [0x20, 0x00, 0x10, 0x01],  # crank revolutions announced, missing
    bm.cycling_power(999, 0x0010, bytes(5)),  # wheel revolutions one byte short
]


def test(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        meter = mock.add_sensor(ADDRESS, "Crank Meter", [bm.CYCLING_POWER])
        with pl.running_probe(exe, mock, "link", "100", "1=" + ADDRESS.lower()) as probe:
            probe.wait_state(1, "ready", 10)
            check(meter.connected() and meter.notifying(CPM), "ready without a connection and notifications")

            for data, watts in LAYOUTS:
                meter.notify(CPM, data)
                probe.wait_watts(1, watts, 3)
            log("every layout decoded")

            for data in MALFORMED:
                meter.notify(CPM, data)
            meter.notify_wrong_type(CPM)
            time.sleep(0.5)
            check(probe.watts(1) == 205, "a malformed notification changed the power to %s" % probe.watts(1))
            check(probe.proc.poll() is None, "malformed notifications ended the program")
            check(any("malformed" in line for line in probe.stderr()), "no word of the malformed notification")
            meter.notify(CPM, bm.cycling_power(190))
            probe.wait_watts(1, 190, 3)

            # Silence: 0 W after 3 s, then power again.
            last = time.monotonic()
            probe.wait_watts(1, 0, 8)
            silent_for = time.monotonic() - last
            log("0 W after %.2f s of silence" % silent_for)
            # Never before 3 s; later only by as much as a loaded machine delays the thread and the test.
            check(2.9 <= silent_for <= 6, "0 W after %.2f s of silence, expected 3 s" % silent_for)
            check(probe.state(1) == "ready", "silence alone took the link down")
            meter.notify(CPM, bm.cycling_power(220))
            probe.wait_watts(1, 220, 3)
            check(any("sends no power" in line for line in probe.stderr()), "no word of the silence")
            check(any("sends power again" in line for line in probe.stderr()), "no word of the power again")

            # The link goes down, the device stays out of reach for a while.
            meter.set_reachable(False)
            meter.drop()
            probe.wait_state(1, "lost", 3)
            check(probe.watts(1) == 0, "a lost link keeps %s W" % probe.watts(1))
            time.sleep(2.5)
            check(probe.state(1) == "lost", "reconnected to a device out of reach")
            meter.set_reachable(True)
            probe.wait_state(1, "ready", 8)
            check(meter.notifying(CPM), "reconnected without notifications")
            meter.notify(CPM, bm.cycling_power(240))
            probe.wait_watts(1, 240, 3)
            err = probe.stderr()
            check(any("lost" in line for line in err), "no word of the loss: %r" % err)
            check(any("reconnected" in line for line in err), "no word of the reconnection: %r" % err)

            probe.stop()
            check("stopped" in probe.stdout(), "the links did not stop")
            check(not meter.connected(), "the device is still connected after the end")
            log("\n".join(probe.stderr()))


if __name__ == "__main__":
    pl.main(test, 100)
