#include "sensors/hub.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "route/route.h"
#include "sensors/bluez.h"
#include "sensors/codec.h"
#include "sensors/discovery.h"
#include "sensors/link.h"

namespace korbalin {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The thread's longest sleep, which bounds how late the silence and gradient checks run.
constexpr int kTickMilliseconds = 50;
constexpr auto kConnectTimeout = std::chrono::seconds(20);
constexpr auto kCallTimeout = std::chrono::seconds(10);
constexpr auto kLeaveTimeout = std::chrono::seconds(2);

// A link with the BlueZ objects it uses.
struct Device {
  Link link;
  std::string device;   // object path, empty until BlueZ knows the device
  std::string power;    // the characteristic the power (a strap's heart rate) comes from
  std::string control;  // the Fitness Machine Control Point, empty without one
  std::string feature;  // the Fitness Machine Feature, empty without one
  std::string status;   // the Fitness Machine Status, empty without one
  std::string name;     // the device's own, as BlueZ last gave it; written under the hub's namesLock
};

}  // namespace

struct SensorHub::Impl {
  std::FILE* log = nullptr;
  // Each kind of device's, by SensorKind; slot 0 unused.
  std::array<std::array<SensorChannel, kRiderSlots>, kSensorKinds> channels;
  std::vector<Device> devices;
  // The devices' names, which the start-up screen reads while the thread writes them.
  mutable std::mutex namesLock;
  TrainerSettings trainer;
  std::unique_ptr<sdbus::IConnection> bus;
  bluez::ObjectTree tree;
  std::vector<sdbus::Slot> slots;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies;
  std::string adapter;
  Discovery discovery;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;
  Clock::time_point epoch = Clock::now();

  double now() const { return std::chrono::duration<double>(Clock::now() - epoch).count(); }

  void note(const std::string& line) {
    std::fprintf(log, "korbalin: %s\n", line.c_str());
    std::fflush(log);
  }

  sdbus::IProxy& proxy(const std::string& path) {
    auto& slot = proxies[path];
    if (!slot) slot = sdbus::createProxy(*bus, bluez::kBusName, path);
    return *slot;
  }

  // --- carrying out what a link asks ---

  // An asynchronous call for a link: the reply, with its values of the types
  // Values, reaches onReply only while the link has not gone down since the call.
  template <typename... Values, typename Reply, typename... Args>
  void call(Device& target, const std::string& path, const char* interface, const char* method,
            std::chrono::seconds timeout, Reply onReply, Args&&... args) {
    const unsigned generation = target.link.generation;
    Device* device = &target;
    proxy(path)
        .callMethodAsync(method)
        .onInterface(interface)
        .withTimeout(timeout)
        .withArguments(std::forward<Args>(args)...)
        .uponReplyInvoke([this, device, generation, onReply](const sdbus::Error* error, Values... values) {
          bluez::guarded([&] {
            if (generation != device->link.generation) return;
            LinkSteps steps;
            onReply(*device, error, values..., steps);
            carryOut(*device, steps);
          });
        });
  }

  static std::string why(const sdbus::Error* error) { return error ? error->getMessage() : std::string(); }

  // A StartNotify that succeeded, or found the session it asks for already held.
  static bool notifying(const sdbus::Error* error) {
    return !error || notifySessionHeld(error->getName(), error->getMessage());
  }

