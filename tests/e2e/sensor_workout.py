#!/usr/bin/env python3
"""A workout ridden on smart trainers that hold the target power (ERG), against
a mock BlueZ: the game with --workout of a short .zwo and each rider on a
trainer of its own that takes power targets.

- Rider 1 pedals on: its trainer gets each step's target as Set Target Power,
  the next step's about 2 s before the step (in the kept targets of each
  simulated second), the ramp's a second apart and climbing; its measured
  power follows after the trainer's lag; the free ride puts it back on the
  gradient and its own power; the ride ends with the workout, and the results
  and the kept race say so.
- Rider 2's cadence falls to 30 rpm for a few seconds and comes back: its
  target is cut to a quarter and then given back whole.
- Rider 3's trainer answers every target and holds none: after 30 s of
  simulated time far from its targets it is told on screen, and standard
  error repeats it after the ride; riders 1 and 2 get no such word.

The workout implies pace 1, so the race follows the wall clock and a slow
machine only makes it later; what is looked for in the trainers' writes is
waited for, and the times checked are the race's own, from the kept samples.

usage: sensor_workout.py KORBALIN SOURCE_DIR
"""

import os
import sqlite3
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sensors"))

import bluez_mock as bm  # noqa: E402
import e2e_lib as e2e  # noqa: E402
from e2e_lib import check, log, poll  # noqa: E402

TRAINERS = {1: "E4:5F:01:AA:30:01", 2: "E4:5F:01:AA:30:02", 3: "E4:5F:01:AA:30:03"}
# Each trainer's rider pedals at this when the trainer holds no target; rider 3's is far under every target.
RIDER_WATTS = {1: 150, 2: 150, 3: 100}
LAG = 1.0  # s the trainers take to hold a new target
FTP = 250
WORKOUT = """<workout_file><name>ERG proba</name><workout>
  <SteadyState Duration="14" Power="0.8"/>
  <SteadyState Duration="8" Power="1.2"/>
  <Ramp Duration="12" PowerLow="0.6" PowerHigh="1.0"/>
  <FreeRide Duration="5"/>
  <SteadyState Duration="5" Power="0.8"/>
</workout></workout_file>
"""
SECONDS = 44
STEP_STARTS = [0, 14, 22, 34, 39]
FIRST, SECOND, CUT = 200, 300, 50
IGNORED = "did not hold its power targets"
CELL_W, CELL_H = 7, 13
# The note under each rider's workout line: three text lines into the window from its status line, beside it.
NOTE_X = 130 + 94 * CELL_W
NOTE_Y = {1: 384 + 3 * CELL_H, 2: 3 * CELL_H, 3: 755 - 3 * CELL_H}
# "trenazer nie trzyma mocy" has letters in cells 22 and 23, where a step's compliance ("krok 2: 100% w normie")
# has none.
NOTE_TAIL = (22, 24)


def note_tail(image, rider):
    """Pixels in the rider's colour in the note's tail cells."""
    return image.count(NOTE_X + NOTE_TAIL[0] * CELL_W, NOTE_Y[rider], NOTE_X + NOTE_TAIL[1] * CELL_W,
                       NOTE_Y[rider] + CELL_H, e2e.near(e2e.RIDER_COLOURS[rider]))


def kept(data):
    path = os.path.join(data, "korbalin", "history.sqlite")
    check(os.path.exists(path), "no history kept at %s" % path)
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        race = db.execute("SELECT id, ended, workout_name FROM races").fetchall()
        check(len(race) == 1, "%d races kept, not one" % len(race))
        race_id = race[0][0]
        steps = db.execute("SELECT seq, start_s, duration_s, free_ride FROM workout_steps WHERE race_id = ? "
                           "ORDER BY seq", (race_id,)).fetchall()
        samples = db.execute("SELECT s.time_s, s.power_w, t.target_w, t.trainer_target_w FROM samples s "
                             "LEFT JOIN sample_targets t USING (race_id, rider, seq) WHERE s.race_id = ? "
                             "AND s.rider = 1 ORDER BY s.seq", (race_id,)).fetchall()
        riders = db.execute("SELECT number, time_s FROM riders WHERE race_id = ? ORDER BY number",
                            (race_id,)).fetchall()
        return race[0][1:], steps, samples, riders
    finally:
        db.close()


