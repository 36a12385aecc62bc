"""Helpers for the end-to-end tests: a private Xvfb, the game in a scratch
folder with its own routes, xdotool input, window close and screenshots.

Every wait here is a poll against a deadline, so a hung game fails the test
instead of hanging it.
"""

import ctypes
import ctypes.util
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CANVAS_W = 1024
CANVAS_H = 768

# Rider colours, and the colour of the profile lines and plain text.
ORANGE = (230, 159, 0)
SKY_BLUE = (86, 180, 233)
BLUISH_GREEN = (0, 158, 115)
RIDER_COLOURS = {1: ORANGE, 2: SKY_BLUE, 3: BLUISH_GREEN}

RESULT_RE = re.compile(
    r"^([123]): V: +(-?[\d,]+) km/h +S: (-?\d+) m +T: (-?\d+) s +"
    r"Vs: +(-?[\d,]+|[^ ]*) km/h +E: (-?\d+)J +P: +(-?\d+) W\s*$")


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def log(message):
    print(message, flush=True)


def poll(predicate, timeout, interval=0.05):
    """Calls predicate until it returns something true or the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def parse_results(text):
    """The result lines of the output, as dicts, in the order written."""
    results = []
    for line in text.splitlines():
        m = RESULT_RE.match(line)
        if m:
            results.append({
                "rider": int(m.group(1)),
                "V": m.group(2),
                "S": int(m.group(3)),
                "T": int(m.group(4)),
                "Vs": m.group(5),
                "E": int(m.group(6)),
                "P": int(m.group(7)),
                "line": line,
            })
    return results


class Xvfb:
    """An X server of our own; Xvfb picks a free display and tells us which."""

    def __init__(self, screen="1280x1024x24"):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        os.set_blocking(read_end, False)
        while time.monotonic() < deadline and not number.endswith(b"\n"):
            try:
                chunk = os.read(read_end, 16)
            except BlockingIOError:
                chunk = None
            if chunk == b"":
                break
            if chunk:
                number += chunk
            else:
                time.sleep(0.02)
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise TestFailure("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        env = dict(os.environ, DISPLAY=self.display)
        ok = poll(lambda: subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, timeout=5).returncode == 0, 10, 0.1)
        if not ok:
            self.stop()
            raise TestFailure("Xvfb on %s does not answer xdpyinfo" % self.display)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_wm_delete(display_name, window):
    """Asks the window to close the way a window manager does when the
    player clicks the close button: a WM_DELETE_WINDOW client message."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display_name.encode())
    check(dpy, "cannot open display %s for the close message" % display_name)
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.send_event = 1
        event.xclient.display = dpy
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.l[1] = 0  # CurrentTime
        check(x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)) != 0, "XSendEvent failed")
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class Image:
    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data
        # Where the canvas sits in the captured window (scaled, centred).
        self.scale = min(width / CANVAS_W, height / CANVAS_H)
        self.left = (width - CANVAS_W * self.scale) / 2
        self.top = (height - CANVAS_H * self.scale) / 2

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def count(self, x0, y0, x1, y1, match):
        """Pixels matching in the canvas rectangle [x0,x1) x [y0,y1)."""
        px0 = max(0, int(self.left + x0 * self.scale))
        px1 = min(self.width, int(self.left + x1 * self.scale))
        py0 = max(0, int(self.top + y0 * self.scale))
        py1 = min(self.height, int(self.top + y1 * self.scale))
        n = 0
        for y in range(py0, py1):
            row = 3 * y * self.width
            for x in range(px0, px1):
                i = row + 3 * x
                if match(self.data[i], self.data[i + 1], self.data[i + 2]):
                    n += 1
        return n


def is_light(r, g, b):
    return r >= 190 and g >= 190 and b >= 190


def is_dark(r, g, b):
    return r < 48 and g < 48 and b < 48


def near(colour, tolerance=40):
    cr, cg, cb = colour

    def match(r, g, b):
        return abs(r - cr) + abs(g - cg) + abs(b - cb) <= tolerance
    return match