  void carryOut(Device& target, LinkSteps& steps) {
    for (const std::string& line : steps.notes) note(line);
    // Released after the link's unusableReason is written, so that a reader who sees Unusable also sees it.
    target.link.channel->state.store(target.link.state, std::memory_order_release);
    for (const Ask& ask : steps.asks) {
      switch (ask.kind) {
        case AskKind::Connect:
          call(target, target.device, bluez::kDeviceInterface, "Connect", kConnectTimeout,
               [this](Device& d, const sdbus::Error* error, LinkSteps& next) {
                 ConnectReply reply = ConnectReply::Connected;
                 if (error) {
                   reply = error->getName() == "org.bluez.Error.AlreadyConnected" ? ConnectReply::AlreadyConnected
                                                                                  : ConnectReply::Failed;
                 }
                 linkConnectReplied(d.link, reply, why(error), now(), next);
               });
          break;
        case AskKind::Disconnect:
          call(target, target.device, bluez::kDeviceInterface, "Disconnect", kCallTimeout,
               [](Device&, const sdbus::Error*, LinkSteps&) {});
          break;
        case AskKind::SubscribePower:
          call(target, target.power, bluez::kCharacteristicInterface, "StartNotify", kCallTimeout,
               [this](Device& d, const sdbus::Error* error, LinkSteps& next) {
                 linkSubscribed(d.link, notifying(error), why(error), now(), next);
               });
          break;
        case AskKind::ReadFeature: {
          const std::map<std::string, sdbus::Variant> options;
          call<Bytes>(
              target, target.feature, bluez::kCharacteristicInterface, "ReadValue", kCallTimeout,
              [](Device& d, const sdbus::Error* error, const Bytes& value, LinkSteps& next) {
                trainerFeatureRead(d.link.trainer, !error, value.data(), value.size(), linkName(d.link), next);
              },
              options);
          break;
        }
        case AskKind::SubscribeStatus:
          call(target, target.status, bluez::kCharacteristicInterface, "StartNotify", kCallTimeout,
               [](Device& d, const sdbus::Error*, LinkSteps& next) { trainerStatusSubscribed(d.link.trainer, next); });
          break;
        case AskKind::SubscribeControl:
          call(target, target.control, bluez::kCharacteristicInterface, "StartNotify", kCallTimeout,
               [this](Device& d, const sdbus::Error* error, LinkSteps& next) {
                 trainerControlSubscribed(d.link.trainer, notifying(error), why(error), linkName(d.link), now(), next);
               });
          break;
        case AskKind::WriteControl: {
          const std::map<std::string, sdbus::Variant> options = {{"type", std::string("request")}};
          call(
              target, target.control, bluez::kCharacteristicInterface, "WriteValue", kCallTimeout,
              [this](Device& d, const sdbus::Error* error, LinkSteps& next) {
                trainerWriteReplied(d.link.trainer, !error, why(error), linkName(d.link), now(), next);
              },
              Bytes(ask.message.bytes.begin(), ask.message.bytes.begin() + static_cast<long>(ask.message.size)),
              options);
          break;
        }
      }
    }
  }

  // What the tree says of a link's device, finding its object and, once
  // its services are resolved, its characteristics.
  DeviceFacts facts(Device& target) {
    DeviceFacts facts;
    const LinkState state = target.link.state;
    if (target.device.empty() &&
        (state == LinkState::Searching || state == LinkState::Connecting || state == LinkState::Lost)) {
      target.device = tree.device(target.link.request.address, adapter);
    }
    const bluez::Object* object = target.device.empty() ? nullptr : tree.find(target.device);
    if (!object) return facts;
    noteName(target, object->name);
    facts.known = true;
    facts.connected = object->connected;
    facts.servicesResolved = object->servicesResolved;
    const SensorKind kind = target.link.request.kind;
    if (facts.servicesResolved && target.link.state == LinkState::Resolving && kind == SensorKind::HeartRate) {
      target.power = tree.characteristic(target.device, kHeartRateService, kHeartRateMeasurement);
      facts.services.heartRate = !target.power.empty();
    } else if (facts.servicesResolved && target.link.state == LinkState::Resolving && kind == SensorKind::Cadence) {
      target.power = tree.characteristic(target.device, kSpeedCadenceService, kSpeedCadenceMeasurement);
      facts.services.speedCadence = !target.power.empty();
    } else if (facts.servicesResolved && target.link.state == LinkState::Resolving) {
      target.power = tree.characteristic(target.device, kCyclingPowerService, kCyclingPowerMeasurement);
      facts.services.cyclingPower = !target.power.empty();
      if (target.power.empty()) {
        target.power = tree.characteristic(target.device, kFitnessMachineService, kIndoorBikeData);
      }
      facts.services.bikeData = !target.power.empty() && !facts.services.cyclingPower;
      target.control = tree.characteristic(target.device, kFitnessMachineService, kFitnessMachineControlPoint);
      facts.services.trainer.control = !target.control.empty();
      target.feature = tree.characteristic(target.device, kFitnessMachineService, kFitnessMachineFeature);
      facts.services.trainer.feature = !target.feature.empty();
      target.status = tree.characteristic(target.device, kFitnessMachineService, kFitnessMachineStatus);
      facts.services.trainer.status = !target.status.empty();
    }
    return facts;
  }

  void noteName(Device& target, const std::string& name) {
    if (name.empty() || name == target.name) return;
    const std::lock_guard<std::mutex> hold(namesLock);
    target.name = name;
  }

  void down(Device& target, bool forgetDevice) {
    LinkSteps steps;
    linkDown(target.link, forgetDevice, now(), steps);
    forget(target, forgetDevice);
    carryOut(target, steps);
  }

  // After a link went down: its characteristics are read again, and its device too when it is gone.
  void forget(Device& target, bool forgetDevice) {
    if (isLinkActive(target.link.state)) return;
    target.power.clear();
    target.control.clear();
    target.feature.clear();
    target.status.clear();
    if (forgetDevice) target.device.clear();
  }

  void step(Device& target, double t) {
    const DeviceFacts known = facts(target);
    LinkSteps steps;
    linkTick(target.link, known, trainer, t, steps);
    forget(target, !target.link.deviceKnown);
    carryOut(target, steps);
  }

