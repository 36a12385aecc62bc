#!/usr/bin/env python3
"""Heart rate and cadence reach the riders' channels: a strap's heart rate in
8 and 16 bits, with and without skin contact, energy and RR intervals; a
power meter's cadence from its crank revolution data, with both counters
wrapping around, and 0 rpm 3 s after the last new revolution; a trainer's
instantaneous cadence; a strap that goes silent or drops; a device without
heart rate given as a strap. At the end the library disconnects them.

usage: heart_rate_test.py SENSOR_PROBE
"""

import time

import bluez_mock as bm
import probe_lib as pl
from probe_lib import check, log

CPM = bm.CYCLING_POWER_MEASUREMENT
HRM = bm.HEART_RATE_MEASUREMENT
METER = "C8:3A:35:0F:9E:01"
TRAINER = "E4:5F:01:AA:20:02"
STRAP = "F0:13:C3:5A:77:03"

# (notification, the heart rate the rider gets; -1 for none)
BEATS = [
    (bm.heart_rate(72, 0x00), 72),  # 8 bits, no contact reported
    (bm.heart_rate(300, 0x01), 300),  # 16 bits
    (bm.heart_rate(142, 0x06), 142),  # contact detected
    (bm.heart_rate(90, 0x04), -1),  # contact lost: no heart rate
    (bm.heart_rate(0, 0x00), -1),  # 0 bpm is none
    # 16 bits, contact, energy expended (16 kJ), two RR intervals.
    (bm.heart_rate(151, 0x1F, bytes([0x10, 0x00, 0x00, 0x04, 0xAF, 0x01])), 151),
    (bm.heart_rate(148, 0x10, bytes([0x20, 0x03])), 148),  # an RR interval
]


def test(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        meter = mock.add_sensor(METER, "Crank Meter", [bm.CYCLING_POWER])
        trainer = mock.add_sensor(TRAINER, "KICKR CORE 5A1B", [bm.FITNESS_MACHINE])
        strap = mock.add_sensor(STRAP, "HRM Pro", [bm.HEART_RATE])
        other = mock.add_sensor("C8:3A:35:0F:9E:04", "Crank Meter 2", [bm.CYCLING_POWER])
        with pl.running_probe(exe, mock, "link", "100", "1=" + METER, "2=" + TRAINER, "hr", "1=" + STRAP.lower(),
                              "hr", "3=" + other.address) as probe:
            probe.wait_state(1, "ready", 10)
            probe.wait_state(2, "ready", 10)
            probe.wait_latest(1, "heart-state", "ready", 10)
            check(strap.connected() and strap.notifying(HRM), "the strap ready without notifications")
            check(probe.latest(1, "heart") == -1, "a heart rate before the strap sent one")
            check(probe.latest(1, "cadence") == -1, "a cadence before the meter sent crank data")

            # A power meter given as a strap.
            probe.wait_latest(3, "heart-state", "unusable", 10)
            check(any("heart-unusable: offers no Heart Rate Measurement" in line for line in probe.stdout()),
                  "no reason for the strap without heart rate")

            for data, bpm in BEATS:
                strap.notify(HRM, data)
                probe.wait_latest(1, "heart", bpm, 3)
            log("every heart rate layout decoded")
            strap.notify(HRM, [0x01, 0x90])  # 16 bits announced, one byte sent
            time.sleep(0.3)
            check(probe.latest(1, "heart") == 148, "a malformed heart rate changed it")
            check(any("malformed heart rate" in line for line in probe.stderr()), "no word of the malformed one")

            # Both crank counters wrap: 65535 to 0 revolutions, 0xFE00 to 0x00AB is 683/1024 s: 90 rpm.
            meter.notify(CPM, bm.crank_power(200, 65535, 0xFE00))
            probe.wait_latest(1, "cadence", 0, 3)
            meter.notify(CPM, bm.crank_power(200, 65536, 0x100AB))
            probe.wait_latest(1, "cadence", 90, 3)
            check(probe.watts(1) == 200, "crank data changed the power to %s" % probe.watts(1))
            # 2 revolutions in 1396/1024 s: 88 rpm.
            meter.notify(CPM, bm.crank_power(210, 2, 0x00AB + 1396))
            probe.wait_latest(1, "cadence", 88, 3)
            # The crank stands while the power goes on: 0 rpm 3 s after the last new revolution.
            last = time.monotonic()
            while probe.latest(1, "cadence") != 0 and time.monotonic() - last < 8:
                meter.notify(CPM, bm.crank_power(210, 2, 0x00AB + 1396))
                time.sleep(0.25)
            stood = time.monotonic() - last
            log("0 rpm after %.2f s without a revolution" % stood)
            check(2.9 <= stood <= 6, "0 rpm after %.2f s without a revolution, expected 3 s" % stood)
            check(probe.watts(1) == 210, "the standing crank took the power")

            # The trainer's instantaneous cadence, 0.5 rpm a unit: 180 is 90 rpm.
            for part in bm.indoor_bike_split(150):
                trainer.notify(bm.INDOOR_BIKE_DATA, part)
            probe.wait_latest(2, "cadence", 90, 3)
            probe.wait_watts(2, 150, 3)

            # A silent strap: no heart rate after 3 s, back with the next beat.
            strap.notify(HRM, bm.heart_rate(150))
            probe.wait_latest(1, "heart", 150, 3)
            last = time.monotonic()
            probe.wait_latest(1, "heart", -1, 8)
            silent = time.monotonic() - last
            check(2.9 <= silent <= 6, "no heart rate after %.2f s of silence, expected 3 s" % silent)
            check(any("sends no heart rate" in line for line in probe.stderr()), "no word of the silence")
            strap.notify(HRM, bm.heart_rate(151))
            probe.wait_latest(1, "heart", 151, 3)

            # The strap drops and comes back by itself; the power meter rides on.
            strap.drop()
            probe.wait_latest(1, "heart-state", "lost", 3)
            check(probe.latest(1, "heart") == -1, "a lost strap keeps its heart rate")
            check(probe.state(1) == "ready", "the strap's loss took the power meter down")
            probe.wait_latest(1, "heart-state", "ready", 8)
            strap.notify(HRM, bm.heart_rate(139))
            probe.wait_latest(1, "heart", 139, 3)
            err = probe.stderr()
            check(any("rider 1 heart rate (%s) lost" % STRAP in line for line in err), "no word of the loss: %r" % err)

            probe.stop()
            check("stopped" in probe.stdout(), "the links did not stop")
            check(not strap.connected() and not meter.connected(), "a device still connected after the end")
            log("\n".join(probe.stderr()))


if __name__ == "__main__":
    pl.main(test, 100)
