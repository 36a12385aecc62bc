#!/usr/bin/env python3
"""Trainers holding the power the race asks for (ERG), against the mock BlueZ,
with the race's part played by the probe's commands: the target written to a
rider's channel goes out as Set Target Power once control is held, and the
trainer's measured power reaches it after the trainer's lag;

- back without a target, the trainer gets the gradient of the moment at once
  and its power is the rider's own again; a new target goes out at once;
- a trainer that takes control back mid-target, and one whose link drops, get
  the target of the moment again once control is back;
- a brake that answers targets and ignores them goes on measuring the rider's
  power;
- a trainer whose features lack the power target is never sent one: it rides
  the gradient, said once on stderr;
- a trainer that takes power targets and no gradient is let go to its lowest
  resistance level when the target ends, and its power is the rider's own
  again.

usage: erg_test.py SENSOR_PROBE
"""

import time

import bluez_mock as bm
import probe_lib as pl
from probe_lib import check, log

ERG = "AA:BB:CC:00:02:01"
BRAKE = "AA:BB:CC:00:02:02"
PLAIN = "AA:BB:CC:00:02:03"
NO_SIMULATION = "AA:BB:CC:00:02:04"
LAG = 1.5  # s the trainers take to hold a new target
RIDER_WATTS = 150


def lines(probe, *words):
    return [line for line in probe.stderr() if all(w in line for w in words)]


def ops(trainer):
    return [data[0] for _, data in trainer.writes()]


def test(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        erg = mock.add_sensor(ERG, "Erg Trainer", [bm.FITNESS_MACHINE])
        brake = mock.add_sensor(BRAKE, "Stubborn Brake", [bm.FITNESS_MACHINE])
        brake.ignore_targets(True)
        plain = mock.add_sensor(PLAIN, "Plain Trainer", [bm.FITNESS_MACHINE], power_target=False)
        bare = mock.add_sensor(NO_SIMULATION, "Erg Only", [bm.FITNESS_MACHINE], simulation=False)
        for trainer in (erg, brake, plain, bare):
            trainer.set_target_lag(LAG)
            trainer.ride(RIDER_WATTS)
        with pl.running_probe(exe, mock, "link", "100", "1=" + ERG, "2=" + BRAKE, "3=" + PLAIN,
                              commands=True) as probe:
            for rider in (1, 2, 3):
                probe.wait_state(rider, "ready", 10)
                probe.wait_watts(rider, RIDER_WATTS, 5)
            probe.send("grade 1 2.0", "grade 2 2.0", "grade 3 2.0")
            for trainer in (erg, brake, plain):
                probe.wait(lambda: trainer.applied()[-1:] == [200], 8, "the gradient taking effect")

            probe.send("target 1 250", "target 2 250", "target 3 250")
            probe.wait(lambda: erg.targets()[-1:] == [250], 5, "the target taking effect")
            probe.wait_watts(1, 250, LAG + 5)
            check(erg.writes()[-1][1] == [0x05, 0xFA, 0x00], "the target written as %r" % erg.writes()[-1][1])
            check(erg.applied()[-1:] == [200], "a gradient went out with the target: %r" % ops(erg))
            # Its power followed only after its lag, as the mock holds it; the rider's own before.
            watts = [v for _, r, kind, v in probe.events() if r == 1 and kind == "watts"]
            check(watts[-2:] == [RIDER_WATTS, 250], "rider 1's power went %r" % watts)

            probe.wait(lambda: brake.targets()[-1:] == [250], 5, "the brake taking the target")
            probe.wait(lambda: lines(probe, PLAIN, "takes no power targets", "gradient instead"), 5,
                       "a word of the trainer without power targets")

            # Back to the gradient: the gradient of the moment at once, and the rider's own power.
            probe.send("target 1 -1")
            probe.wait(lambda: ops(erg)[-1:] == [0x11] and erg.applied()[-1:] == [200], 5,
                       "the gradient after the target")
            probe.wait_watts(1, RIDER_WATTS, 5)
            probe.send("target 1 300")
            probe.wait(lambda: erg.targets()[-1:] == [300], 5, "the new target")
            probe.wait_watts(1, 300, LAG + 5)

            # Control taken back mid-target: asked for again, and the target of the moment again.
            sent = len(erg.targets())
            erg.revoke_control()
            probe.wait(lambda: lines(probe, ERG, "took control back"), 5, "a word of the loss")
            probe.wait(lambda: len(erg.targets()) > sent, 10, "the target after the loss")
            check(erg.targets()[-1] == 300, "after the loss the trainer holds %r" % erg.targets())

            # The link drops and comes back: the target again once control is back.
            sent = len(erg.targets())
            erg.drop()
            probe.wait(lambda: [v for _, r, kind, v in probe.events() if r == 1 and kind == "state"][-1:] != ["ready"],
                       5, "rider 1's link going down")
            probe.wait_state(1, "ready", 15)
            probe.wait(lambda: len(erg.targets()) > sent, 10, "the target after the reconnection")
            check(erg.targets()[-1] == 300, "after the reconnection the trainer holds %r" % erg.targets())

            # The brake took every target and still measures the rider's own power, well past its lag.
            check(brake.measured() == RIDER_WATTS and probe.watts(2) == RIDER_WATTS,
                  "the brake that ignores targets gave %s W" % probe.watts(2))
            check(0x05 not in ops(plain), "a trainer without power targets was sent one: %r" % ops(plain))
            check(plain.applied()[-1:] == [200], "the trainer without power targets left the gradient")
            check(probe.watts(3) == RIDER_WATTS, "the trainer without power targets gave %s W" % probe.watts(3))
            check(len(lines(probe, PLAIN, "takes no power targets")) == 1, "not one word: %r" % probe.stderr())
            probe.stop()
            log("\n".join(probe.stderr()))

        # Without simulation: the target, then the lowest resistance level in its place, and the rider's power.
        with pl.running_probe(exe, mock, "link", "100", "1=" + NO_SIMULATION, commands=True) as probe:
            probe.wait_state(1, "ready", 10)
            probe.wait_watts(1, RIDER_WATTS, 5)
            probe.send("target 1 220")
            probe.wait(lambda: bare.targets()[-1:] == [220], 5, "the target on the trainer without simulation")
            probe.wait_watts(1, 220, LAG + 5)
            probe.send("target 1 -1")
            probe.wait(lambda: bare.writes()[-1][1] == [0x04, 0x00], 5, "the lowest resistance level after the target")
            probe.wait_watts(1, RIDER_WATTS, 5)
            check(0x11 not in ops(bare), "a trainer without simulation was sent a gradient: %r" % ops(bare))
            probe.send("target 1 220")
            probe.wait(lambda: bare.targets()[-2:] == [220, 220], 5, "the same target again after the release")
            probe.stop()
            log("\n".join(probe.stderr()))


if __name__ == "__main__":
    pl.main(test, 100)
