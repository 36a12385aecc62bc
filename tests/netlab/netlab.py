#!/usr/bin/env python3
"""Races through korbalin-server between machines made of network namespaces on this host, over links with real
delay, loss and a partition.

usage: netlab.py KORBALIN KORBALIN-SERVER test|bench [MACHINES]

The lab: one namespace per machine and one for the server, each with a veth pair whose other end is on one bridge
in a namespace of the lab's own, addresses in 10.47.41.0/24 and static neighbours. Delay: the machine's veth goes
on a bridge of its own with a tap, and wirefilter (through a vde_switch on that tap) carries its frames to a second
tap on the shared bridge, delayed both ways. Loss: nftables in the machine's namespace. A partition: a
bridge-family nftables table in the bridges' namespace. Every packet stays in these namespaces; everything made is
removed at the end, even on a failure.

test: (a) every machine at a 300 ms round trip with 20 ms jitter, (b) one machine at 30 % loss, (c) one machine
cut off for 15 s and healed. Each must end with the very same results lines on every machine and no machine
stalled: its results come within the race's length and a margin far below a stall (a machine that waited for a
lost one would be 10 s late). The pace kept is printed, never checked.
bench: the pace kept at 0, 50, 150 and 300 ms round trips and at 2, 10 and 30 % loss on one machine.

Exits 77 (skipped) when this machine cannot make namespaces or lacks vde_switch, wirefilter or nft.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
NET = "10.47.41."
SERVER_IP = NET + "1"
PORT = 4741
RESULT_RE = re.compile(r"^(\d+): V: +(-?[\d,]+) km/h +S: (-?\d+) m +T: (-?\d+) s +"
                       r"Vs: +(-?[\d,]+|[^ ]*) km/h +E: (-?\d+)J +P: +(-?\d+) W\s*$")
# A flat route of 220 m with a low bump: some 25 to 35 s at pace 1 for riders of 150 to 350 W.
ROUTE = "".join("%d,%d\n" % (d, 100 + (2 if 100 <= d <= 160 else 0)) for d in range(0, 221, 20))
TICK_SECONDS = 0.05  # the server's tick at pace 1
COUNTDOWN_SECONDS = 3  # from the server's start line to its tick 0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(*args, stdin=None):
    done = subprocess.run(args, input=stdin, capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure("%s: %s" % (" ".join(args), done.stderr.strip()))
    return done.stdout


def poll(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() >= deadline:
            return False
        time.sleep(interval)
    return True


class Lines:
    """A child's output read line by line, each line with the monotonic time it came."""

    def __init__(self, stream):
        self.lines = []
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for line in stream:
            self.lines.append((time.monotonic(), line.rstrip("\n")))

    def text(self):
        return "\n".join(line for _, line in self.lines)

    def first(self, pattern):
        for at, line in list(self.lines):
            found = re.search(pattern, line)
            if found:
                return at, found
        return None, None


