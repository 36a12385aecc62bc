#!/usr/bin/env python3
"""The layer rules of cmake/layers.txt applied to links, targets' files and
includes that the tree does not hold: each one the table forbids fails, each
one it allows passes. The links and files are configured as a one-target
project under the build's own check (tests/layers/links); the includes go
through the include test's rule.

usage: rules_test.py SOURCE_DIR CMAKE
"""

import os
import subprocess
import sys
import tempfile

import includes_test
import table

# (target, what it links, allowed)
LINKS = [
    ("korbalin_display", "korbalin_riding", True),
    ("korbalin_display", "korbalin_history", False),
    ("korbalin_display", "korbalin_ghost", False),
    ("korbalin_ghost", "korbalin_history", False),
    ("korbalin_net_core", "korbalin_history", False),
    ("korbalin_pedals", "korbalin_sensors_core", False),
    ("korbalin_chart", "korbalin_net_core", False),
    ("korbalin_riding", "korbalin_display", False),
    # D-Bus and ENet only on their sides and in the program.
    ("korbalin_control", "korbalin_sensors", False),
    ("korbalin_control", "korbalin_net", False),
    ("korbalin_program", "korbalin_sensors", True),
    ("korbalin_sensors", "SDBusCpp::sdbus-c++", True),
    ("korbalin_sensors_core", "SDBusCpp::sdbus-c++", False),
    ("korbalin_tests", "korbalin_net", False),
    ("korbalin_net_io_tests", "korbalin_net", True),
    ("korbalin_console", "SDL2::SDL2", True),
    ("korbalin_display", "SDL2::SDL2", False),
    # A target the table does not know.
    ("korbalin_unknown", "korbalin_route", False),
]

# (target, a file of the tree it is built from, allowed): a target's files are its part's.
SOURCES = [
    ("korbalin_sensors", "sensors/hub.cpp", True),
    ("korbalin_sensors_core", "sensors/hub.cpp", False),
    ("korbalin_sensors_core", "sensors/codec.cpp", True),
    ("korbalin_chart", "ghost/replay.cpp", False),
    ("korbalin_program", "control/main.cpp", True),
    ("korbalin_control", "control/main.cpp", False),
]

# (file, the include as written, allowed)
INCLUDES = [
    ("chart/chart.cpp", '"display/display.h"', True),
    ("chart/chart.cpp", '"ghost/replay.h"', False),
    ("riding/riding.cpp", '"display/display.h"', False),
    ("control/run.cpp", '"sensors/channel.h"', True),
    ("control/run.cpp", '"sensors/hub.h"', False),
    ("control/main.cpp", '"sensors/hub.h"', True),
    ("control/run.cpp", '"net/transport.h"', False),
    ("control/net_start.cpp", '"net/transport.h"', True),
    # Within a folder too: the pure core never reaches its I/O side.
    ("sensors/channel.cpp", '"sensors/bluez.h"', False),
    ("sensors/hub.cpp", '"sensors/channel.h"', True),
    ("net/message.cpp", '<enet/enet.h>', False),
    ("net/transport.cpp", '<enet/enet.h>', True),
    ("console/sdl_console.cpp", '<SDL2/SDL.h>', True),
    ("display/display.cpp", '<SDL2/SDL.h>', False),
    ("history/history.cpp", '<SQLiteCpp/Database.h>', True),
    ("trace/keep.cpp", '<SQLiteCpp/Database.h>', False),
    ("tools/results/results.cpp", '<CLI/CLI.hpp>', True),
    ("display/figures.cpp", '<CLI/CLI.hpp>', False),
    ("route/route.cpp", '<vector>', True),
    ("route/route.cpp", '"elsewhere/thing.h"', False),
]


def layer_lines(stderr):
    lines = [line for line in stderr.splitlines() if "layers:" in line]
    return "\n".join(lines) or stderr[-2000:]


def link_faults(root, cmake):
    faults = []
    project = os.path.join(root, "tests", "layers", "links")
    cases = [(target, "linking", link, allowed) for target, link, allowed in LINKS]
    cases += [(target, "built from", source, allowed) for target, source, allowed in SOURCES]
    for target, how, what, allowed in cases:
        setting = "-DKORBALIN_TO=" if how == "linking" else "-DKORBALIN_SOURCE="
        with tempfile.TemporaryDirectory(prefix="korbalin-layers-") as build:
            done = subprocess.run([cmake, "-S", project, "-B", build, "-DKORBALIN_FROM=" + target, setting + what],
                                  capture_output=True, text=True, timeout=120)
        configured = done.returncode == 0
        named = what in done.stderr or "belongs to no part" in done.stderr
        if configured != allowed or (not configured and not named):
            faults.append("%s %s %s: %s, expected %s\n%s" % (target, how, what, "configures" if configured else "fails",
                                                            "to configure" if allowed else "a failure naming it",
                                                            layer_lines(done.stderr)))
    return faults


def include_faults(root):
    parts, libraries = table.load(root)
    faults = []
    for path, header, allowed in INCLUDES:
        part = table.part_of(parts, path)
        found = includes_test.include_faults(parts, libraries, part, path, header[0], header[1:-1])
        if bool(found) == allowed:
            faults.append("%s including %s: %s" % (path, header, found or "passes, but the table forbids it"))
    return faults


def main():
    root = os.path.abspath(sys.argv[1])
    faults = include_faults(root) + link_faults(root, sys.argv[2])
    for fault in faults:
        print("FAIL: " + fault)
    if faults:
        sys.exit(1)
    print("PASS: %d links, %d files and %d includes as the table says" % (len(LINKS), len(SOURCES), len(INCLUDES)))


if __name__ == "__main__":
    main()
