"""A mock BlueZ on a private system bus, for tests without Bluetooth hardware.

A dbus-daemon of our own (configured like a system bus that lets the test
user do everything) runs python3-dbusmock's bluez5 template, which gives the
object manager and the adapters. The devices, with the properties of the
template's AddDevice, and their GATT service and characteristic objects are
added with dbusmock's AddObject, AddMethods and AddProperties: Connect and
Disconnect set Connected and ServicesResolved as BlueZ does; StartNotify and
StopNotify open and close the client's notify session and set Notifying;
notifications are PropertiesChanged on Value; writes to a Fitness Machine
Control Point are recorded with their time and answered with a response
indication.

As BlueZ, the mock holds one notify session per client (the tests have one
client, the program under test): a second StartNotify fails, with
org.bluez.Error.Failed "Already notifying" or, as the device's
second_notify says, org.bluez.Error.InProgress, and a session outlives the
connection: after a reconnection BlueZ enables the notifications again by
itself. As a trainer does, the control point refuses a write while its
indications are off (ATT error 0xFD, Client Characteristic Configuration
Descriptor improperly configured), recording nothing.

The program under test reaches this bus through DBUS_SYSTEM_BUS_ADDRESS
(see env()). Every wait is bounded, and stop() ends both processes.

Run by hand (for example to try `korbalin --sensor` without a bike):
    python3 tests/sensors/bluez_mock.py
prints the bus address and keeps a power meter AA:BB:CC:00:00:01 sending
200 W at 88 rpm (crank revolution data), a smart trainer AA:BB:CC:00:00:02
sending 150 W at 90 rpm (or, 1 s after it, the power target it was given)
and a heart-rate strap AA:BB:CC:00:00:03 sending about 142 bpm until Ctrl-C.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import dbus

ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
SERVICE = "org.bluez.GattService1"
CHARACTERISTIC = "org.bluez.GattCharacteristic1"
PROPERTIES = "org.freedesktop.DBus.Properties"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
MOCK = "org.freedesktop.DBus.Mock"
BLUEZ_MOCK = "org.bluez.Mock"
# The harness's own knobs on a mock object; no client looks at them.
HARNESS = "org.korbalin.Harness"

CYCLING_POWER = 0x1818
FITNESS_MACHINE = 0x1826
CYCLING_POWER_MEASUREMENT = 0x2A63
INDOOR_BIKE_DATA = 0x2AD2
CONTROL_POINT = 0x2AD9
FEATURE = 0x2ACC
STATUS = 0x2ADA
HEART_RATE = 0x180D
HEART_RATE_MEASUREMENT = 0x2A37
SPEED_CADENCE = 0x1816
CSC_MEASUREMENT = 0x2A5B
CSC_FEATURE = 0x2A5C


def uuid(short):
    return "0000%04x-0000-1000-8000-00805f9b34fb" % short


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

# Code run inside the mock (dbusmock's method snippets: self is the object,
# args the arguments; dbus and time are at hand).
# Services resolve ResolveDelay seconds after the connection, as real
# devices take seconds to give their GATT database, or never
# (NeverResolves), as some links stay up without them; a device that
# another local client connects as Connect arrives (ConnectedElsewhere)
# answers "already connected".
# BlueZ enables the notifications of the client's sessions again once the
# services are back (objects is dbusmock's table of every object).
RESUME_SESSIONS = """
def resume(device):
    for path, chrc in list(objects.items()):
        if path.startswith(device.path + '/') and '%(h)s' in chrc.props and chrc.props['%(h)s']['Session']:
            chrc.UpdateProperties('%(c)s', {'Notifying': dbus.Boolean(True)})
""" % {"h": HARNESS, "c": CHARACTERISTIC}

# Notifications end with the connection; the sessions stay.
END_NOTIFYING = """
for path, chrc in list(objects.items()):
    if path.startswith(self.path + '/') and '%(c)s' in chrc.props and chrc.props['%(c)s']['Notifying']:
        chrc.UpdateProperties('%(c)s', {'Notifying': dbus.Boolean(False)})
""" % {"c": CHARACTERISTIC}

CONNECT = RESUME_SESSIONS + """
if not self.props['%(h)s']['Reachable']:
    raise dbus.exceptions.DBusException('Page Timeout', name='org.bluez.Error.Failed')
