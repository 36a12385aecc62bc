#!/usr/bin/env python3
"""Trainers and power meters as real ones behave, against the mock BlueZ:

- services that resolve 4 s after the connection, Indoor Bike Data split
  over three notifications, Start or Resume needed before a gradient takes
  effect;
- a trainer whose own button takes control back mid-ride: control is asked
  for again and the gradient of the moment takes effect again;
- a trainer held by another app: refused, asked again, taken when released;
- a trainer whose answers come 3 s late: no answer is no grant, and the
  late answer still counts;
- a trainer stopped from its own button mid-ride: started again, said once;
- a trainer without the simulation target: control taken and started, no
  gradient written, power read;
- Indoor Bike Data longer than its flags (kept out, 0 W after 3 s, named
  once) and cut short after its power (used);
- a device that another local client connected: left connected at the end;
- a known address that advertises no service, on the second of two
  adapters, while the first (switched off) remembers it: found by a
  discovery without the service filter, connected through the powered one.

usage: unkind_test.py SENSOR_PROBE
"""

import time

import bluez_mock as bm
import probe_lib as pl
from probe_lib import check, log

IBD = bm.INDOOR_BIKE_DATA
CPM = bm.CYCLING_POWER_MEASUREMENT
REVOKING = "AA:BB:CC:00:01:01"
HELD = "AA:BB:CC:00:01:02"
LATE = "AA:BB:CC:00:01:03"
PLAIN = "AA:BB:CC:00:01:04"
LONG = "AA:BB:CC:00:01:05"
SHARED = "AA:BB:CC:00:01:06"
QUIET = "AA:BB:CC:00:01:07"

# flags 0x09FA describe 24 bytes; the cadence comes without its flag (26 bytes).
DESCRIBES_24_SENDS_26 = [0xFA, 0x09, 0xE8, 0x03, 0xE8, 0x03, 0xA0, 0x00, 0xA0, 0x00, 0x10, 0x27, 0x00,
                         0x0D, 0x00, 0x66, 0x00, 0x64, 0x00, 1, 2, 3, 4, 5, 0x3C, 0x00]
# flags 0x1DFE announce 29 bytes; 20 arrive, the power (102 W) whole.
ANNOUNCES_29_SENDS_20 = [0xFE, 0x1D, 0xE8, 0x03, 0xE8, 0x03, 0xA0, 0x00, 0xA0, 0x00, 0x10, 0x27, 0x00, 0x0D, 0x00,
                         0x66, 0x00, 0x64, 0x00, 0x05]


def lines(probe, *words):
    return [line for line in probe.stderr() if all(w in line for w in words)]


