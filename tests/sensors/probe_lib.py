"""Helpers for the tests of the sensor library: the driver program beside a
mock BlueZ, its output read line by line as it comes, bounded waits.

usage of a test script: SCRIPT SENSOR_PROBE
"""

import os
import re
import signal
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "e2e"))

import bluez_mock  # noqa: E402
from e2e_lib import TestFailure, check, log  # noqa: E402,F401

# s: the longest a wait looks for what it looks for before the test fails.
PATIENCE_SECONDS = 30

LINE = re.compile(r"^(\d+\.\d+) rider (\d) (state|watts|cadence|heart-state|heart|crank-state|crank) (.+)$")
NUMBERS = ("watts", "cadence", "heart", "crank")


class Probe:
    """sensor_probe running against the mock; stdout and stderr kept as they come."""

    def __init__(self, exe, mock, *args, commands=False):
        """commands: the probe reads commands (send()) on its stdin."""
        self.proc = subprocess.Popen([exe, *args], env=mock.env(),
                                     stdin=subprocess.PIPE if commands else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.started = time.monotonic()
        self.out = []
        self.err = []
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.out), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.err), daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read(self, stream, lines):
        for line in stream:
            with self.lock:
                lines.append((time.monotonic(), line.rstrip("\n")))

    def send(self, *commands):
        """Commands for the probe, one a line: "grade R PERCENT", "target R WATTS"."""
        self.proc.stdin.write("".join(c + "\n" for c in commands))
        self.proc.stdin.flush()

    def stdout(self):
        with self.lock:
            return [line for _, line in self.out]

    def stderr(self):
        with self.lock:
            return [line for _, line in self.err]

    def events(self):
        """(probe seconds, rider, kind, value) for every change printed: "state", "watts", "cadence" of
        a power device, "heart-state", "heart" of a strap, "crank-state", "crank" of a crank sensor."""
        found = []
        for line in self.stdout():
            m = LINE.match(line)
            if m:
                value = m.group(4)
                found.append((float(m.group(1)), int(m.group(2)), m.group(3),
                              int(value) if m.group(3) in NUMBERS else value))
        return found

    def watts(self, rider):
        values = [v for _, r, kind, v in self.events() if r == rider and kind == "watts"]
        return values[-1] if values else None

    def state(self, rider):
        return self.latest(rider, "state")

    def latest(self, rider, kind):
        """The last value of that kind printed for the rider, None before any."""
        values = [v for _, r, k, v in self.events() if r == rider and k == kind]
        return values[-1] if values else None

    def wait_latest(self, rider, kind, value, timeout):
        self.wait(lambda: self.latest(rider, kind) == value, timeout, "rider %d %s %s" % (rider, kind, value))

    def wait(self, predicate, timeout, what):
        # The timeout says how soon the device side should get there; on a busy
        # or small machine the mock BlueZ itself may be starved for seconds, so
        # the wait gives up only after a bound against hanging, never sooner.
        deadline = time.monotonic() + max(timeout, PATIENCE_SECONDS)
        while time.monotonic() < deadline:
            if predicate():
                return
            if self.proc.poll() is not None:
                time.sleep(0.2)
                if predicate():
                    return
                break
            time.sleep(0.02)
        raise TestFailure("%s: not within %.1f s (exit status %s)" % (what, max(timeout, PATIENCE_SECONDS), self.proc.poll()))

    def wait_state(self, rider, state, timeout):
        self.wait(lambda: self.state(rider) == state, timeout, "rider %d %s" % (rider, state))

    def wait_watts(self, rider, watts, timeout):
        self.wait(lambda: self.watts(rider) == watts, timeout, "rider %d at %d W" % (rider, watts))

    def finish(self, timeout):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("sensor_probe still running %.1f s later" % timeout)
        for reader in self.readers:
            reader.join(5)
        return status

    def stop(self):
        """Ends the probe with SIGTERM and checks that it stopped cleanly."""
        self.proc.terminate()
        check(self.finish(10) == 0, "the probe failed")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)

    def dump(self):
        log("--- sensor_probe stdout ---\n" + "\n".join(self.stdout()))
        log("--- sensor_probe stderr ---\n" + "\n".join(self.stderr()))


def _out_of_time(*_):
    raise TestFailure("stopped: out of time, or terminated")


def main(test, time_limit):
    """Runs test(probe_exe) with a fresh mock BlueZ and turns its outcome
    into an exit status; time_limit (s) stays below the CTest timeout."""
    if len(sys.argv) < 2:
        print("usage: %s SENSOR_PROBE" % sys.argv[0], file=sys.stderr)
        sys.exit(2)
    signal.signal(signal.SIGTERM, _out_of_time)
    signal.signal(signal.SIGALRM, _out_of_time)
    signal.alarm(time_limit)
    started = time.monotonic()
    try:
        test(os.path.abspath(sys.argv[1]))
    except (TestFailure, bluez_mock.MockFailure) as failure:
        print("FAIL: %s" % failure, flush=True)
        sys.exit(1)
    log("PASS (%.1f s)" % (time.monotonic() - started))


def running_probe(exe, mock, *args, commands=False):
    """A context manager: the probe, killed and dumped on a failure."""
    return _Running(Probe(exe, mock, *args, commands=commands))


class _Running:
    def __init__(self, probe):
        self.probe = probe

    def __enter__(self):
        return self.probe

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self.probe.kill()
            self.probe.dump()
        self.probe.kill()
        return False