def parse_ppm(blob):
    # Binary P6: magic, width, height, maxval separated by whitespace, then RGB bytes.
    fields = []
    pos = 0
    while len(fields) < 4:
        while blob[pos:pos + 1].isspace():
            pos += 1
        if blob[pos:pos + 1] == b"#":
            pos = blob.index(b"\n", pos) + 1
            continue
        end = pos
        while not blob[end:end + 1].isspace():
            end += 1
        fields.append(blob[pos:end])
        pos = end
    pos += 1
    check(fields[0] == b"P6" and fields[3] == b"255", "unexpected screenshot format %r" % fields)
    width, height = int(fields[1]), int(fields[2])
    data = blob[pos:pos + 3 * width * height]
    check(len(data) == 3 * width * height, "short screenshot")
    return Image(width, height, data)


class Game:
    """korbalin started in a scratch folder on a private X server."""

    def __init__(self, exe, routes, name, args=(), stdout=None, env=None, screen=None):
        self.exe = exe
        self.args = list(args)
        self.extra_env = dict(env or {})
        self.name = name
        # The X server's screen, "WIDTHxHEIGHTxDEPTH": windows are read whole only within it.
        self.screen = screen
        # A file descriptor for the game's standard output; a file in the scratch folder by default.
        self.stdout_target = stdout
        self.workdir = tempfile.mkdtemp(prefix="korbalin-e2e-%s-" % name)
        for file_name, text in routes.items():
            with open(os.path.join(self.workdir, file_name), "w") as f:
                f.write(text)
        self.xvfb = None
        self.proc = None
        self.window = None
        self.exit_status = None

    def __enter__(self):
        try:
            self.xvfb = Xvfb(self.screen) if self.screen else Xvfb()
            # Races are kept in the scratch folder, never in the real home, and the settings come from there.
            self.env = dict(os.environ, DISPLAY=self.xvfb.display, SDL_VIDEODRIVER="x11",
                            XDG_DATA_HOME=os.path.join(self.workdir, "data"),
                            XDG_CONFIG_HOME=os.path.join(self.workdir, "config"))
            self.env.update(self.extra_env)
            self.env.pop("WAYLAND_DISPLAY", None)
            self.stdout_path = os.path.join(self.workdir, "stdout.txt")
            self.stderr_path = os.path.join(self.workdir, "stderr.txt")
            with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
                self.proc = subprocess.Popen([self.exe, *self.args], cwd=self.workdir, env=self.env,
                                             stdin=subprocess.DEVNULL,
                                             stdout=out if self.stdout_target is None else self.stdout_target,
                                             stderr=err)
            self.started = time.monotonic()
            found = self.xdotool("search", "--sync", "--name", "^KORBALIN$", timeout=15)
            check(found.returncode == 0 and found.stdout.split(),
                  "no window titled KORBALIN appeared: %s" % found.stderr.strip())
            self.window = int(found.stdout.split()[0])
            return self
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise

    def __exit__(self, kind, value, tb):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        if kind is not None:
            log("--- %s: stdout ---\n%s" % (self.name, self.stdout()))
            log("--- %s: stderr ---\n%s" % (self.name, self.stderr()))
        if self.xvfb is not None:
            self.xvfb.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)
        return False

    # --- process ---------------------------------------------------------

    def stdout(self):
        try:
            with open(self.stdout_path, errors="replace") as f:
                return f.read()
        except (OSError, AttributeError):
            return ""

    def stderr(self):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read()
        except (OSError, AttributeError):
            return ""

    def results(self):
        return parse_results(self.stdout())

    def wait_results(self, count, timeout):
        """Waits until the output holds count result lines; returns them."""
        poll(lambda: len(self.results()) >= count or self.proc.poll() is not None, timeout)
        results = self.results()
        check(len(results) >= count, "expected %d result lines within %.0f s, got %d (exit status %s)"
              % (count, timeout, len(results), self.proc.poll()))
        return results

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("korbalin still running %.1f s later" % timeout)

    # --- input -----------------------------------------------------------

    def xdotool(self, *args, timeout=10):
        try:
            return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("xdotool %s did not return within %d s" % (" ".join(args), timeout))

    def focus(self):
        # No window manager runs: the window gets the keyboard focus from us,
        # and then the keys arrive through the X test extension like real ones.
        self.xdotool("windowfocus", "--sync", str(self.window))

    def keys(self, *names):
        self.focus()
        done = self.xdotool("key", "--delay", "30", *names)
        check(done.returncode == 0, "xdotool key %s failed: %s" % (names, done.stderr))

    def type(self, text):
        self.focus()
        done = self.xdotool("type", "--delay", "30", text)
        check(done.returncode == 0, "xdotool type %r failed: %s" % (text, done.stderr))

    def answer(self, *entries):
        """Answers prompts in turn: each entry is typed and ended with Enter."""
        for entry in entries:
            if entry:
                self.type(entry)
            self.keys("Return")

    def mouse_to(self, x, y):
        done = self.xdotool("mousemove", "--window", str(self.window), str(x), str(y))
        check(done.returncode == 0, "xdotool mousemove failed: %s" % done.stderr)

    def close_window(self):
        send_wm_delete(self.xvfb.display, self.window)

    # --- screen ----------------------------------------------------------

    def window_size(self):
        geo = self.xdotool("getwindowgeometry", "--shell", str(self.window))
        values = dict(line.split("=", 1) for line in geo.stdout.split() if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def screenshot(self, keep=None):
        shot = subprocess.run(["import", "-window", str(self.window), "png:-"], env=self.env,
                              capture_output=True, timeout=20)
        check(shot.returncode == 0 and shot.stdout, "import failed: %s" % shot.stderr.decode(errors="replace"))
        if keep:
            with open(keep, "wb") as f:
                f.write(shot.stdout)
        ppm = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=shot.stdout,
                             capture_output=True, timeout=20)
        check(ppm.returncode == 0, "convert failed: %s" % ppm.stderr.decode(errors="replace"))
        return parse_ppm(ppm.stdout)


