#!/usr/bin/env python3
"""Devices and BlueZ as they really behave, against the mock BlueZ:

- a reconnection to devices whose notify sessions BlueZ kept: the second
  StartNotify answers "Already notifying" (a power meter, a trainer's power
  and control point) or InProgress (a strap), which counts as notifying:
  the links come back ready, the trainer under control, nothing noted as
  refused;
- the mock itself: a control point write without indications is refused,
  as a trainer refuses it;
- connections that never show their services: after 20 s the game ends
  and makes again its own, and leaves another program's up;
- the adapter switched off during a discovery and on again: the
  discovery starts again and finds the device;
- a speed and cadence sensor on the crank beside a power meter without
  crank data: its crank revolutions give the rider's cadence, a counter
  that restarts gives none until it counts again.

usage: quirks_test.py SENSOR_PROBE
"""

import time

import dbus

import bluez_mock as bm
import probe_lib as pl
from probe_lib import check, log

CPM = bm.CYCLING_POWER_MEASUREMENT
IBD = bm.INDOOR_BIKE_DATA
HRM = bm.HEART_RATE_MEASUREMENT
METER = "AA:BB:CC:00:02:01"
TRAINER = "AA:BB:CC:00:02:02"
STRAP = "AA:BB:CC:00:02:03"
OURS = "AA:BB:CC:00:02:04"
THEIRS = "AA:BB:CC:00:02:05"
LATE = "AA:BB:CC:00:02:06"
CRANK = "AA:BB:CC:00:02:07"
WHEEL_ONLY = "AA:BB:CC:00:02:08"


def lines(probe, *words):
    return [line for line in probe.stderr() if all(w in line for w in words)]


