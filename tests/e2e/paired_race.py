#!/usr/bin/env python3
"""Set up once, then ride with no option at all: `korbalin --pair` and
`--pair-hr` write rider 1's power meter and strap into the settings file
of a scratch home (HOME and XDG_CONFIG_HOME point there, never at the
user's own), keeping the file's other lines and comments; then a bare
`korbalin` connects both, names them as they name themselves, rides in
real time as no pace is set anywhere (and says so once), and races on the
meter's watts. The settings file is the same, byte for byte, afterwards.

usage: paired_race.py KORBALIN SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sensors"))

import bluez_mock as bm  # noqa: E402
import e2e_lib as e2e  # noqa: E402
from e2e_lib import check, log, poll  # noqa: E402

METER = "C8:3A:35:0F:9E:01"
STRAP = "F0:13:C3:5A:77:01"
WATTS = 280
SETTINGS = "# my settings, kept as they are\n\nno-history = true   # no kept races here\n"
# A flat 80 m to the finish, a few seconds of riding in real time.
ROUTE = "0.0,100.0\n40.0,100.0\n80.0,100.0\n1000.0,100.0\n"


def pair(exe, env, *args):
    done = subprocess.run([exe, *args], env=env, capture_output=True, text=True, timeout=10)
    check(done.returncode == 0, "%r: exit status %d: %s" % (args, done.returncode, done.stderr))
    return done.stdout


def set_up(exe, home):
    """Pairs rider 1's devices into the settings file of the scratch home;
    gives the file's path, its text and its state after the pairing."""
    config = os.path.join(home, "config")
    settings = os.path.join(config, "korbalin", "korbalin.conf")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w") as f:
        f.write(SETTINGS)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config)
    env.pop("DISPLAY", None)
    said = pair(exe, env, "--pair", "1=" + METER.lower()) + pair(exe, env, "--pair-hr", "1=" + STRAP)
    check(METER in said and STRAP in said and settings in said, "pairing says nothing of it: %r" % said)
    with open(settings) as f:
        paired = f.read()
    check(paired == SETTINGS + "sensor = 1=%s\nhr = 1=%s\n" % (METER, STRAP),
          "the settings file after pairing:\n" + paired)
    written = os.stat(settings)
    return settings, paired, written


def test(exe, source_dir):
    with bm.MockBluez() as mock:
        mock.add_adapter()
        meter = mock.add_sensor(METER, "Crank Meter", [bm.CYCLING_POWER])
        strap = mock.add_sensor(STRAP, "HRM Pro", [bm.HEART_RATE])
        game = e2e.Game(exe, {"TRASA4.CSV": ROUTE}, "paired-race", [],
                        env={"DBUS_SYSTEM_BUS_ADDRESS": mock.address})
        home = game.workdir
        try:
            settings, paired, written = set_up(exe, home)
        except BaseException:
            shutil.rmtree(home, ignore_errors=True)
            raise

        game.extra_env["HOME"] = home
        with game:
            check(poll(lambda: "rider 1 (%s): ready" % METER in game.stderr()
                       and "rider 1 heart rate (%s): ready" % STRAP in game.stderr(), 15),
                  "the paired devices did not get ready:\n" + game.stderr())
            check('rider 1 (%s) is "Crank Meter"' % METER in game.stderr()
                  and 'rider 1 heart rate (%s) is "HRM Pro"' % STRAP in game.stderr(),
                  "the devices are not named:\n" + game.stderr())
            check(game.stderr().count("ride in real time: pace 1") == 1, "no single word of the real-time pace:\n"
                  + game.stderr())

            def notify():
                meter.notify(bm.CYCLING_POWER_MEASUREMENT, bm.cycling_power(WATTS))
                strap.notify(bm.HEART_RATE_MEASUREMENT, bm.heart_rate(140))

            notify()
            game.answer("", "", "", "")
            e2e.wait_race_screen(game, 15)
            race_started = time.monotonic()
            while game.running() and not game.results() and time.monotonic() - race_started < 60:
                notify()
                time.sleep(0.2)
            took = time.monotonic() - race_started
            results = game.wait_results(3, 5)
            log("\n".join(r["line"] for r in results))
            one = results[0]
            check(one["P"] == WATTS, "rider 1 shows %d W, the power meter sends %d W" % (one["P"], WATTS))
            # The results line cuts the odometer to whole metres: a rider past the 80 m line may show 79.
            check(one["S"] >= 79, "rider 1 did not finish")
            # A paced race never runs ahead of the clock: flat out, these seconds would pass in a moment.
            slowest = max(r["T"] for r in results[:2])
            check(took >= slowest - 1, "a race of %d s over in %.1f s: not in real time" % (slowest, took))
            game.keys("Escape")
            check(game.wait_exit(10) == 0, "exit status not 0")
            check(not os.path.exists(os.path.join(home, "data")), "a race was kept despite the file's no-history")
            with open(settings) as f:
                check(f.read() == paired, "the game changed the settings file")
            check(os.stat(settings).st_mtime_ns == written.st_mtime_ns, "the game wrote the settings file again")


if __name__ == "__main__":
    e2e.main(test, 110)
