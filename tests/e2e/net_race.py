#!/usr/bin/env python3
"""Races over the network on 127.0.0.1, each machine a game in its own
window on its own X server.

Two machines: the host's riders 1 and 3 ride at their constant start
powers, the joiner rides rider 2 on a (mock) power meter at 250 W, rider
2's start power, so that every tick's powers are those of a race on one
machine with three constant riders: both machines write that race's results
lines, byte for byte. Then three machines, the joiners on rider 2 at 260 W
and rider 3 at 190 W, each through a relay that delays, drops, duplicates,
reorders, corrupts and truncates datagrams and goes silent for seconds, as
wifi does: the same results lines on every machine. Mid-race the joiner
of rider 3 stops for 4 s, as a machine too busy to run (SIGSTOP, then
SIGCONT): it is waited for, never dropped, and the race goes on.

usage: net_race.py KORBALIN SOURCE_DIR two|three
"""

import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sensors"))

import bluez_mock as bm  # noqa: E402
import e2e_lib as e2e  # noqa: E402
import net_lib as net  # noqa: E402
from e2e_lib import check, log, poll  # noqa: E402

FINISH = 600
RELAYED_FINISH = 200
PACE = 40
RELAYED_PACE = 1
# Well short of the 10 s after which a machine not heard from is dropped.
STALL_SECONDS = 4
# The relayed race lasts about 50 s at its pace; a last resort against a hang.
RELAYED_RACE_BOUND = 120
METER_A = "C8:3A:35:0F:9E:01"
METER_B = "C8:3A:35:0F:9E:02"


def routes(finish=FINISH):
    return {"TRASA4.CSV": e2e.rolling_route(finish)}


def lines(game):
    return [r["line"] for r in game.results()]


def single_machine_results(exe):
    with e2e.Game(exe, routes(), "alone", ["--pace", str(PACE)]) as game:
        game.answer("", "", "", "")
        results = game.wait_results(3, 40)
        game.keys("Escape")
        game.wait_exit(5)
        return [r["line"] for r in results]


def joiner(exe, port, ride, address, mock, label, more=()):
    return e2e.Game(exe, {}, label, net.join_args(port, ride, "--sensor", "%d=%s" % (ride, address), *more),
                    env={"DBUS_SYSTEM_BUS_ADDRESS": mock.address})


def two_machines(exe, mock, meter_a, alone):
    port = net.free_udp_port()
    with e2e.Game(exe, routes(), "host2", net.host_args(port, PACE)) as host:
        with joiner(exe, port, 2, METER_A, mock, "joiner2") as j:
            net.wait_joined(host, 2, j)
            host.answer("", "", "", "")
            net.notify_until([(meter_a, 250)], lambda: len(host.results()) >= 3 and len(j.results()) >= 3, 60)
            check(len(host.results()) >= 3 and len(j.results()) >= 3, "no results on both machines")
            log("host:\n" + "\n".join(lines(host)) + "\njoiner:\n" + "\n".join(lines(j)))
            check(lines(host) == lines(j), "the machines' results differ")
            check(lines(host) == alone, "the race differs from the same race on one machine:\n%s" % "\n".join(alone))
            for game in (j, host):
                game.keys("Escape")
                check(game.wait_exit(10) == 0, "%s: exit status not 0" % game.name)


def three_machines(exe, mock, meter_a, meter_b):
    port = net.free_udp_port()
    # Round trips of 50 to 200 ms and seconds of silence: the race is held to
    # what the links allow.
    with e2e.Game(exe, routes(RELAYED_FINISH), "host3", net.host_args(port, RELAYED_PACE)) as host, \
            net.Relay(port, 0.025, 0.1, drop=0.05, duplicate=0.05, seed=1, **net.WIFI) as relay, \
            net.Relay(port, 0.025, 0.1, drop=0.2, duplicate=0.05, seed=2, **net.WIFI) as lossy:
        with joiner(exe, relay.port, 2, METER_A, mock, "joinerA") as a, \
                joiner(exe, lossy.port, 3, METER_B, mock, "joinerB") as b:
            check(poll(lambda: host.stderr().count("a machine joined") == 2, 20),
                  "the host did not welcome both:\n" + host.stderr())
            host.answer("", "", "", "")
            games = (host, a, b)
            meters = [(meter_a, 260), (meter_b, 190)]
            net.notify_until(meters, lambda: e2e.shows_race_screen(host.screenshot()), 20)
            check(e2e.shows_race_screen(host.screenshot()), "the host's race screen did not appear")
            net.notify_until(meters, lambda: False, 3)
            check(not any(g.results() for g in games), "the race ended before the stall")
            b.proc.send_signal(signal.SIGSTOP)
            try:
                # Its power meter is not heard meanwhile either.
                net.notify_until(meters[:1], lambda: False, STALL_SECONDS)
            finally:
                b.proc.send_signal(signal.SIGCONT)
            net.notify_until(meters, lambda: all(len(g.results()) >= 3 for g in games), RELAYED_RACE_BOUND)
            check("left the race" not in host.stderr(), "a machine that was only busy was dropped:\n" + host.stderr())
            for game in games:
                check(len(game.results()) >= 3, "%s wrote no results:\n%s" % (game.name, game.stderr()))
                log("%s:\n%s" % (game.name, "\n".join(lines(game))))
            check(lines(host) == lines(a) == lines(b), "the machines' results differ")
            check(host.results()[1]["P"] == 260 and host.results()[2]["P"] == 190, "the joiners' powers did not count")
            log("relays: %r %r" % (relay.counts, lossy.counts))
            check(relay.counts["dropped"] > 0 and lossy.counts["dropped"] > relay.counts["dropped"],
                  "the relays dropped too little")
            for counts in (relay.counts, lossy.counts):
                check(all(counts[kind] > 0 for kind in ("corrupted", "truncated", "silences")),
                      "a relay spoilt nothing or never went silent: %r" % counts)


def test(exe, source_dir, machines):
    alone = single_machine_results(exe) if machines == "two" else None
    with bm.MockBluez() as mock:
        mock.add_adapter()
        meter_a = mock.add_sensor(METER_A, "Meter A", [bm.CYCLING_POWER])
        meter_b = mock.add_sensor(METER_B, "Meter B", [bm.CYCLING_POWER])
        if machines == "two":
            two_machines(exe, mock, meter_a, alone)
        else:
            three_machines(exe, mock, meter_a, meter_b)


if __name__ == "__main__":
    e2e.main(test, 170)