def first_time(samples, column, value):
    return next((s[0] for s in samples if s[column] == value), None)


def test(exe, source_dir):
    with bm.MockBluez() as mock, tempfile.TemporaryDirectory(prefix="korbalin-e2e-erg-") as folder:
        mock.add_adapter()
        trainers = {r: mock.add_sensor(a, "Erg Trainer %d" % r, [bm.FITNESS_MACHINE]) for r, a in TRAINERS.items()}
        trainers[3].ignore_targets(True)
        for r, trainer in trainers.items():
            trainer.set_target_lag(LAG)
            trainer.ride(RIDER_WATTS[r])
        workout = os.path.join(folder, "erg.zwo")
        with open(workout, "w") as f:
            f.write(WORKOUT)
        data = os.path.join(folder, "data")
        args = ["--workout", workout, "--ftp", "1=%d" % FTP, "--ftp", "2=%d" % FTP, "--ftp", "3=%d" % FTP]
        for r, address in TRAINERS.items():
            args += ["--sensor", "%d=%s" % (r, address)]
        with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(20000)}, "sensor-workout", args,
                      env={"DBUS_SYSTEM_BUS_ADDRESS": mock.address, "XDG_DATA_HOME": data}) as game:
            check(poll(lambda: all("rider %d (%s): ready" % (r, a) in game.stderr() for r, a in TRAINERS.items()), 15),
                  "the trainers did not get ready:\n" + game.stderr())
            # Taken before the last Enter goes out: the race's clock starts later and runs at most as fast as the
            # wall clock.
            entered = time.monotonic()
            game.answer("", "", "", "")
            e2e.wait_race_screen(game, 15)
            two = trainers[2]
            # Rider 2 stalls well inside the first step, once its trainer holds that step's target.
            check(poll(lambda: two.targets()[-1:] == [FIRST], 15), "rider 2's trainer got no first target: %r"
                  % two.targets())
            time.sleep(2)
            two.set_cadence(30)
            check(poll(lambda: CUT in two.targets(), 10), "rider 2 at 30 rpm kept its target: %r" % two.targets())
            time.sleep(1.5)
            check(two.targets()[-1] == CUT, "the cut ended while the cadence stayed at 30 rpm: %r" % two.targets())
            two.set_cadence(90)
            check(poll(lambda: two.targets()[two.targets().index(CUT):].count(FIRST) > 0, 10),
                  "rider 2 back at 90 rpm did not get its target back: %r" % two.targets())
            # The note on rider 3's trainer, looked for until the ride ends; never under riders 1 and 2.
            noted_at = None
            others = 0
            while game.running() and len(game.results()) < 3 and time.monotonic() - entered < 80:
                shot = game.screenshot()
                if noted_at is None and note_tail(shot, 3) >= 8:
                    noted_at = time.monotonic() - entered
                others = max(others, note_tail(shot, 1), note_tail(shot, 2))
                time.sleep(0.3)
            log("rider 3's note seen %s s after the route's Enter" % noted_at)
            check(noted_at is not None, "no note on screen that rider 3's trainer ignores its targets")
            check(noted_at >= 30, "the note came %.1f s after the route's Enter, before 30 s of race" % noted_at)
            check(others == 0, "a note as long as the ignored targets' under rider 1 or 2")
            results = game.wait_results(3, 60)
            log("\n".join(r["line"] for r in results))
            stderr = game.stderr()
            game.keys("Escape")
            check(game.wait_exit(10) == 0, "exit status not 0")

        for r in results:
            check(r["T"] == SECONDS, "rider %d's time is %d s, not the workout's %d s" % (r["rider"], r["T"], SECONDS))
        targets = {r: trainer.targets() for r, trainer in trainers.items()}
        for r, held in targets.items():
            log("rider %d's trainer held the targets %s" % (r, held))

        # Rider 1: each step's target in order, the ramp climbing between its ends, the gradient for the free ride.
        one = trainers[1]
        ops = [(t, data[0], data) for t, data in one.writes()]
        ramp = [w for w in targets[1] if 150 <= w <= 250 and w not in (FIRST,)]
        check(targets[1][:2] == [FIRST, SECOND], "rider 1's trainer began with %r" % targets[1][:3])
        check(len(ramp) >= 5 and ramp == sorted(ramp) and ramp[-1] >= 230,
              "the ramp's targets %r do not climb from 150 W to 250 W" % ramp)
        check(targets[1][-1] == FIRST, "the last step's target is not rider 1's last: %r" % targets[1])
        ramp_times = [t for t, op, data in ops if op == 0x05 and int.from_bytes(bytes(data[1:3]), "little") in ramp]
        gaps = [b - a for a, b in zip(ramp_times, ramp_times[1:])]
        # The writes are timed as they arrive; the race may run late, never ahead of the wall clock.
        check(min(gaps) >= 0.5, "ramp targets %.2f s apart, one a second asked" % min(gaps))
        last_ramp = max(i for i, (t, op, _) in enumerate(ops) if op == 0x05 and t == ramp_times[-1])
        check(any(op == 0x11 for _, op, _ in ops[last_ramp:]), "no gradient for the free ride after the ramp: %r"
              % [op for _, op, _ in ops])

        # The kept race: the workout's name, its steps, the end at the workout's end and the targets of each second.
        (ended, name), steps, samples, riders = kept(data)
        check(name == "ERG proba" and ended == "finish", "kept as %r, ended %r" % (name, ended))
        check([s[1] for s in steps] == STEP_STARTS and [s[3] for s in steps] == [0, 0, 0, 1, 0],
              "the kept steps are %r" % steps)
        check(all(abs(t - SECONDS) < 1 for _, t in riders), "the kept times are %r" % riders)
        step_at = first_time(samples, 2, SECOND)
        asked_at = first_time(samples, 3, SECOND)
        held_at = first_time(samples, 1, SECOND)
        log("second step: its target from %s s, the trainer's from %s s, the power from %s s"
            % (step_at, asked_at, held_at))
        check(step_at is not None and abs(step_at - STEP_STARTS[1]) <= 1, "the second step began at %s s" % step_at)
        check(asked_at is not None and 1 <= step_at - asked_at <= 3,
              "the second step's target went to the trainer at %s s, not about 2 s before %s s" % (asked_at, step_at))
        check(held_at is not None and held_at > asked_at, "the trainer's power was %d W before it was asked"
              % SECOND)
        free = [s for s in samples if STEP_STARTS[3] + 1 <= s[0] <= STEP_STARTS[4] - 3]
        check(free and all((s[2] is None or s[2] < 0) and (s[3] is None or s[3] < 0) for s in free), "targets kept in the free ride: %r" % free)
        check(any(s[1] == RIDER_WATTS[1] for s in free), "rider 1's own power never came back in the free ride")

        # Rider 2: cut to a quarter of the first step's target and back; rider 3: told it ignores the targets.
        cut = targets[2].index(CUT)
        check(targets[2][cut - 1] == FIRST and FIRST in targets[2][cut:], "rider 2's targets went %r" % targets[2])
        check("rider 3's trainer " + IGNORED in stderr, "no word of rider 3's trainer ignoring targets:\n" + stderr)
        check(IGNORED not in stderr.replace("rider 3's trainer " + IGNORED, ""),
              "a trainer that holds its targets was said to ignore them:\n" + stderr)


if __name__ == "__main__":
    e2e.main(test, 110)
