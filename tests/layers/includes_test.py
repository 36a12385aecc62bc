#!/usr/bin/env python3
"""The layers in the code: every project header a source file includes belongs
to its own part or to a part its part may use, and every outside library's
header to a library of its part. The parts, what they may use and the outside
libraries' headers are the table of cmake/layers.txt, which the build's link
check and ARCHITECTURE.md read too.

usage: includes_test.py SOURCE_DIR
"""

import os
import re
import sys

import table

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def faults_in(root):
    parts, libraries = table.load(root)
    faults = []
    folders = sorted({pattern.split("/")[0] for part in parts for pattern in part.files})
    for top in folders:
        for dirpath, _, file_names in os.walk(os.path.join(root, top)):
            for name in sorted(file_names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                part = table.part_of(parts, path)
                if part is None:
                    faults.append("%s belongs to no part" % path)
                    continue
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m:
                            faults.extend(include_faults(parts, libraries, part, "%s:%d" % (path, number), *m.groups()))
    return faults


def include_faults(parts, libraries, part, where, kind, header):
    where = "%s: includes %s" % (where, header)
    if kind == '"':
        target = table.part_of(parts, header)
        if target is None:
            return ["%s, which is no header of a part" % where]
        if target is not part and target.name not in part.uses:
            return ["%s, of part %s, which part %s may not use" % (where, target.name, part.name)]
        return []
    for library in libraries.values():
        if any(re.match(pattern, header) for pattern in library.headers) and library.name not in part.libraries:
            return ["%s, of %s, which part %s may not use" % (where, library.name, part.name)]
    return []


def main():
    root = os.path.abspath(sys.argv[1])
    faults = faults_in(root)
    for fault in faults:
        print(fault)
    if faults:
        print("FAIL: %d include(s) across the layers; see cmake/layers.txt" % len(faults))
        sys.exit(1)
    print("PASS: every include keeps to the layers")


if __name__ == "__main__":
    main()
