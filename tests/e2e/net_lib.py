"""Helpers for the races over the network: a free UDP port on 127.0.0.1, the
host and joiner command lines, the wait for a joiner's welcome, mock power
meters notified until the race is over, and a UDP relay that delays, drops,
duplicates, reorders, corrupts and truncates datagrams between a joiner and
its host and now and then goes silent for seconds.

Everything listens and sends on 127.0.0.1 only. Nothing received is written
anywhere or used as a path.
"""

import os
import random
import select
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sensors"))

import bluez_mock as bm  # noqa: E402
from e2e_lib import check, poll  # noqa: E402

LOOPBACK = "127.0.0.1"


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def host_args(port, pace, *more):
    return ["--host", "--listen", LOOPBACK, "--port", str(port), "--pace", str(pace), *more]


def join_args(port, ride, *more):
    return ["--join", "%s:%d" % (LOOPBACK, port), "--ride", str(ride), *more]


def wait_joined(host, ride, joiner=None, timeout=20):
    """Waits until the host says a machine joined for rider `ride`; a failure
    shows the host's standard error and the joiner's, if given."""
    check(poll(lambda: "a machine joined for rider %d" % ride in host.stderr(), timeout),
          "rider %d not welcomed:\n%s%s" % (ride, host.stderr(), "" if joiner is None else "\n" + joiner.stderr()))


def notify_until(meters, done, timeout, interval=0.1):
    """Every interval (s), each (mock meter, watts) of meters sends a power
    measurement with one crank revolution at 1 s, until done() or the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not done():
        for meter, watts in meters:
            meter.notify(bm.CYCLING_POWER_MEASUREMENT, bm.crank_power(watts, 1, 1024))
        time.sleep(interval)


# A link as unkind as wifi: some datagrams arrive with bytes changed or cut
# short, and every so often nothing gets through either way for seconds
# (shorter than the 10 s after which a machine counts as gone).
WIFI = {"corrupt": 0.03, "truncate": 0.03, "silence": 2.5, "silence_every": 20.0}


class Relay:
    """Listens on its own port and passes each joiner's datagrams to the host
    and the answers back, each after a delay drawn from [delay_min,
    delay_max] s, dropping a share `drop`, sending a share `duplicate` twice;
    datagrams overtake one another as their delays fall. A share `corrupt`
    has one to three bytes changed and a share `truncate` loses its tail
    (sometimes all of it). With `silence` set, the link is silent for that
    many seconds once in every `silence_every` s, first somewhere in the
    first `silence_every` s after the first datagram: everything sent then,
    either way, is lost."""

    def __init__(self, host_port, delay_min=0.0, delay_max=0.0, drop=0.0, duplicate=0.0, seed=1,
                 corrupt=0.0, truncate=0.0, silence=0.0, silence_every=0.0):
        self.host = (LOOPBACK, host_port)
        self.delay = (delay_min, delay_max)
        self.drop = drop
        self.duplicate = duplicate
        self.corrupt = corrupt
        self.truncate = truncate
        self.silence = silence
        self.silence_every = silence_every
        self.random = random.Random(seed)
        self.silence_phase = self.random.uniform(0, max(0.0, silence_every - silence))
        self.first = None  # when the first datagram came
        self.listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.listen.bind((LOOPBACK, 0))
        self.port = self.listen.getsockname()[1]
        self.upstream = {}  # joiner address -> its socket towards the host
        self.joiner_of = {}  # socket towards the host -> the joiner's address
        self.queue = []  # (due, socket, bytes, address)
        self.counts = {"passed": 0, "dropped": 0, "duplicated": 0, "corrupted": 0, "truncated": 0, "silenced": 0,
                       "silences": 0}
        self.silent = False
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping = True
        self.thread.join(5)
        for s in [self.listen, *self.upstream.values()]:
            s.close()
        return False

    def _silent_now(self, now):
        """Whether the link is in one of its silences; counts each silence once."""
        if self.silence <= 0 or self.silence_every <= 0:
            return False
        if self.first is None:
            self.first = now
        since = (now - self.first - self.silence_phase) % self.silence_every
        silent = now - self.first >= self.silence_phase and since < self.silence
        if silent and not self.silent:
            self.counts["silences"] += 1
        self.silent = silent
        return silent

    def _spoil(self, data):
        """The datagram as it arrives: now and then with bytes changed or its tail lost."""
        if data and self.random.random() < self.corrupt:
            spoilt = bytearray(data)
            for _ in range(self.random.randint(1, 3)):
                spoilt[self.random.randrange(len(spoilt))] ^= self.random.randint(1, 255)
            data = bytes(spoilt)
            self.counts["corrupted"] += 1
        if data and self.random.random() < self.truncate:
            data = data[:self.random.randrange(len(data))]
            self.counts["truncated"] += 1
        return data

    def _schedule(self, sock, data, address):
        if self._silent_now(time.monotonic()):
            self.counts["silenced"] += 1
            return
        if self.random.random() < self.drop:
            self.counts["dropped"] += 1
            return
        data = self._spoil(data)
        copies = 2 if self.random.random() < self.duplicate else 1
        if copies == 2:
            self.counts["duplicated"] += 1
        for _ in range(copies):
            due = time.monotonic() + self.random.uniform(*self.delay)
            self.queue.append((due, sock, data, address))
        self.counts["passed"] += 1

    def _run(self):
        while not self.stopping:
            sockets = [self.listen, *self.upstream.values()]
            now = time.monotonic()
            wait = min([0.005] + [max(0.0, due - now) for due, _, _, _ in self.queue])
            ready, _, _ = select.select(sockets, [], [], wait)
            for sock in ready:
                try:
                    data, address = sock.recvfrom(65536)
                except OSError:
                    continue
                if sock is self.listen:
                    up = self.upstream.get(address)
                    if up is None:
                        up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                        up.bind((LOOPBACK, 0))
                        self.joiner_of[up] = address
                        self.upstream[address] = up
                    self._schedule(up, data, self.host)
                else:
                    self._schedule(self.listen, data, self.joiner_of[sock])
            now = time.monotonic()
            due_now = [item for item in self.queue if item[0] <= now]
            self.queue = [item for item in self.queue if item[0] > now]
            for _, sock, data, address in due_now:
                try:
                    sock.sendto(data, address)
                except OSError:
                    pass
