#!/usr/bin/env python3
"""The game installed under a temporary prefix, away from its source and build
folders. `cmake --install` lays out the programs, the bundled routes, the
desktop entry, the icon and the man pages; the installed tree is then moved to
another prefix, where the game races bundled route 4 from an empty working
folder, and names the installed routes folder, and no folder of the source
tree, when a route is missing.

With --readme the tree is made by the commands of the README's Installing
section, read from the README and run as written from the source folder, only
with its build folder and its prefix put elsewhere: the build folder into
BUILD_DIR (kept between runs, so that a run after the first builds only what
changed), the prefix into a temporary folder.

usage: installed_race.py KORBALIN SOURCE_DIR CMAKE BUILD_DIR [--readme]
"""

import filecmp
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import e2e_lib as e2e
from e2e_lib import check, log, poll

PROGRAMS = ["korbalin", "korbalin-gpx", "korbalin-results", "korbalin-server"]
ROUTES = "share/korbalin/routes"
DESKTOP = "share/applications/korbalin.desktop"
ICON = "share/icons/hicolor/scalable/apps/korbalin.svg"


# The README's recipe builds the game in this folder and installs it under this prefix.
README_BUILD = "build-play"
README_PREFIX = "~/.local"


def run(command, timeout=60, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)


def readme_commands(source_dir):
    """The command lines of the first code block of the README's Installing section."""
    text = open(os.path.join(source_dir, "README.md"), encoding="utf-8").read()
    section = re.search(r"^## Installing\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    check(section, "README.md has no section \"## Installing\"")
    block = re.search(r"((?:^    \S.*\n)+)", section.group(1), re.M)
    check(block, "the README's Installing section has no commands")
    return [line.strip() for line in block.group(1).splitlines()]


def install_as_readme_says(source_dir, build_dir, prefix):
    commands = readme_commands(source_dir)
    log("the README's commands:\n" + "\n".join(commands))
    recipe = "\n".join(commands)
    for place in (README_BUILD, README_PREFIX):
        check(place in recipe, "the README's commands no longer name %s, which this test puts elsewhere" % place)
    recipe = recipe.replace(README_PREFIX, shlex.quote(prefix)).replace(README_BUILD, shlex.quote(build_dir))
    env = dict(os.environ)
    # How many compilers run at once, and through ccache, the commands leave to the environment: a test among
    # others takes two cores.
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    if shutil.which("ccache"):
        env.setdefault("CMAKE_CXX_COMPILER_LAUNCHER", "ccache")
    # A build from scratch on a small, busy machine takes minutes: the bound is only against a hang.
    done = run(["bash", "-euc", recipe], timeout=1500, cwd=source_dir, env=env)
    check(done.returncode == 0, "the README's commands failed:\n%s%s" % (done.stdout[-4000:], done.stderr[-4000:]))


def check_layout(prefix, source_dir):
    for program in PROGRAMS:
        path = os.path.join(prefix, "bin", program)
        check(os.path.isfile(path) and os.access(path, os.X_OK), "%s is not installed as a program" % path)
        page = os.path.join(prefix, "share/man/man1", program + ".1")
        check(os.path.isfile(page), "no man page %s" % page)
        # groff -ww warns of any macro or escape it cannot read.
        shown = run(["groff", "-man", "-ww", "-z", "-Tutf8", page])
        check(shown.returncode == 0 and not shown.stderr, "man page %s: %s" % (page, shown.stderr))
    bundled = sorted(f for f in os.listdir(os.path.join(source_dir, "routes")) if f.endswith(".CSV"))
    installed = sorted(os.listdir(os.path.join(prefix, ROUTES)))
    check(installed == bundled, "installed routes %s, bundled %s" % (installed, bundled))
    for name in bundled:
        check(filecmp.cmp(os.path.join(source_dir, "routes", name), os.path.join(prefix, ROUTES, name), shallow=False),
              "installed %s differs from the bundled one" % name)

    desktop = os.path.join(prefix, DESKTOP)
    valid = run(["desktop-file-validate", desktop])
    check(valid.returncode == 0 and not valid.stdout.strip(), "desktop entry: %s%s" % (valid.stdout, valid.stderr))
    entry = dict(line.split("=", 1) for line in open(desktop).read().splitlines() if "=" in line)
    check(entry["Exec"].split()[0] in PROGRAMS, "the desktop entry starts %s" % entry["Exec"])
    check(os.path.basename(ICON) == entry["Icon"] + ".svg", "the desktop entry's icon %s is not %s"
          % (entry["Icon"], ICON))
    check(run(["xmllint", "--noout", os.path.join(prefix, ICON)]).returncode == 0, "the icon is no well-formed SVG")

    # The server's unit: under ProtectSystem=strict its one writable folder is its state folder, and the races it
    # holds are kept there.
    unit = os.path.join(prefix, "lib/systemd/system/korbalin-server.service")
    check(os.path.isfile(unit), "no systemd unit %s" % unit)
    service = dict(line.split("=", 1) for line in open(unit).read().splitlines() if "=" in line)
    check(service.get("ProtectSystem") == "strict" and service.get("StateDirectory") == "korbalin-server",
          "the unit gives the server no state folder: %s" % service)
    check(re.search(r"korbalin-server .*--history \$\{STATE_DIRECTORY\}/\S+", service["ExecStart"]),
          "the unit keeps the races outside its state folder: %s" % service["ExecStart"])


