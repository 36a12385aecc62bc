#!/usr/bin/env python3
"""Started where there is no display (over SSH: DISPLAY and WAYLAND_DISPLAY
unset), the game says so on standard error and exits with status 1 at once,
instead of drawing into a window no one sees and waiting for keys.

usage: no_display.py KORBALIN SOURCE_DIR
"""

import os
import subprocess
import tempfile
import time

import e2e_lib as e2e
from e2e_lib import check, log


def test(exe, source_dir):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    with tempfile.TemporaryDirectory(prefix="korbalin-e2e-nodisplay-") as workdir:
        started = time.monotonic()
        try:
            done = subprocess.run([exe], cwd=workdir, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=10)
        except subprocess.TimeoutExpired:
            raise e2e.TestFailure("korbalin still running 10 s after starting without a display")
        took = time.monotonic() - started
    log("exit status %d after %.2f s, stderr:\n%s" % (done.returncode, took, done.stderr.strip()))
    check(done.returncode == 1, "exit status %d without a display, expected 1" % done.returncode)
    ours = [line for line in done.stderr.splitlines() if line.startswith("korbalin:")]
    check(len(ours) == 1 and "no display could be opened" in ours[0],
          "standard error does not say in one line that no display could be opened:\n%s" % done.stderr)
    check(done.stdout == "", "something was written to standard output:\n%s" % done.stdout)


if __name__ == "__main__":
    e2e.main(test, 60)
