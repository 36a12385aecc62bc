#!/usr/bin/env python3
"""A race over the network that machines try to spoil, on 127.0.0.1.

Before the race the host (with the code "rower") refuses another program
version (a hello from the test's own machine, net_hello), a wrong code, a
slot already taken and a fourth machine, each with one line naming why on
both sides. In the race random datagrams hit the host's port; the joiner of
rider 3 is killed (SIGKILL): the host holds the race for it, says so, drops
it after 10 s, and the host and the other joiner (rider 2 on a mock power
meter) finish with the same results lines, rider 3 standing short of the
finish.
Then Esc on a host ends the race on both machines, with the same results
lines; and a joiner whose host is killed says ROZLACZONO and ends.

usage: net_faults.py KORBALIN SOURCE_DIR NET_HELLO
"""

import os
import random
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sensors"))

import bluez_mock as bm  # noqa: E402
import e2e_lib as e2e  # noqa: E402
import net_lib as net  # noqa: E402
from e2e_lib import check, log, poll  # noqa: E402

FINISH = 600
PACE = 20
METER = "C8:3A:35:0F:9E:01"


def refused(exe, port, ride, code, why, host):
    args = net.join_args(port, ride, *(["--code", code] if code else []))
    with e2e.Game(exe, {}, "refused-%d" % ride, args) as game:
        check(poll(lambda: "the host refused this machine: " + why in game.stderr(), 20),
              "the joiner does not say it was refused (%s):\n%s" % (why, game.stderr()))
        check(poll(lambda: host.stderr().count("refused a machine: " + why) >= 1, 5),
              "the host does not say it refused one (%s):\n%s" % (why, host.stderr()))
        game.keys("Escape")
        check(game.wait_exit(10) == 1, "a refused joiner's exit status is not 1")


def hello(driver, port, version, code, host, why):
    """The test's own machine says hello with the version; it and the host name the refusal."""
    answer = subprocess.run([driver, net.LOOPBACK, str(port), "2", version, *([code] if code else [])],
                            capture_output=True, text=True, timeout=20)
    check(answer.stdout == "refused: %s\n" % why, "net_hello %s: %r %r" % (version, answer.stdout, answer.stderr))
    check(answer.returncode == 1, "net_hello's exit status is not 1")
    check(poll(lambda: host.stderr().count("refused a machine: " + why) >= 1, 5),
          "the host does not say it refused one (%s):\n%s" % (why, host.stderr()))


def other_versions(exe):
    """This program's version and another that fits the hello's 15 characters."""
    own = subprocess.run([exe, "--version"], capture_output=True, text=True, timeout=10).stdout.split()[-1]
    return own, ("x" + own)[:15]


def garbage(port, count):
    rng = random.Random(5)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for _ in range(count):
            s.sendto(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 600))), (net.LOOPBACK, port))


def test(exe, source_dir, driver):
    own, other = other_versions(exe)
    port = net.free_udp_port()
    with bm.MockBluez() as mock:
        mock.add_adapter()
        meter = mock.add_sensor(METER, "Meter", [bm.CYCLING_POWER])
        route = {"TRASA4.CSV": e2e.rolling_route(FINISH)}
        with e2e.Game(exe, route, "host", net.host_args(port, PACE, "--code", "rower")) as host:
            hello(driver, port, other, "rower", host, "another program version")
            # The same hello with this program's version passes the version and meets the code.
            hello(driver, port, own, "rowerek", host, "wrong code")
            refused(exe, port, 2, "rowerek", "wrong code", host)
            refused(exe, port, 2, None, "wrong code", host)
            with e2e.Game(exe, {}, "rider2", net.join_args(port, 2, "--code", "rower", "--sensor", "2=" + METER),
                          env={"DBUS_SYSTEM_BUS_ADDRESS": mock.address}) as two:
                net.wait_joined(host, 2)
                refused(exe, port, 2, "rower", "the slot is taken", host)
                with e2e.Game(exe, {}, "rider3", net.join_args(port, 3, "--code", "rower")) as three:
                    net.wait_joined(host, 3)
                    refused(exe, port, 1, "rower", "the race is full", host)
                    host.answer("", "", "", "")

                    def notify():
                        meter.notify(bm.CYCLING_POWER_MEASUREMENT, bm.crank_power(250, 1, 1024))

                    e2e.wait_race_screen(host, 20)
                    notify()
                    garbage(port, 300)
                    time.sleep(0.5)
                    check(three.running() and host.running(), "a machine stopped after the garbage")
                    three.proc.send_signal(signal.SIGKILL)
                    killed = time.monotonic()
                    while time.monotonic() - killed < 30 and len(host.results()) < 3:
                        notify()
                        garbage(port, 5)
                        time.sleep(0.1)
                    check(poll(lambda: len(host.results()) >= 3 and len(two.results()) >= 3, 40, 0.1),
                          "no results after the drop:\n%s\n%s" % (host.stderr(), two.stderr()))
                    waited = time.monotonic() - killed
                    check("rider 3's machine left the race" in host.stderr(), "the host does not name the drop")
                    lines = [r["line"] for r in host.results()]
                    log("host:\n%s\n(%.1f s after the kill)" % ("\n".join(lines), waited))
                    check(lines == [r["line"] for r in two.results()], "the two machines' results differ:\n%s"
                          % "\n".join(r["line"] for r in two.results()))
                    check(host.results()[2]["S"] < FINISH, "rider 3 did not stand")
                    check(waited >= 9, "the race went on before 10 s of silence: %.1f s" % waited)
                    for game in (two, host):
                        game.keys("Escape")
                        check(game.wait_exit(10) == 0, "%s: exit status not 0" % game.name)
    host_ends_and_host_dies(exe)


def host_ends_and_host_dies(exe):
    route = {"TRASA4.CSV": e2e.rolling_route(FINISH)}
    port = net.free_udp_port()
    with e2e.Game(exe, route, "esc-host", net.host_args(port, 1)) as host, \
            e2e.Game(exe, {}, "esc-joiner", net.join_args(port, 2)) as j:
        net.wait_joined(host, 2)
        host.answer("", "", "", "")
        e2e.wait_race_screen(host, 20)
        time.sleep(1)
        host.keys("Escape")
        check(poll(lambda: len(host.results()) >= 3 and len(j.results()) >= 3, 15),
              "Esc on the host did not end the race on both:\n%s\n%s" % (host.stderr(), j.stderr()))
        check([r["line"] for r in host.results()] == [r["line"] for r in j.results()],
              "the results after the host's Esc differ")
        check(host.results()[0]["S"] < FINISH, "the race was not cut short")
    port = net.free_udp_port()
    with e2e.Game(exe, route, "dying-host", net.host_args(port, 1)) as host, \
            e2e.Game(exe, {}, "orphan", net.join_args(port, 2)) as j:
        net.wait_joined(host, 2)
        host.answer("", "", "", "")
        e2e.wait_race_screen(j, 20)
        host.proc.send_signal(signal.SIGKILL)
        check(poll(lambda: "the host is gone" in j.stderr(), 20), "the joiner never noticed:\n" + j.stderr())
        j.keys("Escape")
        check(j.wait_exit(10) == 1, "the joiner's exit status is not 1")
        check(j.results() == [], "a joiner that lost its host wrote results")


if __name__ == "__main__":
    e2e.main(test, 110)
