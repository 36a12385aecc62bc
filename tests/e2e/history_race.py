#!/usr/bin/env python3
"""Races are kept in the history file, read here with Python's own SQLite.

1. A race to the finish on the default place ($XDG_DATA_HOME/korbalin/,
   the folder made): one race with the route file's SHA-256, each rider's
   T as the results line shows it and a sample every second and at the finish.
2. A race with one human rider, the window closed after the start: stored as
   such, and that rider's FIT file written by --fit-dir (the others' not).
3. Killed with SIGKILL in the middle of a race: the file stays sound and
   holds both races.
4. --no-history: a finished race makes no file and no folder.

usage: history_race.py KORBALIN SOURCE_DIR
"""

import hashlib
import os
import shutil
import signal
import sqlite3
import tempfile

import e2e_lib as e2e
from e2e_lib import check, log, poll

FINISH = 1000


def open_history(data):
    path = os.path.join(data, "korbalin", "history.sqlite")
    check(os.path.isfile(path), "no history file at %s" % path)
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    check(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "the history fails its integrity check")
    return db


def test(exe, source_dir):
    route = e2e.rolling_route(FINISH)
    data = tempfile.mkdtemp(prefix="korbalin-e2e-data-")
    try:
        env = {"XDG_DATA_HOME": data}
        with e2e.Game(exe, {"TRASA4.CSV": route}, "history", env=env) as game:
            game.answer("", "", "", "")
            results = game.wait_results(3, 45)
            game.keys("Escape")
            check(game.wait_exit(10) == 0, "exit status after Esc is not 0")
        db = open_history(data)
        races = db.execute("SELECT id, ended, route_name, route_sha256, route_length_m FROM races").fetchall()
        check(len(races) == 1, "one race expected, the history holds %s" % races)
        race_id, ended, name, sha, length = races[0]
        check((ended, name) == ("finish", "TRASA4.CSV"), "stored as %s on %s" % (ended, name))
        check(sha == hashlib.sha256(route.encode()).hexdigest(), "the route's SHA-256 is not its file's")
        check(length == FINISH, "end distance %s, not %d" % (length, FINISH))
        riders = db.execute("SELECT number, time_s, distance_m, energy_j, finished, kind FROM riders "
                            "WHERE race_id = ? ORDER BY number", (race_id,)).fetchall()
        for row, result in zip(riders, results):
            number, time_s, distance, energy, finished, kind = row
            check(int(time_s) == result["T"] and int(distance) == result["S"] and int(energy) == result["E"],
                  "rider %d stored as T %s S %s E %s, its results line: %s"
                  % (number, time_s, distance, energy, result["line"]))
            check(kind == "constant_power", "rider %d stored as %s" % (number, kind))
            samples = db.execute("SELECT COUNT(*), MAX(time_s) FROM samples WHERE race_id = ? AND rider = ?",
                                 (race_id, number)).fetchone()
            if finished:
                check(samples == (int(time_s) + 2, time_s), "rider %d: %s samples for T %s" % (number, samples, time_s))
        db.close()

        # One human rider (no joystick under Xvfb): the race runs until the window closes, in real time so
        # that --fit-dir writes its ride.
        with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(20000)}, "history-close",
                      args=["--fit-dir", "rides", "--pace", "1"], env=env) as game:
            os.mkdir(os.path.join(game.workdir, "rides"))
            game.answer("", "4", "1", "")
            e2e.wait_race_screen(game, 15)
            game.close_window()
            check(game.wait_exit(5) == 0, "exit status after closing is not 0")
            rides = os.listdir(os.path.join(game.workdir, "rides"))
            check(len(rides) == 1 and rides[0].endswith("_TRASA4_rider1.fit"), "ride files: %s" % rides)
            with open(os.path.join(game.workdir, "rides", rides[0]), "rb") as f:
                check(f.read(12)[8:12] == b".FIT", "not a FIT file")
        db = open_history(data)
        last = db.execute("SELECT ended FROM races ORDER BY id DESC").fetchone()
        check(last == ("window_closed",), "the closed race is stored as %s" % last)
        kinds = db.execute("SELECT kind FROM riders WHERE race_id = 2 ORDER BY number").fetchall()
        check([k for (k,) in kinds] == ["joystick", "constant_power", "constant_power"], "kinds %s" % kinds)
        db.close()

        # SIGKILL mid-race: nothing half written, nothing lost. Paced, the race
        # is still on at the kill however fast the machine.
        with e2e.Game(exe, {"TRASA4.CSV": e2e.rolling_route(20000)}, "history-kill", args=["--pace", "1"],
                      env=env) as game:
            game.answer("", "4", "", "")
            e2e.wait_race_screen(game, 15)
            game.proc.send_signal(signal.SIGKILL)
            game.wait_exit(5)
        db = open_history(data)
        check(db.execute("SELECT COUNT(*) FROM races").fetchone() == (2,), "races lost or added by the kill")
        db.close()

        # The game's own folder holds its $XDG_DATA_HOME (workdir/data): no folder there, no file made.
        with e2e.Game(exe, {"TRASA4.CSV": route}, "no-history", args=["--no-history"]) as game:
            game.answer("", "", "", "")
            game.wait_results(3, 45)
            game.keys("Escape")
            check(game.wait_exit(10) == 0, "exit status after Esc is not 0")
            check(sorted(os.listdir(game.workdir)) == ["TRASA4.CSV", "stderr.txt", "stdout.txt"],
                  "--no-history left %s" % os.listdir(game.workdir))
    finally:
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    e2e.main(test, 110)
