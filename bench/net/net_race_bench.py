#!/usr/bin/env python3
"""Benchmark of a race over the network on 127.0.0.1, each machine a game in
its own window on its own Xvfb: a host (riders 1 and 3 at constant power)
and a joiner (rider 2 on a mock power meter at 250 W) behind the tests' UDP
relay, 50 ms each way (a 100 ms round trip) with 5 % of the datagrams lost
each way, at --pace 1.

Prints the race's wall time from the race screen's first sight to the
results against its simulated time T / pace, and each machine's CPU share
over that time (user and system time of the game's process). Goals: within
5 % of T / pace, under 30 % of a core. Exit status 1 when a goal is missed.

usage: net_race_bench.py KORBALIN SOURCE_DIR
"""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "sensors"))

import bluez_mock as bm  # noqa: E402
import e2e_lib as e2e  # noqa: E402
import net_lib as net  # noqa: E402
from e2e_lib import check, log  # noqa: E402

FINISH = 600
PACE = 1
METER = "C8:3A:35:0F:9E:01"
WALL_GOAL = 0.05  # of T / pace
CPU_GOAL = 0.30  # of a core


def cpu_seconds(pid):
    """User and system time the process has used, s."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test(exe, source_dir):
    port = net.free_udp_port()
    with bm.MockBluez() as mock:
        mock.add_adapter()
        meter = mock.add_sensor(METER, "Meter", [bm.CYCLING_POWER])
        route = {"TRASA4.CSV": e2e.rolling_route(FINISH)}
        with e2e.Game(exe, route, "host", net.host_args(port, PACE)) as host, \
                net.Relay(port, 0.05, 0.05, drop=0.05, seed=3) as relay, \
                e2e.Game(exe, {}, "joiner", net.join_args(relay.port, 2, "--sensor", "2=" + METER),
                         env={"DBUS_SYSTEM_BUS_ADDRESS": mock.address}) as joiner:
            net.wait_joined(host, 2)
            host.answer("", "", "", "")
            e2e.wait_race_screen(host, 30)
            seen = time.monotonic()
            cpu = {g.name: cpu_seconds(g.proc.pid) for g in (host, joiner)}
            net.notify_until([(meter, 250)], lambda: len(host.results()) >= 3 and len(joiner.results()) >= 3, 150, 0.05)
            ended = time.monotonic()
            check(len(host.results()) >= 3 and len(joiner.results()) >= 3, "no results on both machines")
            wall = ended - seen
            share = {g.name: (cpu_seconds(g.proc.pid) - cpu[g.name]) / wall for g in (host, joiner)}
            check([r["line"] for r in host.results()] == [r["line"] for r in joiner.results()],
                  "the machines' results differ")
            simulated = max(r["T"] for r in host.results())
            expected = simulated / PACE
            log("\n".join(r["line"] for r in host.results()))
            log("relay: %r" % relay.counts)
            log("wall time %.2f s for T / pace = %d s: %+.1f %% (goal within %.0f %%)"
                % (wall, expected, 100 * (wall / expected - 1), 100 * WALL_GOAL))
            for name, value in share.items():
                log("%s: %.1f %% of a core (goal under %.0f %%)" % (name, 100 * value, 100 * CPU_GOAL))
            check(abs(wall / expected - 1) <= WALL_GOAL, "the race's wall time is off T / pace")
            check(all(value < CPU_GOAL for value in share.values()), "a machine took too much of a core")
            for game in (joiner, host):
                game.keys("Escape")


if __name__ == "__main__":
    e2e.main(test, 200)