class Lab:
    def __init__(self, machines):
        self.tag = "kl%d" % (os.getpid() % 100000)
        self.bridges = self.tag + "-br"
        self.work = tempfile.mkdtemp(prefix="korbalin-netlab-")
        self.namespaces = []
        self.procs = []
        self.delays = {}  # machine: its wirefilter
        self.own_bridges = set()  # machines whose veth has a bridge of its own, for a delay
        self.machines = machines

    def build(self):
        machines = self.machines
        self.ns(self.bridges)
        self.batch(self.bridges, "link add shared type bridge\nlink set shared up\n")
        # Host 0 is the server; hosts 1 to machines are the machines.
        for n in range(machines + 1):
            name = self.host_ns(n)
            self.ns(name)
            self.batch(self.bridges, "link add p%d type veth peer name eth0 netns %s\nlink set p%d master shared\n"
                       "link set p%d up\n" % (n, name, n, n))
            self.batch(name, "link set eth0 address %s\naddr add %s/24 dev eth0\nlink set eth0 up\n"
                       % (self.mac(n), self.ip(n)))
        # Static neighbours: no ARP to lose or to delay at the start.
        self.batch(self.host_ns(0), "".join("neigh replace %s lladdr %s dev eth0 nud permanent\n"
                                            % (self.ip(n), self.mac(n)) for n in range(1, machines + 1)))
        for n in range(1, machines + 1):
            self.batch(self.host_ns(n), "neigh replace %s lladdr %s dev eth0 nud permanent\n"
                       % (SERVER_IP, self.mac(0)))

    def ns(self, name):
        run("ip", "netns", "add", name)
        self.namespaces.append(name)
        run("ip", "-n", name, "link", "set", "lo", "up")

    def batch(self, ns, commands):
        run("ip", "-n", ns, "-batch", "-", stdin=commands)

    def host_ns(self, n):
        return "%s-%s" % (self.tag, "s" if n == 0 else "m%d" % n)

    @staticmethod
    def ip(n):
        return NET + str(1 if n == 0 else 10 + n)

    @staticmethod
    def mac(n):
        return "02:4b:4c:00:00:%02x" % n

    def spawn(self, ns, args, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(["ip", "netns", "exec", ns] + args, **kwargs)
        self.procs.append(proc)
        return proc

    def end(self, proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        self.procs.remove(proc)

    def delay(self, n, ms, jitter):
        """Delays machine n's link by ms +- jitter each way (a round trip of about 2 ms); 0 takes the delay off."""
        if n in self.delays:
            self.end(self.delays.pop(n))
        if ms == 0:
            if n in self.own_bridges:
                self.batch(self.bridges, "link set p%d master shared\n" % n)
            return
        if n not in self.own_bridges:
            self.own_bridges.add(n)
            self.batch(self.bridges, "tuntap add a{0} mode tap\ntuntap add b{0} mode tap\nlink add d{0} type bridge\n"
                       "link set p{0} master d{0}\nlink set a{0} master d{0}\nlink set b{0} master shared\n"
                       "link set a{0} up\nlink set b{0} up\nlink set d{0} up\n".format(n))
            sock = os.path.join(self.work, "vde%d" % n)
            log = open(os.path.join(self.work, "vde%d.log" % n), "w")
            # Its console reads standard input: a pipe held open for as long as it runs.
            self.spawn(self.bridges, ["vde_switch", "--hub", "--tap", "a%d" % n, "--sock", sock],
                       stdin=subprocess.PIPE, stdout=log, stderr=log)
            check(poll(lambda: os.path.exists(os.path.join(sock, "ctl")), 10), "vde_switch did not start")
        else:
            self.batch(self.bridges, "link set p{0} master d{0}\n".format(n))
        log = open(os.path.join(self.work, "wirefilter%d.log" % n), "a")
        self.delays[n] = self.spawn(self.bridges, ["wirefilter", "-v", "%s:tap://b%d" % (
            os.path.join(self.work, "vde%d" % n), n), "-d", "%d+%d" % (ms, jitter)], stdin=subprocess.PIPE,
            stdout=log, stderr=log)

    def loss(self, n, permille):
        """Drops permille of machine n's packets each way; 0 takes the loss off."""
        ns = self.host_ns(n)
        subprocess.run(["ip", "netns", "exec", ns, "nft", "delete", "table", "inet", "lab"], capture_output=True)
        if permille:
            run("ip", "netns", "exec", ns, "nft", "-f", "-", stdin=(
                "table inet lab {\n"
                " chain in { type filter hook input priority 0; numgen random mod 1000 < %d drop; }\n"
                " chain out { type filter hook output priority 0; numgen random mod 1000 < %d drop; }\n"
                "}\n" % (permille, permille)))

    def cut(self, n, cut):
        """Cuts machine n off, or heals it: its veth, on whichever bridge it is, carries nothing."""
        port = "p%d" % n
        if cut:
            run("ip", "netns", "exec", self.bridges, "nft", "-f", "-", stdin=(
                "table bridge cut {\n chain cutoff { type filter hook forward priority 0; "
                "iifname \"%s\" drop; oifname \"%s\" drop; }\n}\n" % (port, port)))
        else:
            run("ip", "netns", "exec", self.bridges, "nft", "delete", "table", "bridge", "cut")

    def round_trips(self):
        """The mean round trip (ms) of each machine to the server, by ping."""
        pings = {n: self.spawn(self.host_ns(n), ["ping", "-q", "-c", "5", "-i", "0.2", "-W", "2", SERVER_IP],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                 for n in range(1, self.machines + 1)}
        trips = {}
        for n, proc in pings.items():
            out, _ = proc.communicate(timeout=30)
            self.procs.remove(proc)
            found = re.search(r"= [\d.]+/([\d.]+)/", out)
            trips[n] = float(found.group(1)) if found else None
        return trips

    def close(self):
        for proc in list(self.procs):
            self.end(proc)
        for name in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "delete", name], capture_output=True)
        shutil.rmtree(self.work, ignore_errors=True)


def race(lab, name, during=None):
    """A race of every machine of the lab through the server; during(t0) runs once tick 0 is near, t0 the monotonic
    time of tick 0. Returns the server's lines, each machine's (process, stdout lines, stderr lines) and the
    race's figures."""
    machines = lab.machines
    with open(os.path.join(lab.work, "TRASA9.CSV"), "w") as f:
        f.write(ROUTE)
    server_proc = lab.spawn(lab.host_ns(0), [SERVER, "--listen", SERVER_IP, "--port", str(PORT)], cwd=lab.work,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    server = Lines(server_proc.stderr)
    ran = []
    try:
        check(poll(lambda: "listening on UDP port" in server.text(), 20), "the server did not start:\n" +
              server.text())
        powers = [150 + (i * 37) % 200 for i in range(machines)]
        for i in range(machines):
            args = [KORBALIN, "--no-config", "--server", "%s:%d" % (SERVER_IP, PORT), "--no-window", "--code",
                    "kolarz", "--power", str(powers[i])]
            args += (["--open", name, "--route", "9", "--pace", "1", "--start-riders", str(machines)] if i == 0
                     else ["--race", name])
            proc = lab.spawn(lab.host_ns(i + 1), args, cwd=lab.work, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
            ran.append((proc, Lines(proc.stdout), Lines(proc.stderr)))
            if i == 0:
                check(poll(lambda: "open for joining" in server.text(), 30),
                      "the race was not opened:\n%s\n%s" % (server.text(), ran[0][2].text()))
        # Only against a hang: the race is some 35 s at pace 1, the joins a few more.
        check(poll(lambda: server.first("starts with")[0] is not None, 50),
              "the race did not start:\n" + server.text())
        tick0 = server.first("starts with")[0] + COUNTDOWN_SECONDS
        if during:
            during(tick0)
        for proc, out, err in ran:
            try:
                proc.wait(timeout=max(1, tick0 + 90 - time.monotonic()))
            except subprocess.TimeoutExpired:
                raise Failure("a machine did not end:\n%s\nserver:\n%s" % (err.text(), server.text()[-3000:]))
            out.thread.join(5)
            err.thread.join(5)
        over_at, over = server.first(r"over after tick (\d+)")
        check(over, "the server did not end the race:\n" + server.text()[-3000:])
        length = (int(over.group(1)) + 1) * TICK_SECONDS
        first = None
        paces = []
        own = []
        for n, (proc, out, err) in enumerate(ran, 1):
            check(proc.returncode == 0, "machine %d ended with status %d:\n%s" % (n, proc.returncode, err.text()))
            lines = [line for _, line in out.lines if RESULT_RE.match(line)]
            check(len(lines) == machines, "machine %d wrote %d results lines:\n%s" % (n, len(lines), out.text()))
            first = first or lines
            check(lines == first, "machine %d's results differ from machine 1's:\n%s\n--\n%s"
                  % (n, "\n".join(lines), "\n".join(first)))
            paces.append(length / (out.lines[0][0] - tick0))
            # Its own word: the race's time over the wall's from the start on the server's clock.
            _, said = err.first(r"pace (\d+\.\d+)$")
            check(said, "machine %d did not say the pace it kept:\n%s" % (n, err.text()))
            own.append(float(said.group(1)))
        riders = {}
        for n, (_, _, err) in enumerate(ran, 1):
            _, said = err.first(r"this machine's from (\d+)")
            riders[n] = int(said.group(1))
        return {"server": server, "ran": ran, "length": length, "over_at": over_at, "tick0": tick0,
                "paces": paces, "own": own, "first": first, "riders": riders, "powers": powers}
    finally:
        for proc, _, _ in ran:
            lab.end(proc)
        lab.end(server_proc)


def power_of(figures, machine):
    line = figures["first"][figures["riders"][machine] - 1]
    return int(RESULT_RE.match(line).group(7))


def never_ahead(figures, what):
    # No machine ever races ahead of the set pace, not even one coming back to the present: from the start on the
    # server's clock, its race's time is never more than the wall's (the machine rounds to four places).
    for n, pace in enumerate(figures["own"], 1):
        check(pace <= 1.0001, "%s: machine %d says it kept a pace of %.4f, above the set 1" % (what, n, pace))


def no_stall(figures, machines, what):
    # A machine that waited for another would be late by seconds: the lost rule alone is 10 s. The margin is for a
    # busy machine's scheduling and the delayed link's last tick.
    for n in machines:
        pace = figures["paces"][n - 1]
        bound = figures["length"] / (figures["length"] * 1.1 + 3)
        check(pace >= bound, "%s: machine %d stalled: its results came %.1f s after tick 0 of a race of %.1f s"
              % (what, n, figures["length"] / pace, figures["length"]))


def show(what, figures, trips=None):
    paces = figures["paces"]
    lags = [out.lines[0][0] - figures["over_at"] for _, out, _ in figures["ran"]]
    text = "%s: race of %.1f s, pace kept min %.4f mean %.4f max %.4f, results %.2f-%.2f s after the server's" % (
        what, figures["length"], min(paces), sum(paces) / len(paces), max(paces), min(lags), max(lags))
    text += "; as the machines say, pace %.4f-%.4f" % (min(figures["own"]), max(figures["own"]))
    if trips:
        known = [t for t in trips.values() if t is not None]
        text += ", ping %.0f-%.0f ms" % (min(known), max(known)) if known else ", no ping answered"
    print(text, flush=True)


def scenario_delay(lab):
    """(a) Every machine at a 300 ms round trip with 20 ms jitter."""
    try:
        for n in range(1, lab.machines + 1):
            lab.delay(n, 150, 10)
        trips = lab.round_trips()
        figures = race(lab, "daleko")
    finally:
        for n in range(1, lab.machines + 1):
            lab.delay(n, 0, 0)
    show("(a) 300 ms round trip, 20 ms jitter", figures, trips)
    no_stall(figures, range(1, lab.machines + 1), "(a)")
    never_ahead(figures, "(a)")


def scenario_loss(lab, lossy=3):
    """(b) One machine at 30 % loss: the others neither slow nor freeze, it races on with the same results."""
    lab.loss(lossy, 300)
    try:
        figures = race(lab, "straty")
    finally:
        lab.loss(lossy, 0)
    show("(b) machine %d at 30 %% loss" % lossy, figures)
    print("(b) the lossy machine's pace kept: %.4f" % figures["paces"][lossy - 1])
    no_stall(figures, [n for n in range(1, lab.machines + 1) if n != lossy], "(b) the others")
    no_stall(figures, [lossy], "(b) the lossy machine")
    never_ahead(figures, "(b)")
    check(power_of(figures, lossy) == figures["powers"][lossy - 1],
          "(b) the lossy machine's rider stood or changed power: %s" % figures["first"][figures["riders"][lossy] - 1])


def scenario_cut(lab, cut=5):
    """(c) One machine cut off for 15 s from 5 s into the race, then healed: it jumps to the race's present."""
    healed = []

    def partition(tick0):
        time.sleep(max(0, tick0 + 5 - time.monotonic()))
        lab.cut(cut, True)
        time.sleep(15)
        lab.cut(cut, False)
        healed.append(time.monotonic())

    figures = race(lab, "przerwa", partition)
    show("(c) machine %d cut off for 15 s" % cut, figures)
    lag = figures["ran"][cut - 1][1].lines[0][0] - figures["over_at"]
    print("(c) the healed machine's results came %.2f s after the server's end (%.1f s after it was healed)"
          % (lag, figures["ran"][cut - 1][1].lines[0][0] - healed[0]))
    no_stall(figures, [n for n in range(1, lab.machines + 1) if n != cut], "(c) the others")
    never_ahead(figures, "(c)")
    print("(c) the healed machine says: %s" % figures["ran"][cut - 1][2].first(r"pace (\d+\.\d+)$")[1].string)
    # Back in the race's present: had it stepped on at the set pace from where it stopped, it would be some 15 s
    # behind the others; a machine never runs ahead of the server's clock either.
    check(-0.5 < lag < 7.5, "(c) the healed machine did not jump to the race's present: its results came %.1f s "
          "after the server's end" % lag)
    # The server numbers the machines in the order they got in.
    number = figures["ran"][cut - 1][2].first(r"in the race as machine (\d+)")[1].group(1)
    lost = figures["server"].first(r"machine %s lost" % number)[1]
    print("(c) the server: %s" % (lost.string if lost else "the machine was never taken for lost"))


def bench(lab):
    print("the pace kept (race time over wall time from tick 0 to a machine's results), %d machines" % lab.machines)
    for trip in (0, 50, 150, 300):
        for n in range(1, lab.machines + 1):
            lab.delay(n, trip // 2, 0)
        trips = lab.round_trips()
        show("%d ms round trip" % trip, race(lab, "rtt%d" % trip), trips)
    for n in range(1, lab.machines + 1):
        lab.delay(n, 0, 0)
    for percent in (2, 10, 30):
        lab.loss(3, percent * 10)
        figures = race(lab, "loss%d" % percent)
        lab.loss(3, 0)
        others = [p for n, p in enumerate(figures["paces"], 1) if n != 3]
        print("%d %% loss on machine 3: its pace kept %.4f (it says %.4f), the others' min %.4f mean %.4f, its rider "
              "at %d W" % (percent, figures["paces"][2], figures["own"][2], min(others), sum(others) / len(others),
                           power_of(figures, 3)), flush=True)


def usable():
    """Why this machine cannot hold the lab, or None."""
    for tool in ("ip", "nft", "vde_switch", "wirefilter", "ping"):
        if not shutil.which(tool):
            return "%s is missing (scripts/install-deps.sh installs it)" % tool
    probe = "kl%d-probe" % (os.getpid() % 100000)
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if made.returncode != 0:
        return "network namespaces cannot be made here (%s)" % made.stderr.strip()
    subprocess.run(["ip", "netns", "delete", probe], capture_output=True)
    return None


def main(mode, machines):
    why = usable()
    if why:
        print("SKIPPED: the network lab needs root and network namespaces: %s" % why, flush=True)
        return SKIP
    lab = Lab(machines)
    try:
        lab.build()
        if mode == "bench":
            bench(lab)
            return 0
        # Each scenario on its own: a failing one is named, and the others still run.
        failed = []
        for scenario in (scenario_delay, scenario_loss, scenario_cut):
            try:
                scenario(lab)
            except Failure as failure:
                print("FAIL %s: %s" % (scenario.__doc__.split(")")[0] + ")", failure), flush=True)
                failed.append(scenario.__doc__.split(")")[0] + ")")
        if failed:
            print("FAILED scenarios: %s" % " ".join(failed))
            return 1
        return 0
    finally:
        lab.close()


def stopped(signum, _frame):
    raise Failure("stopped by signal %d" % signum)


if __name__ == "__main__":
    # A stop from outside (ctest's timeout) still removes the lab.
    signal.signal(signal.SIGTERM, stopped)
    KORBALIN = os.path.abspath(sys.argv[1])
    SERVER = os.path.abspath(sys.argv[2])
    try:
        sys.exit(main(sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 24))
    except Failure as failure:
        print("FAIL: %s" % failure, flush=True)
        sys.exit(1)