elsewhere = self.props['%(h)s']['ConnectedElsewhere']
never = self.props['%(h)s']['NeverResolves']
if self.props['%(d)s']['Connected'] or elsewhere:
    if elsewhere:
        self.UpdateProperties('%(d)s', {'Connected': dbus.Boolean(True)})
        if not never:
            self.UpdateProperties('%(d)s', {'ServicesResolved': dbus.Boolean(True)})
            resume(self)
    raise dbus.exceptions.DBusException('Already Connected', name='org.bluez.Error.AlreadyConnected')
self.UpdateProperties('%(d)s', {'Connected': dbus.Boolean(True)})
delay = float(self.props['%(h)s']['ResolveDelay'])
if never:
    pass
elif delay > 0:
    from gi.repository import GLib
    def resolve(device=self, resume=resume):
        if device.props['%(d)s']['Connected']:
            device.UpdateProperties('%(d)s', {'ServicesResolved': dbus.Boolean(True)})
            resume(device)
        return False
    GLib.timeout_add(int(delay * 1000), resolve)
else:
    self.UpdateProperties('%(d)s', {'ServicesResolved': dbus.Boolean(True)})
    resume(self)
""" % {"h": HARNESS, "d": DEVICE}

DISCONNECT = END_NOTIFYING + """
self.UpdateProperties('%(d)s', {'ServicesResolved': dbus.Boolean(False)})
self.UpdateProperties('%(d)s', {'Connected': dbus.Boolean(False)})
""" % {"d": DEVICE}

START_NOTIFY = """
h = self.props['%(h)s']
if not h['AllowNotify']:
    raise dbus.exceptions.DBusException('Not permitted', name='org.bluez.Error.NotPermitted')
if h['Session']:
    if h['SecondNotify'] == 'in-progress':
        raise dbus.exceptions.DBusException('In Progress', name='org.bluez.Error.InProgress')
    raise dbus.exceptions.DBusException('Already notifying', name='org.bluez.Error.Failed')
h['Session'] = dbus.Boolean(True)
self.UpdateProperties('%(c)s', {'Notifying': dbus.Boolean(True)})
""" % {"h": HARNESS, "c": CHARACTERISTIC}

STOP_NOTIFY = """
if not self.props['%(h)s']['Session']:
    raise dbus.exceptions.DBusException('No notify session started', name='org.bluez.Error.Failed')
self.props['%(h)s']['Session'] = dbus.Boolean(False)
self.UpdateProperties('%(c)s', {'Notifying': dbus.Boolean(False)})
""" % {"h": HARNESS, "c": CHARACTERISTIC}

# A notification reaches the clients only while they asked for them.
NOTIFY = """
if self.props['%(c)s']['Notifying']:
    self.UpdateProperties('%(c)s', {'Value': dbus.Array(args[0], signature='y')})
""" % {"c": CHARACTERISTIC}

# A Value of the wrong type, as a broken stack might send it.
NOTIFY_WRONG_TYPE = """
self.EmitSignal('%(p)s', 'PropertiesChanged', 'sa{sv}as',
                ['%(c)s', {'Value': dbus.String('not bytes', variant_level=1)}, []])
""" % {"p": PROPERTIES, "c": CHARACTERISTIC}

# A control point write: recorded, then answered with 0x80, the op code and
# a result, as a trainer does. Control is granted, and lost by Revoke; Start
# or Resume needs control; a simulation write, and a power target (0x05) on a
# trainer whose features offer it (PowerTarget; "not supported" otherwise),
# take effect only under control and once started, and so does a resistance
# level (0x04): a target is the trainer's to hold (self.target: when it came,
# its watts, the power before it) until a simulation write or a resistance
# level ends it. Results overrides the result of an op code (0: no
# answer); the answers come AnswerDelay seconds late.
WRITE_CONTROL = """
if not self.props['%(c)s']['Notifying']:
    raise dbus.exceptions.DBusException('Operation failed with ATT error: 0xfd', name='org.bluez.Error.Failed')
data = [int(b) for b in args[0]]
if not hasattr(self, 'writes'):
    self.writes = []
h = self.props['%(h)s']
op = data[0] if data else 0
if op == 0x00:
    result = 1
