#!/usr/bin/env python3
"""A race through korbalin-server in a lab of network namespaces: the server and three machines without a window on
a bridge of the lab's own, machine 2 behind vde_switch and wirefilter at a 300 ms round trip with 20 ms of jitter each
way, machine 3 losing 30 % of its packets each way (nftables). Every machine must end with status 0 and the same
results lines, each rider at its machine's power (so no machine's powers were lost for good); the pace each kept is
printed, not judged (it is a benchmark's figure).

usage: netlab_race.py KORBALIN KORBALIN-SERVER [PACE]

Skipped (status 77) with a message when the machine cannot make namespaces or lacks vde_switch, wirefilter or nft.
Every packet stays in the lab's namespaces; everything it made is removed, even when it fails.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
PREFIX = "kl%d" % (os.getpid() % 100000)
HOSTS = ["s", "m1", "m2", "m3"]
SERVER = "10.231.0.1"
ROUTE = "".join("%d,%d\n" % (d, 100 + (min(d, 300) - 200) // 20 if 200 < d < 450 else 100 + (5 if d >= 450 else 0))
                for d in range(0, 601, 25))
RESULT_RE = re.compile(r"^(\d+): .*P: +(-?\d+) W\s*$")


class Failure(Exception):
    pass


def run(*args, ns=None, check=True, **kw):
    cmd = (["ip", "netns", "exec", ns] if ns else []) + list(args)
    done = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if check and done.returncode != 0:
        raise Failure("%s: %s" % (" ".join(cmd), done.stderr.strip()))
    return done


def name(host):
    return PREFIX + host


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def can_run():
    if os.geteuid() != 0:
        return "not root: no namespaces"
    for tool in ("ip", "vde_switch", "wirefilter", "nft"):
        if not shutil.which(tool):
            return "%s is missing (Debian's vde2 and nftables)" % tool
    probe = name("probe")
    if subprocess.run(["ip", "netns", "add", probe], capture_output=True).returncode != 0:
        return "namespaces cannot be made here"
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def build_lab(work, started):
    br = name("br")
    run("ip", "netns", "add", br)
    started["namespaces"].append(br)
    run("ip", "link", "add", "br0", "type", "bridge", ns=br)
    run("ip", "link", "set", "br0", "up", ns=br)
    for n, host in enumerate(HOSTS, start=1):
        ns = name(host)
        run("ip", "netns", "add", ns)
        started["namespaces"].append(ns)
        inner, outer = "v" + ns, "b" + ns
        run("ip", "link", "add", inner, "type", "veth", "peer", "name", outer)
        run("ip", "link", "set", inner, "netns", ns)
        run("ip", "link", "set", outer, "netns", br)
        run("ip", "link", "set", inner, "name", "eth0", ns=ns)
        run("ip", "addr", "add", "10.231.0.%d/24" % n, "dev", "eth0", ns=ns)
        run("ip", "link", "set", "eth0", "up", ns=ns)
        run("ip", "link", "set", "lo", "up", ns=ns)
        run("ip", "link", "set", outer, "master", "br0", ns=br)
        run("ip", "link", "set", outer, "up", ns=br)
    # Machine 2: its own bridge with tap A, tap B on the shared one, wirefilter between them.
    m2 = "b" + name("m2")
    run("ip", "link", "add", "brd2", "type", "bridge", ns=br)
    run("ip", "link", "set", "brd2", "up", ns=br)
    run("ip", "link", "set", m2, "master", "brd2", ns=br)
    for tap, bridge in (("tA2", "brd2"), ("tB2", "br0")):
        run("ip", "tuntap", "add", tap, "mode", "tap", ns=br)
        run("ip", "link", "set", tap, "master", bridge, ns=br)
        run("ip", "link", "set", tap, "up", ns=br)
    sock = os.path.join(work, "sw")
    pidfile = os.path.join(work, "sw.pid")
    with open(os.path.join(work, "sw.log"), "w") as log:
        subprocess.run(["ip", "netns", "exec", br, "vde_switch", "--daemon", "--hub", "--tap", "tA2", "--sock", sock,
                        "--pidfile", pidfile], stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)
    for _ in range(100):
        if os.path.exists(pidfile) and read(pidfile).strip():
            break
        time.sleep(0.05)
    started["pids"].append(int(read(pidfile).strip()))
    log = open(os.path.join(work, "wf.log"), "w")
    wf = subprocess.Popen(["ip", "netns", "exec", br, "wirefilter", "-v", sock + ":tap://tB2", "-d", "150+20"],
                          stdin=subprocess.PIPE, stdout=log, stderr=log, start_new_session=True)
    started["groups"].append(wf.pid)
    # Machine 3: 30 % loss each way.
    rules = ("table inet loss {\n"
             "  chain in { type filter hook input priority 0; numgen random mod 1000 < 300 drop; }\n"
             "  chain out { type filter hook output priority 0; numgen random mod 1000 < 300 drop; }\n}\n")
    run("nft", "-f", "-", ns=name("m3"), input=rules)


def tear_down(started):
    for pid in started["pids"]:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for group in started["groups"]:
        try:
            os.killpg(group, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for proc in started["procs"]:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    for ns in reversed(started["namespaces"]):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def race(korbalin, server_exe, pace, work, started):
    with open(os.path.join(work, "TRASA9.CSV"), "w") as f:
        f.write(ROUTE)
    server_log = os.path.join(work, "server.err")
    server = subprocess.Popen(["ip", "netns", "exec", name("s"), server_exe, "--listen", SERVER, "--no-history"], cwd=work,
                              stdout=subprocess.DEVNULL, stderr=open(server_log, "w"))
    started["procs"].append(server)
    deadline = time.monotonic() + 20
    while "listening" not in read(server_log):
        if time.monotonic() > deadline:
            raise Failure("the server did not start:\n" + read(server_log))
        time.sleep(0.05)
    powers = {"m1": 200, "m2": 300, "m3": 150}
    machines = []
    for host in ("m1", "m2", "m3"):
        args = [korbalin, "--no-config", "--server", SERVER, "--no-window", "--power", str(powers[host])]
        args += (["--open", "lab", "--route", "9", "--pace", str(pace), "--start-riders", "3"] if host == "m1"
                 else ["--race", "lab"])
        out, err = os.path.join(work, host + ".out"), os.path.join(work, host + ".err")
        proc = subprocess.Popen(["ip", "netns", "exec", name(host)] + args, cwd=work, stdout=open(out, "w"),
                                stderr=open(err, "w"))
        started["procs"].append(proc)
        machines.append((host, proc, out, err))
        if host == "m1":
            deadline = time.monotonic() + 20
            while "open for joining" not in read(server_log):
                if time.monotonic() > deadline:
                    raise Failure("the race was not opened:\n%s\n%s" % (read(server_log), read(err)))
                time.sleep(0.05)
    # Only against a hang: the race is some 90 s of race time.
    bound = 60 + 200.0 / pace
    end = time.monotonic() + bound
    for host, proc, out, err in machines:
        try:
            proc.wait(timeout=max(1, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise Failure("%s did not end within %.0f s:\n%s\nserver:\n%s" % (host, bound, read(err), read(server_log)))
    first = None
    for host, proc, out, err in machines:
        if proc.returncode != 0:
            raise Failure("%s ended with status %d:\n%s" % (host, proc.returncode, read(err)))
        lines = [line for line in read(out).splitlines() if RESULT_RE.match(line)]
        if len(lines) != 3:
            raise Failure("%s wrote %d results lines:\n%s" % (host, len(lines), read(out)))
        first = first or lines
        if lines != first:
            raise Failure("%s's results differ:\n%s\n--\n%s" % (host, "\n".join(lines), "\n".join(first)))
        rider = int(re.search(r"this machine's from (\d+)", read(err)).group(1))
        power = int(RESULT_RE.match(first[rider - 1]).group(2))
        if power != powers[host]:
            raise Failure("%s's rider %d rode at %d W, its machine at %d W" % (host, rider, power, powers[host]))
        print("%s: %s" % (host, read(err).splitlines()[-1]))
    print("\n".join(first))
    server.send_signal(signal.SIGTERM)
    if server.wait(timeout=20) != 0:
        raise Failure("the server did not end cleanly:\n" + read(server_log))
    print(read(server_log))


def main():
    korbalin, server_exe = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pace = float(sys.argv[3]) if len(sys.argv) > 3 else 4
    why = can_run()
    if why:
        print("SKIP: %s" % why)
        return SKIP
    work = tempfile.mkdtemp(prefix="korbalin-netlab-")
    started = {"namespaces": [], "pids": [], "groups": [], "procs": []}
    try:
        build_lab(work, started)
        race(korbalin, server_exe, pace, work, started)
    except Failure as failure:
        print("FAIL: %s" % failure, flush=True)
        return 1
    finally:
        tear_down(started)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
