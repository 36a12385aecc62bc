#!/usr/bin/env python3
"""A race through korbalin-server on 127.0.0.1 of MACHINES machines without a window: one opens it on a short route
of its own and starts once every machine's rider is in, the others join with the code, each rider at its own power.
Every machine must end with status 0 and the very same results lines, one per rider in rider order; the server
must log the race's events and end cleanly on SIGTERM.

usage: server_race.py KORBALIN KORBALIN-SERVER MACHINES PACE [flood | bad-history]

The server keeps the race in a history file of the test's own: its rows must read back with every rider, its
machine and the figures of its results line. With flood, a stranger sends the server's port some 10,000 datagrams
of random bytes a second through the race: they must change nothing. With bad-history, the history file is no
database: the server must warn once and the race go on as ever.

Nothing is timed: the bounds only stop a hang. A machine starved long enough to be lost would stand, and its rider
would still be the same on every machine, so the checks of the riders' own figures allow for that.
"""

import os
import random
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

LOOPBACK = "127.0.0.1"
RESULT_RE = re.compile(r"^(\d+): V: +(-?[\d,]+) km/h +S: (-?\d+) m +T: (-?\d+) s +"
                       r"Vs: +(-?[\d,]+|[^ ]*) km/h +E: (-?\d+)J +P: +(-?\d+) W\s*$")
# A route of 600 m with a climb and a descent, as a route file in the working folder.
ROUTE = "".join("%d,%d\n" % (d, 100 + (min(d, 300) - 200) // 20 if 200 < d < 450 else 100 + (5 if d >= 450 else 0))
                for d in range(0, 601, 25))


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def poll(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() >= deadline:
            return False
        time.sleep(interval)
    return True


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


class Flood:
    """Random datagrams to the port, about `rate` a second, until stopped."""

    def __init__(self, port, rate=10000):
        self.port = port
        self.rate = rate
        self.sent = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        rng = random.Random(4741)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            while not self.stopping.is_set():
                for _ in range(self.rate // 100):
                    s.sendto(bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 64))), (LOOPBACK, self.port))
                    self.sent += 1
                time.sleep(0.01)

    def stop(self):
        self.stopping.set()
        self.thread.join()


def check_history(history, machines, pace, first):
    """The race's rows in the server's history against the results lines every machine wrote."""
    db = sqlite3.connect("file:%s?mode=ro" % history, uri=True)
    try:
        races = db.execute("SELECT id, name, route_text, route_sha256, pace, machines, start_utc FROM races").fetchall()
        check(len(races) == 1, "the history holds %d races, not 1" % len(races))
        race_id, name, route_text, sha, kept_pace, kept_machines, start = races[0]
        check(name == "wyscig" and kept_machines == machines and kept_pace == pace,
              "the race's row: %r" % (races[0],))
        import hashlib
        check(hashlib.sha256(route_text.encode()).hexdigest() == sha, "the route's hash is not its text's")
        check(route_text.count("\n") == ROUTE.count("\n"), "the route kept has not the route's points")
        check(abs(start - time.time()) < 3600, "the race's start %d is not about now" % start)
        riders = db.execute("SELECT number, machine, distance_m, time_s, energy_j, power_w, place FROM riders "
                            "WHERE race_id = ? ORDER BY number", (race_id,)).fetchall()
        check([r[0] for r in riders] == list(range(1, machines + 1)), "the riders kept: %r" % riders)
        check(sorted(r[6] for r in riders) == list(range(1, machines + 1)), "the places kept: %r" % riders)
        for (number, machine, distance, seconds, energy, power, _), line in zip(riders, first):
            m = RESULT_RE.match(line)
            check(1 <= machine <= machines, "rider %d's machine %d" % (number, machine))
            # The results line prints the figures rounded or cut; a metre, a second or a joule either way.
            for kept, shown, what in [(distance, int(m.group(3)), "S"), (seconds, int(m.group(4)), "T"),
                                      (energy, int(m.group(6)), "E"), (power, int(m.group(7)), "P")]:
                check(abs(kept - shown) <= 1, "rider %d's %s is %s in the history, %d on the line"
                      % (number, what, kept, shown))
        print("history: %d riders of race %r kept" % (len(riders), name))
    finally:
        db.close()