elif op in (0x04, 0x07, 0x11) or (op == 0x05 and h['PowerTarget']):
    result = 1 if h['Controlled'] else 5
else:
    result = 2
results = h['Results']
if dbus.Byte(op) in results:
    result = int(results[dbus.Byte(op)])
applied = False
if result == 1:
    if op == 0x00:
        h['Controlled'] = dbus.Boolean(True)
    elif op == 0x07:
        h['Started'] = dbus.Boolean(True)
    elif op in (0x04, 0x11):
        applied = bool(h['Started'])
        if applied:
            self.target = None
    elif op == 0x05 and len(data) >= 3:
        applied = bool(h['Started'])
        if applied:
            self.target = (time.time(), int.from_bytes(bytes(data[1:3]), 'little', signed=True), measured(self))
self.writes.append((time.time(), data, applied))
if result:
    answer = dbus.Array([0x80, op, result], signature='y')
    delay = float(h['AnswerDelay'])
    if delay > 0:
        from gi.repository import GLib
        def late(point=self, value=answer):
            point.UpdateProperties('%(c)s', {'Value': value})
            return False
        GLib.timeout_add(int(delay * 1000), late)
    else:
        self.UpdateProperties('%(c)s', {'Value': answer})
""" % {"h": HARNESS, "c": CHARACTERISTIC}

# As BlueZ, no discovery on an adapter switched off (the template's starts one anyway).
START_DISCOVERY = """
if not self.props['%(a)s']['Powered']:
    raise dbus.exceptions.DBusException('Resource Not Ready', name='org.bluez.Error.NotReady')
self.UpdateProperties('%(a)s', {'Discovering': dbus.Boolean(True)})
""" % {"a": ADAPTER}

# The power a trainer measures, and sends as its Indoor Bike Data while it rides: the rider's own (RiderWatts),
# or the target it holds once TargetLag seconds have passed since the target came (the power before it until
# then), unless it ignores targets (IgnoreTargets), as some brakes do.
MEASURED = """
def measured(point):
    h = point.props['%(h)s']
    target = getattr(point, 'target', None)
    if target is None or h['IgnoreTargets']:
        return int(h['RiderWatts'])
    return target[1] if time.time() - target[0] >= float(h['TargetLag']) else target[2]
""" % {"h": HARNESS}

WRITE_CONTROL = MEASURED + WRITE_CONTROL

# Ride(seconds): the trainer sends its measured power, at the rider's cadence (RiderCadence, rpm; 90 unless set),
# every so many seconds while its client listens, until StopRiding.
RIDE = MEASURED + """
from gi.repository import GLib
self.props['%(h)s']['Riding'] = dbus.Boolean(True)
def send(point=self, measured=measured):
    h = point.props['%(h)s']
    if not h['Riding']:
        return False
    bike = objects[str(h['BikeData'])]
    if bike.props['%(c)s']['Notifying']:
        watts = measured(point) & 0xFFFF
        cadence = int(h['RiderCadence']) * 2 & 0xFFFF
        value = [0x44, 0x00, 0xC4, 0x09, cadence & 0xFF, cadence >> 8, watts & 0xFF, watts >> 8]
        bike.UpdateProperties('%(c)s', {'Value': dbus.Array(value, signature='y')})
    return True
