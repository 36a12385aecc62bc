#!/usr/bin/env python3
"""Smart trainers: the power from Indoor Bike Data (or from Cycling Power
Measurement when the trainer offers both), control taken once, then the
gradient written with "set indoor bike simulation parameters" as it
changes: by 0.1 % or more, at most twice a second, with no wind, the
rolling coefficient 0.0051 and the wind coefficient 0.20 kg/m. A trainer
that refuses control still gives its power, gets no gradients, and is
asked again every few seconds. Control granted, the trainer is started
(Start or Resume) before the gradients, which take effect only then.

usage: trainer_test.py SENSOR_PROBE
"""

import time

import bluez_mock as bm
import probe_lib as pl
from probe_lib import check, log

IBD = bm.INDOOR_BIKE_DATA
CPM = bm.CYCLING_POWER_MEASUREMENT
TRAINER = "AA:BB:CC:00:00:02"
BOTH = "AA:BB:CC:00:00:03"
REFUSING = "AA:BB:CC:00:00:04"

# (seconds after every link is first ready, rider 2's gradient in %) as the
# race loop would store it. 3.05 is too small a change to send; 6.0 comes 0.2 s after 3.0
# and waits for the half second; -4.1 is just a tenth below -4.0.
GRADES = [(5.0, 3.0), (5.1, 3.05), (5.2, 6.0), (7.0, 6.04), (8.0, -4.0), (10.0, -4.1)]
EXPECTED = [0, 300, 600, -400, -410]  # 0.01 %, the gradients written


def simulation_grades(writes):
    """The gradients of the simulation writes, checking their other fields."""
    grades = []
    for _, data in writes:
        check(len(data) == 7 and data[0] == 0x11, "not a simulation message: %r" % data)
        check(data[1:3] == [0, 0], "wind speed %r, expected none" % data[1:3])
        check(data[5] == 51 and data[6] == 20, "coefficients %r, expected 0.0051 (51) and 0.20 kg/m (20)" % data[5:])
        grades.append(int.from_bytes(bytes(data[3:5]), "little", signed=True))
    return grades


def test(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        trainer = mock.add_sensor(TRAINER, "Trainer", [bm.FITNESS_MACHINE])
        both = mock.add_sensor(BOTH, "Trainer With Power", [bm.CYCLING_POWER, bm.FITNESS_MACHINE])
        refusing = mock.add_sensor(REFUSING, "Busy Trainer", [bm.FITNESS_MACHINE])
        refusing.set_control_result(0x00, 0x05)
        args = ["link", "100", "2=" + TRAINER, "1=" + BOTH, "3=" + REFUSING]
        for at, grade in GRADES:
            args += ["grade", "2", str(at), str(grade)]
        with pl.running_probe(exe, mock, *args) as probe:
            for rider in (1, 2, 3):
                probe.wait_state(rider, "ready", 10)

            trainer.notify(IBD, bm.indoor_bike(175))
            probe.wait_watts(2, 175, 3)
            for part in bm.indoor_bike_split(102):
                trainer.notify(IBD, part)
            probe.wait_watts(2, 102, 3)
            # More data: no speed, cadence and power.
            trainer.notify(IBD, [0x45, 0x00, 0xB4, 0x00, 0x2C, 0x01])
            probe.wait_watts(2, 300, 3)
            trainer.notify(IBD, [0x04, 0x00, 0xC4, 0x09, 0xB4, 0x00])  # no power field
            time.sleep(0.3)
            check(probe.watts(2) == 300, "Indoor Bike Data without power changed it to %s" % probe.watts(2))

            # Both services: the power comes from Cycling Power Measurement.
            both.notify(CPM, bm.cycling_power(260))
            probe.wait_watts(1, 260, 3)
            both.notify(IBD, bm.indoor_bike(100))
            time.sleep(0.3)
            check(probe.watts(1) == 260, "a trainer with both services gave the Indoor Bike Data power")
            check(not both.notifying(IBD), "subscribed to both power sources")

            refusing.notify(IBD, bm.indoor_bike(140))
            probe.wait_watts(3, 140, 3)

            probe.wait(lambda: len(bm.split_writes(trainer.writes())[1]) >= len(EXPECTED), 12, "the gradient writes")
            time.sleep(1)
            probe.stop()

        writes = trainer.writes()
        log("\n".join("%.3f %s" % (t - writes[0][0], " ".join("%02x" % b for b in d)) for t, d in writes))
        before, simulation = bm.split_writes(writes)
        check(before == [0x00, 0x07], "before the gradients %r, expected request control and start" % before)
        grades = simulation_grades(simulation)
        check(grades == EXPECTED, "gradients written %r, expected %r" % (grades, EXPECTED))
        check(trainer.applied() == EXPECTED, "gradients that took effect %r" % trainer.applied())
        times = [t for t, _ in simulation]
        gaps = [b - a for a, b in zip(times, times[1:])]
        # The writes are timed as they arrive, a little after they were sent.
        check(min(gaps) >= 0.4, "gradient writes %.3f s apart, at most two a second allowed" % min(gaps))
        check(0.4 <= gaps[1] <= 1.0, "the deferred gradient came %.3f s after the one before" % gaps[1])

        both_writes = both.writes()
        before, simulation = bm.split_writes(both_writes)
        check(before == [0x00, 0x07] and simulation_grades(simulation)[:1] == [0],
              "the trainer with both services got no control: %r" % both_writes)
        # Refused, asked again every few seconds: at 1, 3 and 7 s or so after the first.
        refused = [d for _, d in refusing.writes()]
        check(len(refused) >= 3 and all(d == [0x00] for d in refused), "a trainer that refused control got %r" % refused)
        err = probe.stderr()
        said = [line for line in err if REFUSING in line and "refused control" in line]
        check(len(said) == 1 and "control not permitted" in said[0] and "another app" in said[0],
              "not one word of the refusal: %r" % err)


if __name__ == "__main__":
    pl.main(test, 100)
