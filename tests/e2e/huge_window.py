#!/usr/bin/env python3
"""Windows larger than the largest canvas, and memory running out.

A window wider than 7680 pixels shows a smaller canvas of its shape, scaled
up: the race in it runs to its end. When the memory left is too little for a
window's canvas, the program ends with one line on standard error and exit
status 1, never an abort: the game's address space is limited (prlimit) to a
little more than it uses once it is up, then its window grows to 8K.

usage: huge_window.py KORBALIN SOURCE_DIR
"""

import subprocess

import e2e_lib as e2e
from e2e_lib import check, log, poll


def resize(game, width, height):
    done = game.xdotool("windowsize", str(game.window), str(width), str(height))
    check(done.returncode == 0, "xdotool windowsize failed: %s" % done.stderr)
    check(poll(lambda: game.window_size() == (width, height), 5), "the window did not take %dx%d" % (width, height))


def resize_or_end(game, width, height):
    """As resize, for a game that may end at the new size, window and all."""
    done = game.xdotool("windowsize", str(game.window), str(width), str(height))
    check(done.returncode == 0 or not game.running(), "xdotool windowsize failed: %s" % done.stderr)


def used_address_space(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise e2e.TestFailure("no VmSize for process %d" % pid)


def test(exe, source_dir):
    routes = {"TRASA4.CSV": e2e.rolling_route(250)}
    with e2e.Game(exe, routes, "wide") as game:
        resize(game, 16000, 1000)
        game.answer("", "", "", "")
        results = game.wait_results(3, 60)
        log("\n".join(r["line"] for r in results))
        check(game.running(), "the program ended after the race in a 16000x1000 window (status %s)"
              % game.proc.poll())
        game.keys("Escape")
        status = game.wait_exit(5)
        check(status == 0, "exit status %d after Esc, expected 0" % status)

    # AddressSanitizer's allocator ends the program itself when memory runs out.
    with open(exe, "rb") as binary:
        if b"__asan_init" in binary.read():
            log("running out of memory not tried: the program is built with AddressSanitizer")
            return
    with e2e.Game(exe, routes, "no-memory") as game:
        room = used_address_space(game.proc.pid) + 64 * 1024 * 1024
        limited = subprocess.run(["prlimit", "--pid", str(game.proc.pid), "--as=%d" % room],
                                 capture_output=True, text=True, timeout=10)
        check(limited.returncode == 0, "prlimit failed: %s" % limited.stderr)
        resize_or_end(game, 7680, 4320)
        # The canvas takes the new size at the latest after the route prompt.
        for entry in ("", "", "", ""):
            if not game.running():
                break
            game.answer(entry)
        status = game.wait_exit(10)
        report = game.stderr()
        log("exit status %d, stderr:\n%s" % (status, report.strip()))
        check(status == 1, "exit status %d when the memory ran out, expected 1" % status)
        lines = report.strip().splitlines()
        check(len(lines) == 1 and lines[0] == "korbalin: out of memory",
              "standard error is not the one line 'korbalin: out of memory':\n%s" % report)


if __name__ == "__main__":
    e2e.main(test, 100)