def trainers(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        revoking = mock.add_sensor(REVOKING, "Revoking", [bm.FITNESS_MACHINE], resolve_delay=4)
        held = mock.add_sensor(HELD, "Held", [bm.FITNESS_MACHINE])
        # Another app holds control: Request Control is refused (0x05) until it lets go.
        held.set_control_result(0x00, 0x05)
        late = mock.add_sensor(LATE, "Late", [bm.FITNESS_MACHINE])
        late.set_answer_delay(3)
        args = ["link", "60", "1=" + REVOKING, "2=" + HELD, "3=" + LATE,
                "grade", "1", "0", "2.0", "grade", "2", "0", "3.0", "grade", "3", "0", "-1.0",
                "grade", "1", "5", "5.0"]
        with pl.running_probe(exe, mock, *args) as probe:
            probe.wait_state(1, "ready", 10)
            ready = [t for t, r, kind, v in probe.events() if r == 1 and kind == "state" and v == "ready"][0]
            check(ready >= 3.9, "ready %.1f s after the start, before the services resolved" % ready)
            for part in bm.indoor_bike_split(102):
                revoking.notify(IBD, part)
            probe.wait_watts(1, 102, 3)

            probe.wait(lambda: revoking.applied()[-1:] == [200], 5, "the gradient taking effect")
            check(bm.split_writes(revoking.writes())[0] == [0x00, 0x07], "not started before the gradient")
            probe.wait(lambda: revoking.applied()[-1:] == [500], 8, "the new gradient taking effect")
            revoking.revoke_control()
            probe.wait(lambda: lines(probe, REVOKING, "took control back"), 3, "a word of the loss")
            applied = len(revoking.applied())
            # Asked again and started again; the gradient of the moment takes effect at once.
            probe.wait(lambda: len(revoking.applied()) > applied, 6, "the gradient after the loss")
            check(revoking.applied()[-1] == 500, "after the loss the trainer has %r" % revoking.applied())
            check(lines(probe, REVOKING, "regained"), "no word of the regained control")
            ops = [d[0] for _, d in revoking.writes()]
            check(ops.count(0x00) == 2 and ops.count(0x07) == 2, "requests and starts %r" % ops)

            # Stopped from its own button, twice: started again each time, the gradient taking effect again.
            for stop in (1, 2):
                applied = len(revoking.applied())
                revoking.stop_by_user()
                probe.wait(lambda: len(revoking.applied()) > applied, 6, "the gradient after stop %d" % stop)
                check(revoking.applied()[-1] == 500, "after the stop the trainer has %r" % revoking.applied())
            ops = [d[0] for _, d in revoking.writes()]
            check(ops.count(0x07) == 4, "starts %r, expected one after each stop" % ops)
            check(len(lines(probe, REVOKING, "stopped")) == 1, "not one word of the stops: %r" % probe.stderr())

            # Held elsewhere until now: refused, asked again, said once.
            check(held.applied() == [], "a held trainer took a gradient")
            check(len(lines(probe, HELD, "another app")) == 1, "not one word of the held trainer")
            check([d[0] for _, d in held.writes()].count(0x00) >= 2, "the refusal was not asked again")
            held.set_control_result(0x00, 0x01)
            probe.wait(lambda: held.applied() == [300], 8, "the released trainer's gradient")

            # Late answers: not taken as granted, yet counted when they come.
            check(lines(probe, LATE, "no answer"), "no word of the missing answer")
            probe.wait(lambda: late.applied()[-1:] == [-100], 15, "the late trainer's gradient")
            probe.stop()
            log("\n".join(probe.stderr()))


def devices(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        plain = mock.add_sensor(PLAIN, "Plain Bike", [bm.FITNESS_MACHINE], simulation=False)
        long = mock.add_sensor(LONG, "Long Packets", [bm.FITNESS_MACHINE])
        shared = mock.add_sensor(SHARED, "Shared Meter", [bm.CYCLING_POWER])
        shared.set_connected_elsewhere(True)
        with pl.running_probe(exe, mock, "link", "60", "1=" + PLAIN, "2=" + LONG, "3=" + SHARED,
                              "grade", "1", "0", "4.0") as probe:
            for rider in (1, 2, 3):
                probe.wait_state(rider, "ready", 10)
            plain.notify(IBD, bm.indoor_bike(120))
            probe.wait_watts(1, 120, 3)
            shared.notify(CPM, bm.cycling_power(90))
            probe.wait_watts(3, 90, 3)

            long.notify(IBD, ANNOUNCES_29_SENDS_20)
            probe.wait_watts(2, 102, 3)
            sent = time.monotonic()
            while time.monotonic() - sent < 2:
                long.notify(IBD, DESCRIBES_24_SENDS_26)
                time.sleep(0.2)
            check(probe.watts(2) == 102, "a packet longer than its flags gave %s W" % probe.watts(2))
            probe.wait_watts(2, 0, 4)
            said = lines(probe, LONG, "0x09FA", "26 bytes")
            check(len(said) == 1, "not one word naming the packets: %r" % probe.stderr())

            ops = [d[0] for _, d in plain.writes()]
            check(ops == [0x00, 0x07], "a trainer without simulation got %r, expected control and a start" % ops)
            check(lines(probe, PLAIN, "no simulation"), "no word of the trainer without simulation")
            probe.stop()
        check(shared.connected(), "the game ended another client's connection")
        check(not long.connected(), "the game left its own connection up")


def adapters(exe):
    with bm.MockBluez() as mock:
        off = mock.add_adapter("hci0", powered=False)
        mock.add_sensor(QUIET, "Quiet Meter", [bm.CYCLING_POWER], in_range=False, adapter=off)
        mock.add_adapter("hci1")
        with pl.running_probe(exe, mock, "link", "60", "1=" + QUIET) as probe:
            mock.wait_discovering(5)
            quiet = mock.add_sensor(QUIET, "Quiet Meter", [bm.CYCLING_POWER], advertised=[])
            probe.wait_state(1, "ready", 10)
            check(quiet.connected(), "not connected through the powered adapter")
            quiet.notify(CPM, bm.cycling_power(140))
            probe.wait_watts(1, 140, 3)
            probe.stop()
        calls = [line for line in open(mock.mock_log) if "SetDiscoveryFilter" in line]
        check(calls and all(bm.uuid(bm.CYCLING_POWER) not in c for c in calls),
              "the discovery for a known address filters on services: %r" % calls)


def test(exe):
    trainers(exe)
    devices(exe)
    adapters(exe)


if __name__ == "__main__":
    pl.main(test, 100)