GLib.timeout_add(int(float(args[0]) * 1000), send)
""" % {"h": HARNESS, "c": CHARACTERISTIC}

STOP_RIDING = "self.props['%s']['Riding'] = dbus.Boolean(False)" % HARNESS
MEASURED_NOW = MEASURED + "ret = dbus.Int32(measured(self))"

WRITES = "ret = [(dbus.Double(w[0]), dbus.Array(w[1], signature='y')) for w in getattr(self, 'writes', [])]"
APPLIED = "ret = [dbus.Array(w[1], signature='y') for w in getattr(self, 'writes', []) if w[2]]"

# Fitness Machine Feature: cadence, distance, resistance, power and heart rate
# measured; resistance, power (bit 3) and indoor bike simulation (bit 13)
# targets, the power and simulation targets left out as asked.
def feature(simulation, power_target):
    return [0x86, 0x44, 0x00, 0x00, 0x0C if power_target else 0x04, 0x20 if simulation else 0x00, 0x00, 0x00]


class MockFailure(Exception):
    pass


def _end(proc):
    """Ends a process of ours: politely, then for sure."""
    if proc is not None and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)


def _wait(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise MockFailure("timed out waiting for " + what)


class Sensor:
    """One device: its object path and the paths of its characteristics."""

    def __init__(self, mock, address, path):
        self.mock = mock
        self.address = address
        self.path = path
        self.characteristics = {}  # UUID (16 bits) -> path

    def _harness(self, path=None):
        return dbus.Interface(self.mock.bus.get_object("org.bluez", path or self.path), HARNESS)

    def _mock(self, path=None):
        return dbus.Interface(self.mock.bus.get_object("org.bluez", path or self.path), MOCK)

    def _set(self, path, interface, name, value):
        dbus.Interface(self.mock.bus.get_object("org.bluez", path), PROPERTIES).Set(interface, name, value)

    def notify(self, characteristic, data):
        """Sends a notification (bytes) if the client asked for them."""
        self._harness(self.characteristics[characteristic]).Notify(dbus.Array(data, signature="y"))

    def notify_wrong_type(self, characteristic):
        self._harness(self.characteristics[characteristic]).NotifyWrongType()

    def notifying(self, characteristic):
        props = dbus.Interface(self.mock.bus.get_object("org.bluez", self.characteristics[characteristic]),
                               PROPERTIES)
        return bool(props.Get(CHARACTERISTIC, "Notifying"))

    def connected(self):
        props = dbus.Interface(self.mock.bus.get_object("org.bluez", self.path), PROPERTIES)
        return bool(props.Get(DEVICE, "Connected"))

    def set_reachable(self, reachable):
        """An unreachable device fails Connect, as one out of range does."""
        self._set(self.path, HARNESS, "Reachable", dbus.Boolean(reachable))

    def drop(self):
        """The link goes down as at a supervision timeout: notifications end, then the connection."""
        for path in self.characteristics.values():
            self._mock(path).UpdateProperties(CHARACTERISTIC, {"Notifying": dbus.Boolean(False)})
        self._mock().UpdateProperties(DEVICE, {"ServicesResolved": dbus.Boolean(False)})
        self._mock().UpdateProperties(DEVICE, {"Connected": dbus.Boolean(False)})

    def _control(self, name, value):
        self._set(self.characteristics[CONTROL_POINT], HARNESS, name, value)

    def set_answer_delay(self, seconds):
        self._control("AnswerDelay", dbus.Double(seconds))

    def set_never_resolves(self, never):
        """Connections stay up without ever resolving the services."""
        self._set(self.path, HARNESS, "NeverResolves", dbus.Boolean(never))

    def sessions(self):
        """The characteristics (UUIDs) on which the client holds a notify session."""
        held = []
        for characteristic, path in self.characteristics.items():
            props = dbus.Interface(self.mock.bus.get_object("org.bluez", path), PROPERTIES)
            if props.Get(HARNESS, "Session"):
                held.append(characteristic)
        return held

    def set_connected_elsewhere(self, connected):
        """Another local client connects the device just as the game asks to."""
        self._set(self.path, HARNESS, "ConnectedElsewhere", dbus.Boolean(connected))

    def revoke_control(self):
        """The trainer's own button or another app takes over: control and the
        start are gone, and the status says "control permission lost"."""
        self._control("Controlled", dbus.Boolean(False))
        self._control("Started", dbus.Boolean(False))
        self.notify(STATUS, [0xFF])

    def stop_by_user(self):
        """The rider presses the trainer's stop button: it stops, and the
        status says "stopped by the user" (0x02, 0x01); it takes no gradient
        until it is started again."""
        self._control("Started", dbus.Boolean(False))
        self.notify(STATUS, [0x02, 0x01])

    def applied(self):
        """The gradients (0.01 %) of the simulation writes that took effect."""
        return [int.from_bytes(bytes([int(b) for b in d[3:5]]), "little", signed=True)
                for d in self._harness(self.characteristics[CONTROL_POINT]).Applied() if int(d[0]) == 0x11]

    def targets(self):
        """The watts of the power targets that took effect."""
        return [int.from_bytes(bytes([int(b) for b in d[1:3]]), "little", signed=True)
                for d in self._harness(self.characteristics[CONTROL_POINT]).Applied() if int(d[0]) == 0x05]

    def ride(self, watts, every=0.25):
        """The rider pedals at watts: the trainer sends its measured power
        (that, or the target it holds) every so many seconds."""
        self._control("RiderWatts", dbus.Int32(watts))
        self._harness(self.characteristics[CONTROL_POINT]).Ride(dbus.Double(every))

    def set_cadence(self, rpm):
        """The cadence the riding trainer sends from now on (90 rpm unless set)."""
        self._control("RiderCadence", dbus.Int32(rpm))

    def stop_riding(self):
        self._harness(self.characteristics[CONTROL_POINT]).StopRiding()

    def measured(self):
        """The power the trainer measures now."""
        return int(self._harness(self.characteristics[CONTROL_POINT]).Measured())

    def set_target_lag(self, seconds):
        """How long the trainer takes to hold a new target."""
        self._control("TargetLag", dbus.Double(seconds))

    def ignore_targets(self, ignore):
        """It answers targets with success and holds none, as some brakes do."""
        self._control("IgnoreTargets", dbus.Boolean(ignore))

    def set_control_result(self, op_code, result):
        """The result code the control point answers op_code with."""
        path = self.characteristics[CONTROL_POINT]
        props = dbus.Interface(self.mock.bus.get_object("org.bluez", path), PROPERTIES)
        results = dict(props.Get(HARNESS, "Results"))
        results[dbus.Byte(op_code)] = dbus.Byte(result)
        self._set(path, HARNESS, "Results", dbus.Dictionary(results, signature="yy"))

    def writes(self):
        """The control point writes so far: (time.time() of the write, list of bytes)."""
        if CONTROL_POINT not in self.characteristics:
            return []
        return [(float(t), [int(b) for b in data])
                for t, data in self._harness(self.characteristics[CONTROL_POINT]).Writes()]


class MockBluez:
    """A private bus, with the bluez5 template on it unless bluez is False."""

    def __init__(self, bluez=True):
        self.with_bluez = bluez
        self.dir = tempfile.mkdtemp(prefix="korbalin-bluez-")
        self.daemon = None
        self.mock = None
        self.address = None
        self.bus = None
        self.adapter = None

    def __enter__(self):
        try:
            self.start(self.with_bluez)
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_):
        self.stop()
        return False

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        return env

    def start(self, bluez=True):
        socket = os.path.join(self.dir, "system_bus_socket")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % socket)
        read_end, write_end = os.pipe()
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=%d" % write_end],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, "daemon.log"), "w"))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.address = f.readline().strip()
        if not self.address:
            raise MockFailure("dbus-daemon did not start")
        self.bus = dbus.bus.BusConnection(self.address)
        if bluez:
            self.start_bluez()

    def start_bluez(self):
        self.mock_log = os.path.join(self.dir, "dbusmock.log")
        self.mock = subprocess.Popen([sys.executable, "-m", "dbusmock", "--template", "bluez5", "-l", self.mock_log],
                                     env=self.env(), stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, "dbusmock.err"), "w"))
        _wait(lambda: self.bus.name_has_owner("org.bluez") or self.mock.poll() is not None, 15, "the mock BlueZ")
        if self.mock.poll() is not None:
            raise MockFailure("the mock BlueZ ended: " + self.mock_errors())

    def stop_bluez(self):
        """BlueZ goes away, as when bluetoothd stops."""
        _end(self.mock)

    def mock_errors(self):
        try:
            with open(os.path.join(self.dir, "dbusmock.err")) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        self.stop_bluez()
        _end(self.daemon)
        shutil.rmtree(self.dir, ignore_errors=True)

    # --- building the tree -------------------------------------------------

    def _root(self, interface=MOCK):
        return dbus.Interface(self.bus.get_object("org.bluez", "/"), interface)

    def _object(self, path, interface=MOCK):
        return dbus.Interface(self.bus.get_object("org.bluez", path), interface)

    def _announce(self, path, interfaces):
        self._root().EmitSignal(OBJECT_MANAGER, "InterfacesAdded", "oa{sa{sv}}",
                                [dbus.ObjectPath(path), interfaces])

    def add_adapter(self, name="hci0", powered=True):
        self.adapter = self._root(BLUEZ_MOCK).AddAdapter(name, "korbalin-test")
        self._object(self.adapter).AddMethod(ADAPTER, "StartDiscovery", "", "", START_DISCOVERY)
        if not powered:
            self._object(self.adapter).UpdateProperties(ADAPTER, {"Powered": dbus.Boolean(False)})
        return self.adapter

    def set_powered(self, powered, adapter=None):
        """The adapter switched off or on (rfkill, the desktop's switch);
        switched off, it ends its discovery as BlueZ does."""
        target = self._object(adapter or self.adapter)
        if not powered:
            target.UpdateProperties(ADAPTER, {"Discovering": dbus.Boolean(False)})
        target.UpdateProperties(ADAPTER, {"Powered": dbus.Boolean(powered)})

    def discovering(self):
        props = self._object(self.adapter, PROPERTIES)
        return bool(props.Get(ADAPTER, "Discovering"))

    def wait_discovering(self, timeout=10):
        _wait(self.discovering, timeout, "a discovery")

    def add_sensor(self, address, name, services, in_range=True, resolve_delay=0, simulation=True, advertised=None,
                   adapter=None, second_notify="failed", power_target=True):
        """A device offering services: a list of CYCLING_POWER, FITNESS_MACHINE
        (with Indoor Bike Data and the control point), HEART_RATE or
        SPEED_CADENCE (CSC Measurement, wheel and crank supported). A device
        out of range is one BlueZ remembers from before: no signal strength,
        and Connect fails until set_reachable(True).

        The device carries the properties of the template's AddDevice. It is
        built whole before BlueZ announces it, its GATT objects first, so a
        client that connects at once finds them, as BlueZ guarantees by the
        time it sets ServicesResolved. Its services resolve resolve_delay
        seconds after a connection (never after set_never_resolves(True)).
        A second StartNotify of a session fails as BlueZ's: "failed"
        (org.bluez.Error.Failed, "Already notifying") or "in-progress"
        (org.bluez.Error.InProgress). A trainer without simulation lacks the
        simulation target in its features, one without power_target the
        power target, which it then answers "not supported"; a trainer with
        it holds a target after 1 s (set_target_lag). advertised: the service UUIDs it
        advertises, by default its services. adapter: its adapter, by
        default the last one added."""
        adapter = adapter or self.adapter
        path = "%s/dev_%s" % (adapter, address.upper().replace(":", "_"))
        props = {
            "Address": dbus.String(address), "AddressType": dbus.String("random"),
            "Name": dbus.String(name), "Alias": dbus.String(name), "Icon": dbus.String(""),
            "Class": dbus.UInt32(0), "Appearance": dbus.UInt16(0),
            "UUIDs": dbus.Array([uuid(s) for s in (services if advertised is None else advertised)], signature="s"),
            "Paired": dbus.Boolean(False), "Connected": dbus.Boolean(False), "Trusted": dbus.Boolean(False),
            "Blocked": dbus.Boolean(False), "WakeAllowed": dbus.Boolean(False), "LegacyPairing": dbus.Boolean(False),
            "Adapter": dbus.ObjectPath(adapter), "Modalias": dbus.String(""),
            "ServicesResolved": dbus.Boolean(False),
            "ManufacturerData": dbus.Dictionary({}, signature="qv"),
            "ServiceData": dbus.Dictionary({}, signature="sv"),
        }
        if in_range:
            props["RSSI"] = dbus.Int16(-60)
            props["TxPower"] = dbus.Int16(0)
        self._root().AddObject(path, DEVICE, props, [
            ("Connect", "", "", CONNECT), ("Disconnect", "", "", DISCONNECT),
            ("Pair", "", "", ""), ("CancelPairing", "", "", ""),
            ("ConnectProfile", "s", "", ""), ("DisconnectProfile", "s", "", "")])
        self._object(path).AddProperties(HARNESS, {"Reachable": dbus.Boolean(in_range),
                                                   "ResolveDelay": dbus.Double(resolve_delay),
                                                   "ConnectedElsewhere": dbus.Boolean(False),
                                                   "NeverResolves": dbus.Boolean(False)})

        sensor = Sensor(self, address, path)
        handle = 0x10
        for service in services:
            service_path = "%s/service%04x" % (path, handle)
            self._root().AddObject(service_path, SERVICE, {
                "UUID": dbus.String(uuid(service)), "Device": dbus.ObjectPath(path),
                "Primary": dbus.Boolean(True), "Includes": dbus.Array([], signature="o")}, [])
            self._announce(service_path, {SERVICE: self._object(service_path, PROPERTIES).GetAll(SERVICE)})
            characteristics = {CYCLING_POWER: [(CYCLING_POWER_MEASUREMENT, ["notify"])],
                               FITNESS_MACHINE: [(FEATURE, ["read"]), (INDOOR_BIKE_DATA, ["notify"]),
                                                 (STATUS, ["notify"]), (CONTROL_POINT, ["write", "indicate"])],
                               HEART_RATE: [(HEART_RATE_MEASUREMENT, ["notify"])],
                               SPEED_CADENCE: [(CSC_MEASUREMENT, ["notify"]), (CSC_FEATURE, ["read"])]}[service]
            for number, (characteristic, flags) in enumerate(characteristics, 1):
                char_path = "%s/char%04x" % (service_path, handle + number)
                methods = [("ReadValue", "a{sv}", "ay", "ret = self.props['%s']['Value']" % CHARACTERISTIC),
                           ("StartNotify", "", "", START_NOTIFY), ("StopNotify", "", "", STOP_NOTIFY)]
                if characteristic == CONTROL_POINT:
                    methods.append(("WriteValue", "aya{sv}", "", WRITE_CONTROL))
                else:
                    methods.append(("WriteValue", "aya{sv}", "", ""))
                value = []
                if characteristic == FEATURE:
                    value = feature(simulation, power_target)
                elif characteristic == CSC_FEATURE:
                    value = [0x03, 0x00]  # wheel and crank revolution data
                self._root().AddObject(char_path, CHARACTERISTIC, {
                    "UUID": dbus.String(uuid(characteristic)), "Service": dbus.ObjectPath(service_path),
                    "Value": dbus.Array(value, signature="y"), "Notifying": dbus.Boolean(False),
                    "Flags": dbus.Array(flags, signature="s")}, methods)
                char = self._object(char_path)
                char.AddProperties(HARNESS, {"AllowNotify": dbus.Boolean(True), "Session": dbus.Boolean(False),
                                             "SecondNotify": dbus.String(second_notify),
                                             "Results": dbus.Dictionary({}, signature="yy"),
                                             "Controlled": dbus.Boolean(False), "Started": dbus.Boolean(False),
                                             "AnswerDelay": dbus.Double(0)})
                char.AddMethods(HARNESS, [("Notify", "ay", "", NOTIFY),
                                          ("NotifyWrongType", "", "", NOTIFY_WRONG_TYPE),
                                          ("Writes", "", "a(day)", WRITES), ("Applied", "", "aay", APPLIED)])
                if characteristic == CONTROL_POINT:
                    char.AddProperties(HARNESS, {
                        "PowerTarget": dbus.Boolean(power_target), "IgnoreTargets": dbus.Boolean(False),
                        "TargetLag": dbus.Double(1), "RiderWatts": dbus.Int32(0), "RiderCadence": dbus.Int32(90),
                        "Riding": dbus.Boolean(False),
                        "BikeData": dbus.ObjectPath(sensor.characteristics[INDOOR_BIKE_DATA])})
                    char.AddMethods(HARNESS, [("Ride", "d", "", RIDE), ("StopRiding", "", "", STOP_RIDING),
                                              ("Measured", "", "i", MEASURED_NOW)])
                self._announce(char_path, {CHARACTERISTIC: self._object(char_path, PROPERTIES).GetAll(CHARACTERISTIC)})
                sensor.characteristics[characteristic] = char_path
            handle += 0x10
        self._announce(path, {DEVICE: self._object(path, PROPERTIES).GetAll(DEVICE)})
        return sensor


def cycling_power(watts, flags=0, extra=b""):
    """A Cycling Power Measurement with the given flags and optional-field bytes."""
    return list((flags & 0xFFFF).to_bytes(2, "little") + (watts & 0xFFFF).to_bytes(2, "little") + extra)


def crank_power(watts, revolutions, event_time):
    """A Cycling Power Measurement with crank revolution data (flags 0x0020):
    cumulative revolutions and the last crank event time (1/1024 s), both
    taken modulo 65536 as the fields wrap around."""
    return cycling_power(watts, 0x0020, (revolutions & 0xFFFF).to_bytes(2, "little")
                         + (event_time & 0xFFFF).to_bytes(2, "little"))


def csc_crank(revolutions, event_time, wheel=None):
    """A CSC Measurement with crank revolution data (flag bit 1), after the
    wheel's (flag bit 0: cumulative revolutions, event time) when given; the
    crank fields taken modulo 65536 as they wrap around."""
    flags = 0x02
    body = b""
    if wheel is not None:
        flags |= 0x01
        body += (wheel[0] & 0xFFFFFFFF).to_bytes(4, "little") + (wheel[1] & 0xFFFF).to_bytes(2, "little")
    body += (revolutions & 0xFFFF).to_bytes(2, "little") + (event_time & 0xFFFF).to_bytes(2, "little")
    return [flags] + list(body)


def heart_rate(bpm, flags=0x06, extra=b""):
    """A Heart Rate Measurement: by default an 8-bit value with skin contact
    detected (flags 0x06); flag bit 0 makes the value 16 bits. extra: the
    energy expended and RR interval bytes its flags announce."""
    value = (bpm & 0xFFFF).to_bytes(2, "little") if flags & 0x01 else bytes([bpm & 0xFF])
    return [flags & 0xFF] + list(value + extra)


def indoor_bike(watts):
    """Indoor Bike Data with speed, cadence and power (flags 0x0044)."""
    return list((0x0044).to_bytes(2, "little") + (2500).to_bytes(2, "little") + (180).to_bytes(2, "little")
                + (watts & 0xFFFF).to_bytes(2, "little"))


def indoor_bike_split(watts):
    """One Indoor Bike Data packet as real trainers send it, in three
    notifications: the speed (flags 0x0000), the distance (more data and
    distance, 0x0011), the cadence and power (more data, cadence, power, 0x0045)."""
    return [[0x00, 0x00, 0xC4, 0x09], [0x11, 0x00, 0x10, 0x27, 0x00],
            list((0x0045).to_bytes(2, "little") + (180).to_bytes(2, "little") + (watts & 0xFFFF).to_bytes(2, "little"))]


def split_writes(writes):
    """A trainer's writes as (op codes before the first simulation write, the simulation writes)."""
    ops = [data[0] for _, data in writes]
    first = ops.index(0x11) if 0x11 in ops else len(ops)
    return ops[:first], writes[first:]


def _by_hand():
    with MockBluez() as mock:
        mock.add_adapter()
        meter = mock.add_sensor("AA:BB:CC:00:00:01", "Mock Power Meter", [CYCLING_POWER])
        trainer = mock.add_sensor("AA:BB:CC:00:00:02", "Mock Trainer", [FITNESS_MACHINE])
        strap = mock.add_sensor("AA:BB:CC:00:00:03", "Mock HRM", [HEART_RATE])
        print("DBUS_SYSTEM_BUS_ADDRESS=%s" % mock.address, flush=True)
        trainer.ride(150)
        print("power meter %s (200 W, 88 rpm), smart trainer %s (150 W or its target, 90 rpm), heart-rate strap %s "
              "(142 bpm); Ctrl-C ends" % (meter.address, trainer.address, strap.address), flush=True)
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        seen = 0
        start = time.monotonic()
        try:
            while True:
                # 88 rpm: a revolution every 698/1024 s.
                revolutions = int((time.monotonic() - start) * 88 / 60)
                meter.notify(CYCLING_POWER_MEASUREMENT, crank_power(200, revolutions, revolutions * 698))
                strap.notify(HEART_RATE_MEASUREMENT, heart_rate(140 + int(time.monotonic() - start) % 5))
                writes = trainer.writes()
                for t, data in writes[seen:]:
                    print("trainer write %s" % " ".join("%02x" % b for b in data), flush=True)
                seen = len(writes)
                time.sleep(0.25)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    _by_hand()