def sessions_kept(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        meter = mock.add_sensor(METER, "Meter", [bm.CYCLING_POWER])
        trainer = mock.add_sensor(TRAINER, "Trainer", [bm.FITNESS_MACHINE])
        strap = mock.add_sensor(STRAP, "Strap", [bm.HEART_RATE], second_notify="in-progress")
        with pl.running_probe(exe, mock, "link", "60", "1=" + METER, "2=" + TRAINER, "hr", "3=" + STRAP,
                              "grade", "2", "0", "2.5") as probe:
            for rider in (1, 2):
                probe.wait_state(rider, "ready", 10)
            probe.wait_latest(3, "heart-state", "ready", 10)
            # The gradient is stored once every link is ready: the trainer may get the flat road before it.
            def sloped():
                return [grade for grade in trainer.applied() if grade != 0]
            probe.wait(lambda: sloped() == [250], 5, "the first gradient")
            check(sorted(trainer.sessions()) == sorted([IBD, bm.STATUS, bm.CONTROL_POINT]),
                  "the trainer's sessions %r" % trainer.sessions())
            for sensor in (meter, trainer, strap):
                sensor.drop()
            probe.wait_state(1, "lost", 5)
            for rider in (1, 2):
                probe.wait_state(rider, "ready", 10)
            probe.wait_latest(3, "heart-state", "ready", 10)
            meter.notify(CPM, bm.cycling_power(210))
            probe.wait_watts(1, 210, 3)
            strap.notify(HRM, bm.heart_rate(133))
            probe.wait_latest(3, "heart", 133, 3)
            # Control taken and the trainer started again on the new connection, the gradient after it.
            probe.wait(lambda: sloped() == [250, 250], 8, "the gradient after the reconnection")
            time.sleep(6)
            probe.stop()
        err = probe.stderr()
        log("\n".join(err))
        check(not [line for line in err if "refused" in line or "trying again" in line],
              "a held session was taken as a refusal: %r" % err)
        ops = [d[0] for _, d in trainer.writes()]
        check(ops.count(0x00) == 2, "requests for control %r, expected one a connection" % ops)


def refuses_without_indications():
    with bm.MockBluez() as mock:
        mock.add_adapter()
        trainer = mock.add_sensor(TRAINER, "Trainer", [bm.FITNESS_MACHINE])
        point = dbus.Interface(mock.bus.get_object("org.bluez", trainer.characteristics[bm.CONTROL_POINT]),
                               bm.CHARACTERISTIC)
        try:
            point.WriteValue(dbus.Array([0x00], signature="y"), dbus.Dictionary({}, signature="sv"))
            refused = None
        except dbus.exceptions.DBusException as e:
            refused = e
        check(refused is not None and "0xfd" in refused.get_dbus_message(),
              "a write without indications was taken: %r" % refused)
        check(trainer.writes() == [], "a refused write was recorded: %r" % trainer.writes())
        point.StartNotify()
        point.WriteValue(dbus.Array([0x00], signature="y"), dbus.Dictionary({}, signature="sv"))
        check([d for _, d in trainer.writes()] == [[0x00]], "the write with indications: %r" % trainer.writes())
        try:
            point.StartNotify()
            second = None
        except dbus.exceptions.DBusException as e:
            second = e
        check(second is not None and second.get_dbus_message() == "Already notifying",
              "a second StartNotify: %r" % second)


def without_services(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        ours = mock.add_sensor(OURS, "Ours", [bm.CYCLING_POWER])
        ours.set_never_resolves(True)
        theirs = mock.add_sensor(THEIRS, "Theirs", [bm.CYCLING_POWER])
        theirs.set_never_resolves(True)
        theirs.set_connected_elsewhere(True)
        with pl.running_probe(exe, mock, "link", "60", "1=" + OURS, "2=" + THEIRS) as probe:
            probe.wait(lambda: lines(probe, OURS, "shows no services"), 30, "the game's own connection given up")
            probe.wait(lambda: lines(probe, THEIRS, "shows no services"), 5, "a word of the other's")
            time.sleep(0.5)
            check(theirs.connected(), "the game ended another program's connection")
            calls = [line for line in open(mock.mock_log) if "Disconnect" in line]
            check(len(calls) == 1, "Disconnect calls %r, expected one, on the game's own device" % calls)
            theirs.set_never_resolves(False)
            # The services come, as they do when the other program's connection finishes its discovery.
            theirs._mock().UpdateProperties(bm.DEVICE, {"ServicesResolved": dbus.Boolean(True)})
            probe.wait_state(2, "ready", 5)
            probe.stop()


def adapter_switched_off(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        with pl.running_probe(exe, mock, "link", "60", "1=" + LATE) as probe:
            mock.wait_discovering(5)
            mock.set_powered(False)
            time.sleep(1.5)
            check(not mock.discovering(), "discovering on an adapter switched off")
            mock.set_powered(True)
            mock.wait_discovering(5)
            late = mock.add_sensor(LATE, "Late Meter", [bm.CYCLING_POWER])
            probe.wait_state(1, "ready", 10)
            late.notify(CPM, bm.cycling_power(111))
            probe.wait_watts(1, 111, 3)
            probe.stop()


def crank_sensor(exe):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        meter = mock.add_sensor(METER, "Meter", [bm.CYCLING_POWER])
        crank = mock.add_sensor(CRANK, "Crank", [bm.SPEED_CADENCE])
        strap = mock.add_sensor(STRAP, "Strap", [bm.HEART_RATE])
        with pl.running_probe(exe, mock, "link", "60", "1=" + METER, "cad", "1=" + CRANK, "cad", "2=" + STRAP) as probe:
            probe.wait_state(1, "ready", 10)
            probe.wait_latest(1, "crank-state", "ready", 10)
            probe.wait_latest(2, "crank-state", "unusable", 10)
            check(any("rider 2 crank-unusable: offers no CSC Measurement" in line for line in probe.stdout()),
                  "no reason for the strap taken as a crank sensor: %r" % probe.stdout())
            meter.notify(CPM, bm.cycling_power(200))
            probe.wait_watts(1, 200, 3)
            # 720/1024 s a revolution: 85 rpm; the counter restarts at 14, the event time too.
            sequence = [(334, 10720, 85), (335, 11440, 85), (14, 3000, -1), (15, 3720, 85)]
            crank.notify(bm.CSC_MEASUREMENT, bm.csc_crank(333, 10000, wheel=(1000, 9000)))
            probe.wait_latest(1, "crank", 0, 3)
            for revolutions, event_time, rpm in sequence:
                crank.notify(bm.CSC_MEASUREMENT, bm.csc_crank(revolutions, event_time, wheel=(1000, 9000)))
                probe.wait_latest(1, "crank", rpm, 3)
            crank_values = [v for _, r, kind, v in probe.events() if r == 1 and kind == "crank"]
            check(max(crank_values) == 85, "crank cadences %r" % crank_values)
            check(probe.latest(1, "cadence") in (None, -1), "the meter gave a cadence of its own")
            probe.stop()


def test(exe):
    crank_sensor(exe)
    refuses_without_indications()
    sessions_kept(exe)
    adapter_switched_off(exe)
    without_services(exe)


if __name__ == "__main__":
    pl.main(test, 100)
