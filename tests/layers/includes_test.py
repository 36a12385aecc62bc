#!/usr/bin/env python3
"""The layers in the code: each folder includes only the project headers of
the folders beneath it, and the libraries of the outside world stay where they
belong (SDL in console/, D-Bus in sensors/, XML and geodesy in tools/gpx/).
The same rules are written out in ARCHITECTURE.md.

usage: includes_test.py SOURCE_DIR
"""

import os
import re
import sys

# Folder -> the project folders its files may include (its own always).
ALLOWED = {
    "route": [],
    "riding": ["route"],
    "console": [],
    "display": ["console", "riding", "route"],
    "pedals": ["console", "riding", "route"],
    "sensors": ["riding", "route"],  # the feeds the riding side defines; quoting of outside texts
    "ghost": ["riding", "route"],
    "history": [],
    "ridefile": ["history"],
    "trace": ["history", "ridefile", "riding", "route"],
    "chart": ["console", "display", "ghost", "history", "riding", "route"],
    "net": ["riding", "route"],
    "workout": ["ridefile", "route"],  # the FIT files' CRC; number fields read as route fields are
    "control": ["chart", "console", "display", "ghost", "history", "net", "pedals", "ridefile", "riding", "route", "sensors",
                "trace"],
    "tools/gpx": ["route"],
    "tools/routegen": ["route", "tools/gpx"],
    "tools/results": ["chart", "console", "history", "ridefile", "route", "trace"],
}
# The sensors' D-Bus side: only the program's own files reach it from outside sensors/.
DBUS_HEADERS = {"sensors/bluez.h", "sensors/discovery.h", "sensors/hub.h", "sensors/scan.h"}
PROGRAM_FILES = {"control/main.cpp", "control/sensor_start.h", "control/sensor_start.cpp", "control/net_start.h",
                 "control/net_start.cpp"}
# The network's I/O side (ENet and its thread): likewise only the program's start-up reaches it.
NET_IO_HEADERS = {"net/transport.h", "net/link.h"}
# Outside libraries -> the folders that may include them (tests and benchmarks drive them too).
LIBRARIES = {
    r"SDL[^/]*\.h|SDL2/": ["console"],
    r"fontconfig/": ["console"],
    r"sdbus-c\+\+/": ["sensors"],
    r"pugixml": ["tools/gpx", "ridefile", "workout"],
    r"SQLiteCpp/|sqlite3\.h": ["history"],
    r"nettle/": ["trace"],
    r"png\.h": ["console"],
    r"enet/": ["net"],
    r"GeographicLib/": ["tools/gpx"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(path):
    for folder in sorted(ALLOWED, key=len, reverse=True):
        if path.startswith(folder + "/"):
            return folder
    return None


def faults_in(root):
    faults = []
    for top in ALLOWED:
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                folder = folder_of(path)
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, header = m.groups()
                        where = "%s:%d: includes %s" % (path, number, header)
                        if kind == '"':
                            target = folder_of(header)
                            if target is None:
                                faults.append("%s, which is no header of a layer" % where)
                            elif target != folder and target not in ALLOWED[folder]:
                                faults.append("%s, from a layer %s may not use" % (where, folder))
                            elif header in DBUS_HEADERS and folder != "sensors" and path not in PROGRAM_FILES:
                                faults.append("%s: only the program's start-up reaches D-Bus" % where)
                            elif header in NET_IO_HEADERS and folder != "net" and path not in PROGRAM_FILES:
                                faults.append("%s: only the program's start-up reaches the network" % where)
                        else:
                            for pattern, owners in LIBRARIES.items():
                                if re.match(pattern, header) and folder not in owners:
                                    faults.append("%s, which only %s may use" % (where, " and ".join(owners)))
    return faults


def main():
    root = os.path.abspath(sys.argv[1])
    faults = faults_in(root)
    for fault in faults:
        print(fault)
    if faults:
        print("FAIL: %d include(s) across the layers; see ARCHITECTURE.md" % len(faults))
        sys.exit(1)
    print("PASS: every include keeps to the layers")


if __name__ == "__main__":
    main()