def _out_of_time(*_):
    raise TestFailure("stopped: out of time, or terminated")


def main(test, time_limit):
    """Runs test(exe, source_dir, *more arguments) and turns its outcome into an exit status.
    time_limit (s) stays below the CTest timeout, so that an overdue test still
    stops its game and its X server itself."""
    if len(sys.argv) < 3:
        print("usage: %s KORBALIN_EXECUTABLE SOURCE_DIR [MORE...]" % sys.argv[0], file=sys.stderr)
        sys.exit(2)
    for tool in ("Xvfb", "xdotool", "xdpyinfo", "import", "convert"):
        if shutil.which(tool) is None:
            print("missing tool: %s" % tool, file=sys.stderr)
            sys.exit(1)
    signal.signal(signal.SIGTERM, _out_of_time)
    signal.signal(signal.SIGALRM, _out_of_time)
    signal.alarm(time_limit)
    started = time.monotonic()
    try:
        test(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), *sys.argv[3:])
    except TestFailure as failure:
        print("FAIL: %s" % failure, flush=True)
        sys.exit(1)
    log("PASS (%.1f s)" % (time.monotonic() - started))


def rolling_route(finish, beyond=None, step=50, base=100.0, swing=8.0, hill=700.0):
    """Route text: gentle hills every `hill` metres up to the finish, then one
    long last segment to `beyond`. The finish is the second-to-last point;
    with the last point far beyond it, a panel that scrolls on past the finish
    still has a stretch of profile to show."""
    lines = []
    d = 0
    while d <= finish:
        lines.append("%.1f,%.1f" % (d, base + swing * math.sin(2 * math.pi * d / hill)))
        d += step
    check(lines[-1].startswith("%.1f," % finish), "the finish must be a multiple of the step")
    lines.append("%.1f,%.1f" % (beyond if beyond is not None else finish + step, base))
    return "\n".join(lines) + "\n"


def status_rows(image):
    """Counts per status row of the pixels in each rider's colour; rows by
    rider: rider 2 at the top, rider 1 at half height, rider 3 at the bottom."""
    rows = {2: (0, 14), 1: (384, 398), 3: (755, 768)}
    counts = {}
    for rider, (y0, y1) in rows.items():
        # Right of the mass label, where the figures stand.
        counts[rider] = {other: image.count(100, y0, CANVAS_W, y1, near(colour))
                         for other, colour in RIDER_COLOURS.items()}
    return counts


def shows_race_screen(image):
    """True when all three status rows stand in their riders' colours."""
    counts = status_rows(image)
    return all(counts[r][r] >= 40 for r in counts)


def wait_screen(game, predicate, timeout, interval=0.1):
    """Takes screenshots until predicate(image) holds or the time is up;
    returns whether it held and the last screenshot."""
    last = [None]

    def holds():
        last[0] = game.screenshot()
        return predicate(last[0])
    return bool(poll(holds, timeout, interval)), last[0]


def wait_race_screen(game, timeout):
    """Polls screenshots until the race screen is up; returns the last one."""
    up, image = wait_screen(game, shows_race_screen, timeout)
    check(up, "the race screen did not appear within %.0f s" % timeout)
    return image