def finish_of(route_file):
    # The finish is the route's second-to-last point.
    points = [line for line in open(route_file).read().splitlines() if line.strip()]
    return float(points[-2].split(",")[0])


def test(exe, source_dir, cmake, build_dir, mode=None):
    for tool in ("groff", "desktop-file-validate", "xmllint"):
        check(shutil.which(tool), "missing tool: %s" % tool)
    scratch = tempfile.mkdtemp(prefix="korbalin-install-")
    try:
        first = os.path.join(scratch, "first")
        if mode == "--readme":
            install_as_readme_says(source_dir, build_dir, first)
        else:
            check(mode is None, "unknown mode %s" % mode)
            done = run([cmake, "--install", build_dir, "--prefix", first])
            check(done.returncode == 0, "cmake --install failed:\n%s%s" % (done.stdout, done.stderr))
        # Any prefix: the installed tree, moved, still finds its routes.
        prefix = os.path.join(scratch, "moved", "usr")
        os.makedirs(os.path.dirname(prefix))
        os.rename(first, prefix)
        check_layout(prefix, source_dir)

        game_exe = os.path.join(prefix, "bin", "korbalin")
        for tool in PROGRAMS[1:]:
            usage = run([os.path.join(prefix, "bin", tool), "--help"])
            check(usage.returncode == 0 and tool in usage.stdout, "%s --help: %s" % (tool, usage))

        finish = finish_of(os.path.join(prefix, ROUTES, "TRASA4.CSV"))
        with e2e.Game(game_exe, {}, "installed") as game:
            game.answer("", "", "", "")
            results = game.wait_results(3, 60)
            log("\n".join(r["line"] for r in results))
            check([r["rider"] for r in results] == [1, 2, 3], "result lines %s" % [r["line"] for r in results])
            # S is measured along the slopes, a little more than the distance.
            for r in results[:2]:
                check(finish - 2 <= r["S"] <= finish * 1.01, "rider %d ended at S=%d m, route 4 finishes at %.0f m"
                      % (r["rider"], r["S"], finish))
            game.keys("Escape")
            status = game.wait_exit(5)
            check(status == 0, "exit status %d after Esc, expected 0" % status)

        with e2e.Game(game_exe, {}, "installed-missing") as game:
            game.answer("", "", "", "9")
            check(poll(lambda: "TRASA9.CSV" in game.stderr() or not game.running(), 10),
                  "no report naming TRASA9.CSV:\n%s" % game.stderr())
            report = game.stderr()
            check(os.path.join(prefix, ROUTES) in report, "the report does not name %s:\n%s"
                  % (os.path.join(prefix, ROUTES), report))
            # The report names every folder searched: none of the source tree's.
            for path in {source_dir, os.path.realpath(source_dir)}:
                check(path not in report, "the installed game looked into the source tree:\n%s" % report)
            game.keys("space")
            check(game.wait_exit(5) == 1, "a missing route did not end with status 1")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    e2e.main(test, 1700 if "--readme" in sys.argv else 100)