  // --- what BlueZ tells ---

  void propertiesChanged(sdbus::Message& message) {
    const bluez::Change change = bluez::applyChanged(tree, message);
    for (Device& target : devices) {
      Link& link = target.link;
      LinkSteps steps;
      if (change.path == target.device && change.interface == bluez::kDeviceInterface) {
        bool connected = true;
        if (bluez::read(change.changed, "Connected", connected) && !connected) {
          linkDisconnected(link, now(), steps);
          forget(target, false);
        }
      } else if (change.interface != bluez::kCharacteristicInterface) {
        continue;
      } else if (change.path == target.power && !target.power.empty()) {
        const auto it = change.changed.find("Value");
        if (it != change.changed.end()) {
          const bool valid = it->second.containsValueOfType<Bytes>();
          const Bytes value = valid ? it->second.get<Bytes>() : Bytes();
          linkPowerData(link, value.data(), value.size(), valid, now(), steps);
        }
        bool notifying = true;
        if (bluez::read(change.changed, "Notifying", notifying) && !notifying) linkNotifyingEnded(link, now());
      } else if (change.path == target.control && !target.control.empty()) {
        Bytes value;
        if (bluez::read(change.changed, "Value", value)) {
          trainerControlData(link.trainer, value.data(), value.size(), linkName(link), now(), steps);
        }
      } else if (change.path == target.status && !target.status.empty()) {
        Bytes value;
        if (bluez::read(change.changed, "Value", value)) {
          trainerStatusData(link.trainer, value.data(), value.size(), linkName(link), now(), steps);
        }
      }
      carryOut(target, steps);
    }
  }

  void interfacesRemoved(sdbus::Message& message) {
    sdbus::ObjectPath path;
    std::vector<std::string> interfaces;
    message >> path >> interfaces;
    tree.remove(path, interfaces);
    for (Device& target : devices) {
      if (path == target.device && !tree.find(path)) {
        down(target, true);
      } else if (isLinkActive(target.link.state) &&
                 (path == target.power || path == target.control || path == target.status)) {
        // Its services changed: read them again.
        down(target, false);
      }
    }
  }

  void ownerChanged(sdbus::Message& message) {
    std::string name, before, after;
    message >> name >> before >> after;
    if (name != bluez::kBusName) return;
    for (Device& target : devices) down(target, true);
    tree.clear();
    discovery = Discovery{};
    adapter.clear();
    if (after.empty()) {
      note("the Bluetooth service (BlueZ) stopped; waiting for it");
      return;
    }
    tree.load(bluez::readObjects(*bus));
  }

  // Discovers only while BlueZ does not know a requested device.
  void discover(double t) {
    bool wanted = false;
    for (const Device& target : devices) {
      if (target.link.state != LinkState::Unusable && target.device.empty() &&
          tree.device(target.link.request.address, adapter).empty()) {
        wanted = true;
      }
    }
    const bluez::Object* inUse = adapter.empty() ? nullptr : tree.find(adapter);
    if (!inUse || !inUse->powered) {
      // Devices are used only under the adapter that discovers them.
      const std::string powered = tree.adapter();
      if (powered != adapter) {
        if (!adapter.empty()) discovery = Discovery{};
        adapter = powered;
      }
    }
    if (adapter.empty()) return;
    if (!tree.find(adapter)->powered) {
      // BlueZ ends the discovery of an adapter switched off: it is started again once the adapter is back on.
      discovery.running = false;
      return;
    }
    keepDiscovery(
        discovery, wanted, proxy(adapter), t, [this] { return now(); },
        [this](const std::string& line) { note(line); });
  }

  // --- the thread ---

  void run() {
    while (!stopping.load()) {
      try {
        bluez::pump(*bus, kTickMilliseconds, wakeFd);
        const double t = now();
        discover(t);
        for (Device& target : devices) step(target, t);
      } catch (const std::exception& e) {
        note(std::string("Bluetooth links failed: ") + e.what());
        for (Device& target : devices) {
          target.link.channel->watts.store(0, std::memory_order_relaxed);
          target.link.channel->heartRate.store(kNoSensorReading, std::memory_order_relaxed);
          if (target.link.request.kind == SensorKind::Cadence) {
            target.link.channel->cadence.store(kNoSensorReading, std::memory_order_relaxed);
          }
          target.link.channel->state.store(LinkState::Lost, std::memory_order_relaxed);
        }
        return;
      }
    }
    leave();
  }