def main(korbalin, server_exe, machines, pace, flood=False, bad_history=False):
    work = tempfile.mkdtemp(prefix="korbalin-server-race-")
    with open(os.path.join(work, "TRASA9.CSV"), "w") as f:
        f.write(ROUTE)
    server_log = os.path.join(work, "server.err")
    history = os.path.join(work, "server.sqlite")
    if bad_history:
        with open(history, "wb") as f:
            f.write(b"no database, only words\n" * 100)
    procs = []
    server = subprocess.Popen([server_exe, "--listen", LOOPBACK, "--port", "0", "--history", history], cwd=work,
                              stdout=subprocess.DEVNULL, stderr=open(server_log, "w"))
    try:
        check(poll(lambda: "listening on UDP port" in read(server_log), 20), "the server did not start:\n" +
              read(server_log))
        port = int(re.search(r"listening on UDP port (\d+)", read(server_log)).group(1))
        address = "%s:%d" % (LOOPBACK, port)
        flooding = Flood(port) if flood else None
        powers = [150 + (i * 37) % 200 for i in range(machines)]
        for i in range(machines):
            # --no-config: whatever settings file the user has is not this race's.
            args = [korbalin, "--no-config", "--server", address, "--no-window", "--code", "kolarz", "--power",
                    str(powers[i])]
            if i == 0:
                args += ["--open", "wyscig", "--route", "9", "--pace", str(pace), "--start-riders", str(machines)]
            else:
                args += ["--race", "wyscig"]
            out = os.path.join(work, "m%d.out" % i)
            err = os.path.join(work, "m%d.err" % i)
            procs.append((subprocess.Popen(args, cwd=work, stdout=open(out, "w"), stderr=open(err, "w")), out, err))
            if i == 0:
                check(poll(lambda: "open for joining" in read(server_log), 20),
                      "the race was not opened:\n%s\n%s" % (read(server_log), read(err)))
        # Only against a hang: the race takes some 80 s of race time at the pace.
        bound = 120 + 120.0 / pace + machines
        deadline = time.monotonic() + bound
        for proc, out, err in procs:
            try:
                proc.wait(timeout=max(1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                raise Failure("a machine did not end within %.0f s:\n%s\nserver:\n%s" % (bound, read(err),
                                                                                        read(server_log)[-3000:]))
        if flooding:
            flooding.stop()
            print("flood: %d datagrams" % flooding.sent)
        first = None
        for n, (proc, out, err) in enumerate(procs):
            check(proc.returncode == 0, "machine %d ended with status %d:\n%s" % (n + 1, proc.returncode, read(err)))
            lines = [line for line in read(out).splitlines() if RESULT_RE.match(line)]
            check(len(lines) == machines and read(out).count("\n") == machines,
                  "machine %d wrote %d results lines:\n%s" % (n + 1, len(lines), read(out)))
            check([int(RESULT_RE.match(line).group(1)) for line in lines] == list(range(1, machines + 1)),
                  "machine %d's lines are not in rider order" % (n + 1))
            if first is None:
                first = lines
            check(lines == first, "machine %d's results differ from machine 1's:\n%s\n--\n%s"
                  % (n + 1, "\n".join(lines), "\n".join(first)))
        # Each machine's rider (the server numbers them in the order the machines got in) rode at its
        # machine's power, unless it stood.
        stood = 0
        for n, (proc, out, err) in enumerate(procs):
            said = re.search(r"the race starts: %d riders, this machine's from (\d+)" % machines, read(err))
            check(said, "machine %d did not say its rider:\n%s" % (n + 1, read(err)))
            rider = int(said.group(1))
            power = int(RESULT_RE.match(first[rider - 1]).group(7))
            if power == 0:
                stood += 1
            else:
                check(power == powers[n], "rider %d rode at %d W, its machine at %d W" % (rider, power, powers[n]))
        check(stood < machines, "every rider stood")
        print("\n".join(first[:10]))
        print("machine 1: " + read(procs[0][2]).splitlines()[-1])
        if stood:
            print("%d riders stood: their machines were starved beyond the lost rule" % stood)
        server.send_signal(signal.SIGTERM)
        check(server.wait(timeout=20) == 0, "the server did not end cleanly on SIGTERM:\n" + read(server_log))
        log = read(server_log)
        print(log[-2000:])
        for event in ["opened by machine 1", "open for joining", "machine %d joined" % machines,
                      "starts with %d riders on %d machines" % (machines, machines), "over after tick", "ending:"]:
            check(event in log, "the server's log lacks '%s':\n%s" % (event, log))
        check(log.count("\n") == len(log.splitlines()), "log lines")
        if bad_history:
            check(log.count("the races are not kept: " + history) == 1, "no one warning of the bad history:\n" + log)
        else:
            check("not kept" not in log, "the history was not kept:\n" + log)
            check_history(history, machines, pace, first)
    finally:
        for proc, _, _ in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if server.poll() is None:
            server.kill()
            server.wait()
    import shutil
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]),
             sys.argv[5:] == ["flood"], sys.argv[5:] == ["bad-history"])
    except Failure as failure:
        print("FAIL: %s" % failure, flush=True)
        sys.exit(1)
