#!/usr/bin/env python3
"""The layer table of cmake/layers.txt, as the include test and ARCHITECTURE.md
read it.

usage: table.py SOURCE_DIR            prints the table as ARCHITECTURE.md shows it
       table.py SOURCE_DIR --check    fails when ARCHITECTURE.md shows another table
"""

import fnmatch
import os
import sys

TABLE = "cmake/layers.txt"
# ARCHITECTURE.md's table stands between this line and the next empty line.
MARK = "<!-- The table below is written by tests/layers/table.py from cmake/layers.txt. -->"


class Part:
    def __init__(self, name, files, targets, uses, libraries, what):
        self.name = name
        self.files = files
        self.targets = targets
        self.uses = uses
        self.libraries = libraries
        self.what = what


class Library:
    def __init__(self, name, headers, links):
        self.name = name
        self.headers = headers
        self.links = links


def words(cell):
    cell = cell.strip()
    return [] if cell == "-" else cell.split()


def load(root):
    """(parts in the table's order, libraries by name)."""
    parts = []
    libraries = {}
    with open(os.path.join(root, TABLE), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            kind, _, rest = line.rstrip("\n").partition(" ")
            if kind not in ("part", "library"):
                continue
            cells = [cell.strip() for cell in rest.split("|")]
            if kind == "part":
                if len(cells) != 6:
                    raise SystemExit("%s:%d: a part has 6 cells, this one %d" % (TABLE, number, len(cells)))
                parts.append(Part(cells[0], words(cells[1]), words(cells[2]), words(cells[3]), words(cells[4]),
                                  cells[5]))
            else:
                if len(cells) != 3:
                    raise SystemExit("%s:%d: a library has 3 cells, this one %d" % (TABLE, number, len(cells)))
                libraries[cells[0]] = Library(cells[0], words(cells[1]), words(cells[2]))
    return parts, libraries


def part_of(parts, path):
    """The part a file belongs to by its most specific pattern, or None."""
    best, best_score = None, -1
    for part in parts:
        for pattern in part.files:
            if pattern.endswith("/"):
                score = len(pattern) if path.startswith(pattern) else -1
            else:
                score = 1000 + len(pattern) if fnmatch.fnmatchcase(path, pattern) else -1
            if score > best_score:
                best, best_score = part, score
    return best


def names(items):
    return ", ".join("`%s`" % item for item in items) if items else "—"


def markdown(parts):
    lines = ["| Part | Files | What it is | May use | Outside libraries |", "|---|---|---|---|---|"]
    for part in parts:
        lines.append("| %s | %s | %s | %s | %s |" % (part.name, names(part.files) if part.files else "`tests/`, `bench/` (any include)",
                                                   part.what, names(part.uses), ", ".join(part.libraries) or "—"))
    return "\n".join(lines)


def shown_in(architecture):
    text = open(architecture, encoding="utf-8").read()
    if MARK not in text:
        return None
    after = text.split(MARK, 1)[1].lstrip("\n")
    return after.split("\n\n", 1)[0].rstrip("\n")


def main():
    root = os.path.abspath(sys.argv[1])
    parts, _ = load(root)
    table = markdown(parts)
    if sys.argv[2:] != ["--check"]:
        print(MARK)
        print(table)
        return
    shown = shown_in(os.path.join(root, "ARCHITECTURE.md"))
    if shown is None:
        print("FAIL: ARCHITECTURE.md lacks the line %s" % MARK)
        sys.exit(1)
    if shown != table:
        print("FAIL: ARCHITECTURE.md's layer table is not the one in %s; write it again with\n"
              "  python3 tests/layers/table.py . and put it in its place. It should read:\n%s" % (TABLE, table))
        sys.exit(1)
    print("PASS: ARCHITECTURE.md shows the layer table of %s" % TABLE)


if __name__ == "__main__":
    main()