  // Disconnects what we connected, so that the devices are free for other programs.
  void leave() {
    for (Device& target : devices) {
      if (!target.link.weConnected || target.device.empty() || !tree.find(target.device)) continue;
      bluez::guarded([&] {
        proxy(target.device).callMethod("Disconnect").onInterface(bluez::kDeviceInterface).withTimeout(kLeaveTimeout);
      });
    }
    if (!adapter.empty()) endDiscovery(discovery, proxy(adapter));
  }
};

SensorHub::SensorHub(std::FILE* log) : impl_(std::make_unique<Impl>()) {
  impl_->log = log;
}

SensorHub::~SensorHub() {
  stop();
}

bool SensorHub::start(const std::vector<SensorRequest>& requests, const TrainerSettings& trainer, std::string& error) {
  Impl& hub = *impl_;
  assert(!hub.thread.joinable());
  try {
    hub.bus = sdbus::createSystemBusConnection();
  } catch (const sdbus::Error& e) {
    error = "no D-Bus system bus: " + e.getMessage();
    return false;
  }
  hub.trainer = trainer;
  hub.devices.clear();
  hub.devices.reserve(requests.size());
  for (const SensorRequest& request : requests) {
    assert(request.rider >= 1 && request.rider <= kSensorRiders);
    Device target;
    target.link.request = request;
    target.link.channel = &channel(request);
    hub.devices.push_back(target);
  }
  bluez::TreeSignals handlers;
  handlers.onInterfacesAdded = [&hub](sdbus::Message& m) { bluez::guarded([&] { bluez::applyAdded(hub.tree, m); }); };
  handlers.onInterfacesRemoved = [&hub](sdbus::Message& m) { bluez::guarded([&] { hub.interfacesRemoved(m); }); };
  handlers.onPropertiesChanged = [&hub](sdbus::Message& m) { bluez::guarded([&] { hub.propertiesChanged(m); }); };
  handlers.onOwnerChanged = [&hub](sdbus::Message& m) { bluez::guarded([&] { hub.ownerChanged(m); }); };
  try {
    hub.slots = bluez::subscribe(*hub.bus, handlers);
    hub.tree.load(bluez::readObjects(*hub.bus));
  } catch (const sdbus::Error& e) {
    error = "the Bluetooth service (BlueZ) does not answer: " + e.getMessage();
    hub.slots.clear();
    hub.bus.reset();
    return false;
  }
  hub.adapter = hub.tree.adapter();
  if (hub.adapter.empty()) {
    error = "no Bluetooth adapter";
  } else if (!hub.tree.find(hub.adapter)->powered) {
    error = "the Bluetooth adapter " + bluez::nodeName(hub.adapter) + " is switched off";
  }
  if (!error.empty()) {
    hub.slots.clear();
    hub.bus.reset();
    return false;
  }
  hub.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (Device& target : hub.devices) {
    target.device = hub.tree.device(target.link.request.address, hub.adapter);
    if (const bluez::Object* object = target.device.empty() ? nullptr : hub.tree.find(target.device)) {
      hub.noteName(target, object->name);
    }
    startLink(target.link, !target.device.empty(), hub.now());
    target.link.channel->state.store(target.link.state, std::memory_order_release);
  }
  hub.stopping.store(false);
  hub.thread = std::thread([&hub] { hub.run(); });
  return true;
}

void SensorHub::stop() {
  Impl& hub = *impl_;
  if (!hub.thread.joinable()) return;
  hub.stopping.store(true);
  const std::uint64_t one = 1;
  if (::write(hub.wakeFd, &one, sizeof one) < 0) {
    // The thread still sees the flag within one tick.
  }
  hub.thread.join();
  hub.proxies.clear();
  hub.slots.clear();
  hub.bus.reset();
  ::close(hub.wakeFd);
  hub.wakeFd = -1;
}

SensorChannel& SensorHub::channel(int rider, SensorKind kind) {
  assert(rider >= 1 && rider <= kSensorRiders);
  return impl_->channels[static_cast<std::size_t>(kind)][static_cast<std::size_t>(rider)];
}

SensorChannel& SensorHub::channel(const SensorRequest& request) {
  return channel(request.rider, request.kind);
}

std::string SensorHub::deviceName(const SensorRequest& request) const {
  const std::lock_guard<std::mutex> hold(impl_->namesLock);
  for (const Device& target : impl_->devices) {
    if (target.link.request.rider == request.rider && target.link.request.kind == request.kind) {
      return target.name.empty() ? std::string() : shortened(target.name);
    }
  }
  return std::string();
}

// The thread writes a link's unusableReason once, before it publishes Unusable, and never again; and it never
// changes the list of devices, which start fills before the thread begins.
std::string SensorHub::unusableReason(int rider, SensorKind kind) const {
  for (const Device& target : impl_->devices) {
    if (target.link.request.rider == rider && target.link.request.kind == kind) return target.link.unusableReason;
  }
  return std::string();
}

}  // namespace korbalin
