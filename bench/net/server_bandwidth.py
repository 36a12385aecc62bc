#!/usr/bin/env python3
"""A benchmark, not a test: the bandwidth of races through korbalin-server on 127.0.0.1 at real time (pace 1) with
3, 8, 24 and 100 machines without a window (tests/server/server_race.py's race), as ENet counts its bytes (IP and
UDP headers left out): each way per machine (machine 1's, the opening one), and the server's per rider.

usage: server_bandwidth.py KORBALIN KORBALIN-SERVER SOURCE_DIR [MACHINES...]
"""

import re
import subprocess
import sys


def main(korbalin, server, source, counts):
    script = source + "/tests/server/server_race.py"
    print("%8s %14s %14s %16s %16s %10s" % ("machines", "up kB/s", "down kB/s", "server out/rider",
                                             "server in/rider", "server CPU"))
    for n in counts:
        done = subprocess.run([sys.executable, script, korbalin, server, str(n), "1"], capture_output=True, text=True,
                              timeout=900)
        if done.returncode != 0:
            print(done.stdout[-3000:], done.stderr[-3000:])
            return 1
        machine = re.search(r"machine 1: korbalin: (\d+) bytes sent, (\d+) received in ([\d.]+) s", done.stdout)
        ending = re.search(r"([\d.]+) s up, ([\d.]+) s of CPU, (\d+) bytes sent, (\d+) received", done.stdout)
        seconds = float(machine.group(3))
        up = int(machine.group(1)) / seconds / 1000
        down = int(machine.group(2)) / seconds / 1000
        server_seconds = float(ending.group(1))
        out_rider = int(ending.group(3)) / server_seconds / 1000 / n
        in_rider = int(ending.group(4)) / server_seconds / 1000 / n
        cpu = float(ending.group(2)) / server_seconds * 100
        print("%8d %14.2f %14.2f %13.2f kB/s %13.2f kB/s %9.1f %%" % (n, up, down, out_rider, in_rider, cpu),
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], [int(a) for a in sys.argv[4:]] or [3, 8, 24, 100]))
