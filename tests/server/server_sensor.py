#!/usr/bin/env python3
"""A race through korbalin-server of two machines without a window, against a mock BlueZ: machine 1's rider rides on
a smart trainer (--sensor 1=ADDRESS), machine 2's at constant power. Machine 1 connects the trainer before it opens
the race, with the progress on the error stream; in the race the trainer's watts are its rider's power on both
machines, the trainer gets the gradient under its rider as it climbs, and a flat road after the race. A machine
whose device is not there ends with status 1 and says so, without opening a race.

usage: server_sensor.py KORBALIN KORBALIN-SERVER

Nothing is timed: the bounds only stop a hang.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sensors"))

import bluez_mock as bm  # noqa: E402
from server_race import LOOPBACK, RESULT_RE, ROUTE, Failure, check, poll, read  # noqa: E402

TRAINER = "E4:5F:01:AA:20:02"
MISSING = "E4:5F:01:AA:20:09"
TRAINER_WATTS = 260
JOINER_WATTS = 180


def simulation_grades(writes):
    return [int.from_bytes(bytes(data[3:5]), "little", signed=True) / 100 for _, data in writes]


def main(korbalin, server_exe):
    work = tempfile.mkdtemp(prefix="korbalin-server-sensor-")
    with open(os.path.join(work, "TRASA9.CSV"), "w") as f:
        f.write(ROUTE)
    server_log = os.path.join(work, "server.err")
    procs = []
    with bm.MockBluez() as mock:
        mock.add_adapter()
        trainer = mock.add_sensor(TRAINER, "Smart Trainer", [bm.FITNESS_MACHINE])
        server = subprocess.Popen([server_exe, "--listen", LOOPBACK, "--port", "0", "--no-history"], cwd=work,
                                  stdout=subprocess.DEVNULL, stderr=open(server_log, "w"))
        try:
            check(poll(lambda: "listening on UDP port" in read(server_log), 20), "the server did not start")
            port = int(re.search(r"listening on UDP port (\d+)", read(server_log)).group(1))
            address = "%s:%d" % (LOOPBACK, port)
            base = [korbalin, "--no-config", "--server", address, "--no-window"]
            env = mock.env()

            # A device that is not there: status 1, the reason, and no race opened.
            missing = subprocess.run(base + ["--open", "pusty", "--route", "9", "--sensor", "1=" + MISSING],
                                     cwd=work, env=env, capture_output=True, text=True, timeout=60)
            check(missing.returncode == 1 and MISSING in missing.stderr and "not ready" in missing.stderr,
                  "a missing device: status %d\n%s" % (missing.returncode, missing.stderr))
            check("pusty" not in read(server_log), "a race was opened without its device:\n" + read(server_log))

            runs = [base + ["--open", "wyscig", "--route", "9", "--pace", "4", "--start-riders", "2", "--sensor",
                            "1=" + TRAINER.lower()],
                    base + ["--race", "wyscig", "--power", str(JOINER_WATTS)]]
            for i, args in enumerate(runs):
                out = os.path.join(work, "m%d.out" % i)
                err = os.path.join(work, "m%d.err" % i)
                procs.append((subprocess.Popen(args, cwd=work, env=env, stdout=open(out, "w"),
                                               stderr=open(err, "w")), out, err))
                if i == 0:
                    check(poll(lambda: "rider 1 (%s): ready" % TRAINER in read(err), 20),
                          "the trainer did not get ready:\n" + read(err))
                    check(poll(lambda: "open for joining" in read(server_log), 20),
                          "the race was not opened:\n%s\n%s" % (read(server_log), read(err)))
            deadline = time.monotonic() + 120
            while any(p.poll() is None for p, _, _ in procs):
                check(time.monotonic() < deadline, "the machines did not end:\n" + read(procs[0][2]))
                trainer.notify(bm.INDOOR_BIKE_DATA, bm.indoor_bike(TRAINER_WATTS))
                time.sleep(0.1)
            first = None
            for n, (proc, out, err) in enumerate(procs):
                check(proc.returncode == 0, "machine %d ended with status %d:\n%s" % (n + 1, proc.returncode, read(err)))
                lines = [line for line in read(out).splitlines() if RESULT_RE.match(line)]
                check(len(lines) == 2, "machine %d wrote %d results lines:\n%s" % (n + 1, len(lines), read(out)))
                first = first or lines
                check(lines == first, "the machines' results differ:\n%s\n--\n%s" % (lines, first))
            print("\n".join(first))
            powers = [int(RESULT_RE.match(line).group(7)) for line in first]
            check(powers == [TRAINER_WATTS, JOINER_WATTS], "the riders rode at %r W, not the trainer's %d W and %d W"
                  % (powers, TRAINER_WATTS, JOINER_WATTS))
            check(poll(lambda: simulation_grades(bm.split_writes(trainer.writes())[1])[-1:] == [0], 10),
                  "no flat road after the race")
            before, simulation = bm.split_writes(trainer.writes())
            grades = simulation_grades(simulation)
            print("gradients written: %s" % " ".join("%g" % g for g in grades))
            check(before == [0x00, 0x07], "the trainer's first writes %r are not request control and start" % before)
            check(max(grades) >= 4, "the climb is not in the gradients written: %r" % grades)
            check(poll(lambda: not trainer.connected(), 10), "the trainer stays connected after the end")
            server.send_signal(signal.SIGTERM)
            check(server.wait(timeout=20) == 0, "the server did not end cleanly")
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
        main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    except (Failure, bm.MockFailure) as failure:
        print("FAIL: %s" % failure, flush=True)
        sys.exit(1)
