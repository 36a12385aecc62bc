#include "sensors/hub.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "sensors/bluez.h"
#include "sensors/codec.h"
#include "sensors/policy.h"

namespace korbalin {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The thread's longest sleep, which bounds how late the silence and gradient checks run.
constexpr int kTickMilliseconds = 50;
constexpr auto kConnectTimeout = std::chrono::seconds(20);
constexpr auto kCallTimeout = std::chrono::seconds(10);
constexpr auto kLeaveTimeout = std::chrono::seconds(2);
// Connected but without services for this long: the link starts again.
constexpr double kResolveSeconds = 20;
// Connect answered, yet BlueZ has not said the device is connected: the link is down after this.
constexpr double kConnectedGraceSeconds = 2;
// A control point write whose response indication has not come by then is taken as answered.
constexpr double kResponseSeconds = 2;
// A trainer's control point that failed is asked again after this.
constexpr double kControlRetrySeconds = 5;

enum class Control : std::uint8_t {
  None,         // no control point, or not yet asked
  Subscribing,  // asking for its indications
  Asking,       // request control written, waiting for the response
  Granted,      // gradients go to it
  Refused,      // it said no; asked again on the next connection
};

struct Link {
  SensorRequest request;
  SensorChannel* channel = nullptr;
  LinkState state = LinkState::Idle;
  double since = 0;  // s, when the state began
  // Counts the link's downs; a reply from before the last one is stale.
  unsigned generation = 0;
  std::string device;        // object path, empty until BlueZ knows the device
  std::string power;         // the characteristic the power comes from
  bool bikeData = false;     // Indoor Bike Data rather than Cycling Power Measurement
  std::string control;       // the Fitness Machine Control Point, empty without one
  bool callPending = false;  // Connect or StartNotify of the power under way
  bool weConnected = false;  // we connected it, so we disconnect it at the end
  bool everReady = false;
  bool lossNoted = false;  // a loss was noted and no reconnection since
  bool connectFailureNoted = false;
  RetryPlan retry;
  // power
  double lastPower = 0;  // s, when power data last came
  bool silenceNoted = false;
  bool malformedNoted = false;
  // trainer
  Control controlState = Control::None;
  double controlRetry = 0;  // s, not asked again before this
  bool writePending = false;
  bool awaitingResponse = false;
  double writeTime = 0;  // s
  GradeSender grade;
  bool gradeRefusalNoted = false;
};

bool isActive(LinkState state) {
  return state == LinkState::Resolving || state == LinkState::Subscribing || state == LinkState::Ready;
}

}  // namespace

struct SensorHub::Impl {
  std::FILE* log = nullptr;
  std::array<SensorChannel, kSensorRiders + 1> channels;  // slot 0 unused
  std::vector<Link> links;
  TrainerSettings trainer;
  std::unique_ptr<sdbus::IConnection> bus;
  bluez::ObjectTree tree;
  std::vector<sdbus::Slot> slots;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies;
  std::string adapter;
  bool discovering = false;  // we asked for a discovery that runs
  bool discoveryPending = false;
  double discoveryRetry = 0;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;
  mutable std::mutex reasonsLock;
  std::array<std::string, kSensorRiders + 1> reasons;
  Clock::time_point epoch = Clock::now();

  double now() const { return std::chrono::duration<double>(Clock::now() - epoch).count(); }

  void note(const std::string& line) {
    std::fprintf(log, "korbalin: %s\n", line.c_str());
    std::fflush(log);
  }

  std::string who(const Link& link) const {
    return "rider " + std::to_string(link.request.rider) + " (" + link.request.address + ")";
  }

  sdbus::IProxy& proxy(const std::string& path) {
    auto& slot = proxies[path];
    if (!slot) slot = sdbus::createProxy(*bus, bluez::kBusName, path);
    return *slot;
  }

  void setState(Link& link, LinkState state) {
    link.state = state;
    link.since = now();
    // Released, so that a reader who sees Unusable also sees its reason.
    link.channel->state.store(state, std::memory_order_release);
  }

  // --- the link's steps ---

  void linkDown(Link& link, bool forgetDevice) {
    if (link.state == LinkState::Unusable) return;
    const bool wasActive = isActive(link.state);
    ++link.generation;
    link.callPending = false;
    link.power.clear();
    link.control.clear();
    link.controlState = Control::None;
    link.writePending = false;
    link.awaitingResponse = false;
    link.grade = GradeSender{};
    link.silenceNoted = false;
    link.malformedNoted = false;
    if (forgetDevice) link.device.clear();
    link.channel->watts.store(0, std::memory_order_relaxed);
    if (wasActive) {
      if (link.everReady && !link.lossNoted) {
        note(who(link) + " lost; 0 W until it is back, reconnecting");
        link.lossNoted = true;
      }
      noteAttemptFailed(link.retry, now());
    }
    setState(link, waitingState(link));
  }

  // Between attempts: lost once it was ready, else connecting to a device
  // BlueZ knows or searching for one it does not.
  LinkState waitingState(const Link& link) const {
    if (link.everReady) return LinkState::Lost;
    return link.device.empty() ? LinkState::Searching : LinkState::Connecting;
  }

  // An asynchronous call for a link: the reply reaches onReply only while
  // the link has not gone down since the call.
  template <typename Reply, typename... Args>
  void call(Link& link, const std::string& path, const char* interface, const char* method,
            std::chrono::seconds timeout, Reply onReply, Args&&... args) {
    const unsigned generation = link.generation;
    Link* target = &link;
    proxy(path)
        .callMethodAsync(method)
        .onInterface(interface)
        .withTimeout(timeout)
        .withArguments(std::forward<Args>(args)...)
        .uponReplyInvoke([target, generation, onReply](const sdbus::Error* error) {
          bluez::guarded([&] {
            if (generation == target->generation) onReply(*target, error);
          });
        });
  }

  void connect(Link& link) {
    link.callPending = true;
    call(link, link.device, bluez::kDeviceInterface, "Connect", kConnectTimeout,
         [this](Link& target, const sdbus::Error* error) { connected(target, error); });
  }

  void connected(Link& link, const sdbus::Error* error) {
    link.callPending = false;
    if (error && error->getName() != "org.bluez.Error.AlreadyConnected") {
      if (!link.connectFailureNoted) {
        note(who(link) + " not connected yet (" + error->getMessage() + "); trying again");
        link.connectFailureNoted = true;
      }
      noteAttemptFailed(link.retry, now());
      setState(link, waitingState(link));
      return;
    }
    link.weConnected = true;
    setState(link, LinkState::Resolving);
  }

  void subscribe(Link& link) {
    link.power = tree.characteristic(link.device, kCyclingPowerService, kCyclingPowerMeasurement);
    link.bikeData = link.power.empty();
    if (link.bikeData) link.power = tree.characteristic(link.device, kFitnessMachineService, kIndoorBikeData);
    link.control = tree.characteristic(link.device, kFitnessMachineService, kFitnessMachineControlPoint);
    if (link.power.empty()) {
      {
        std::lock_guard<std::mutex> hold(reasonsLock);
        reasons[static_cast<std::size_t>(link.request.rider)] =
            "offers neither Cycling Power Measurement nor Indoor Bike Data";
      }
      // At the start the start-up reports it; later only this note does.
      if (link.everReady) note(who(link) + " offers neither Cycling Power Measurement nor Indoor Bike Data");
      setState(link, LinkState::Unusable);
      return;
    }
    link.callPending = true;
    setState(link, LinkState::Subscribing);
    call(link, link.power, bluez::kCharacteristicInterface, "StartNotify", kCallTimeout,
         [this](Link& target, const sdbus::Error* error) { subscribed(target, error); });
  }

  void subscribed(Link& link, const sdbus::Error* error) {
    link.callPending = false;
    if (error) {
      note(who(link) + " refused its power notifications (" + error->getMessage() + "); trying again");
      noteAttemptFailed(link.retry, now());
      setState(link, LinkState::Resolving);
      return;
    }
    if (link.lossNoted) note(who(link) + " reconnected");
    link.lossNoted = false;
    link.everReady = true;
    link.connectFailureNoted = false;
    noteLinkUp(link.retry);
    link.lastPower = now();
    setState(link, LinkState::Ready);
  }

  void askForControl(Link& link) {
    link.controlState = Control::Subscribing;
    call(link, link.control, bluez::kCharacteristicInterface, "StartNotify", kCallTimeout,
         [this](Link& target, const sdbus::Error* error) {
           if (error) {
             controlFailed(target, "its control point refused indications (" + error->getMessage() + ")");
             return;
           }
           target.controlState = Control::Asking;
           write(target, encodeRequestControl());
         });
  }

  void controlFailed(Link& link, const std::string& why) {
    note(who(link) + ": " + why + "; trying again in a few seconds");
    link.controlState = Control::None;
    link.controlRetry = now() + kControlRetrySeconds;
  }

  void write(Link& link, const ControlMessage& message) {
    link.writePending = true;
    link.awaitingResponse = true;
    link.writeTime = now();
    const std::map<std::string, sdbus::Variant> options = {{"type", std::string("request")}};
    call(
        link, link.control, bluez::kCharacteristicInterface, "WriteValue", kCallTimeout,
        [this](Link& target, const sdbus::Error* error) {
          target.writePending = false;
          if (!error) return;
          target.awaitingResponse = false;
          if (target.controlState == Control::Asking) {
            controlFailed(target, "taking control of the trainer failed (" + error->getMessage() + ")");
          } else if (!target.gradeRefusalNoted) {
            note(who(target) + ": the gradient did not reach the trainer (" + error->getMessage() + ")");
            target.gradeRefusalNoted = true;
          }
        },
        Bytes(message.bytes.begin(), message.bytes.begin() + message.size), options);
  }

  void sendGrade(Link& link, double t) {
    if (link.controlState != Control::Granted || link.writePending) return;
    if (link.awaitingResponse && t - link.writeTime < kResponseSeconds) return;
    const std::int16_t grade = gradeField(link.channel->gradePercent.load(std::memory_order_relaxed));
    if (!gradeDue(link.grade, grade, t)) return;
    SimulationFields fields;
    fields.windSpeed = windSpeedField(trainer.windSpeed);
    fields.grade = grade;
    fields.rolling = rollingField(trainer.rollingCoefficient);
    fields.windCoefficient = windCoefficientField(trainer.windCoefficient);
    write(link, encodeSimulation(fields));
    noteGradeSent(link.grade, grade, t);
  }

  void step(Link& link, double t) {
    switch (link.state) {
      case LinkState::Idle:
      case LinkState::Unusable:
      case LinkState::Subscribing:
        break;
      case LinkState::Searching:
      case LinkState::Connecting:
      case LinkState::Lost: {
        if (link.callPending) break;
        if (link.device.empty()) link.device = tree.device(link.request.address);
        const bluez::Object* device = link.device.empty() ? nullptr : tree.find(link.device);
        if (link.state != waitingState(link)) setState(link, waitingState(link));
        if (!device || !retryDue(link.retry, t)) break;
        if (device->connected) {
          setState(link, LinkState::Resolving);
        } else {
          connect(link);
        }
        break;
      }
      case LinkState::Resolving: {
        const bluez::Object* device = tree.find(link.device);
        if (!device) {
          linkDown(link, true);
        } else if (!device->connected) {
          // The reply to Connect may come before the property change.
          if (t - link.since >= kConnectedGraceSeconds) linkDown(link, false);
        } else if (device->servicesResolved && !link.callPending && retryDue(link.retry, t)) {
          subscribe(link);
        } else if (t - link.since >= kResolveSeconds) {
          // Some links stay up without ever reading their services.
          note(who(link) + " shows no services; connecting again");
          call(link, link.device, bluez::kDeviceInterface, "Disconnect", kCallTimeout,
               [](Link&, const sdbus::Error*) {});
          linkDown(link, false);
        }
        break;
      }
      case LinkState::Ready:
        if (powerSilent(link.lastPower, t)) {
          link.channel->watts.store(0, std::memory_order_relaxed);
          if (!link.silenceNoted) {
            note(who(link) + " sends no power; 0 W until it does");
            link.silenceNoted = true;
          }
        }
        if (!link.control.empty() && link.controlState == Control::None && t >= link.controlRetry) {
          askForControl(link);
        }
        if (link.awaitingResponse && t - link.writeTime >= kResponseSeconds && link.controlState == Control::Asking) {
          // No response indication: some trainers take the request without one.
          link.awaitingResponse = false;
          link.controlState = Control::Granted;
        }
        sendGrade(link, t);
        break;
    }
  }

  // --- what BlueZ tells ---

  void powerData(Link& link, const bluez::Properties& changed) {
    const auto it = changed.find("Value");
    if (it == changed.end()) return;
    PowerReading reading;
    std::size_t size = 0;
    if (it->second.containsValueOfType<Bytes>()) {
      const Bytes value = it->second.get<Bytes>();
      size = value.size();
      reading = link.bikeData ? decodeIndoorBikeData(value.data(), value.size())
                              : decodeCyclingPower(value.data(), value.size());
    }
    if (reading.status == PowerStatus::TooShort) {
      if (!link.malformedNoted) {
        note(who(link) + " sent a malformed notification (" + std::to_string(size) + " bytes); ignored");
        link.malformedNoted = true;
      }
      return;
    }
    if (reading.status == PowerStatus::NoPower) return;
    link.channel->watts.store(reading.watts, std::memory_order_relaxed);
    link.lastPower = now();
    if (link.silenceNoted) {
      note(who(link) + " sends power again");
      link.silenceNoted = false;
    }
  }

  void controlData(Link& link, const bluez::Properties& changed) {
    Bytes value;
    if (!bluez::read(changed, "Value", value)) return;
    const ControlResponse response = decodeControlResponse(value.data(), value.size());
    if (!response.valid) return;
    link.awaitingResponse = false;
    if (response.requestOpCode == kOpRequestControl && link.controlState == Control::Asking) {
      if (response.result == kResultSuccess) {
        link.controlState = Control::Granted;
      } else {
        link.controlState = Control::Refused;
        note(who(link) + " refused control (" + controlResultText(response.result) +
             "); its resistance stays as the trainer sets it");
      }
    } else if (response.requestOpCode == kOpSetIndoorBikeSimulation && response.result != kResultSuccess &&
               !link.gradeRefusalNoted) {
      note(who(link) + " did not take the gradient (" + controlResultText(response.result) + ")");
      link.gradeRefusalNoted = true;
    }
  }

  void propertiesChanged(sdbus::Message& message) {
    const bluez::Change change = bluez::applyChanged(tree, message);
    for (Link& link : links) {
      if (change.path == link.device && change.interface == bluez::kDeviceInterface) {
        bool connected = true;
        if (bluez::read(change.changed, "Connected", connected) && !connected && link.state != LinkState::Connecting) {
          linkDown(link, false);
        }
      } else if (change.interface != bluez::kCharacteristicInterface) {
        continue;
      } else if (change.path == link.power && !link.power.empty()) {
        powerData(link, change.changed);
        bool notifying = true;
        if (link.state == LinkState::Ready && bluez::read(change.changed, "Notifying", notifying) && !notifying) {
          // Notifications ended: when the link stays up a moment later, ask
          // for them again (on a disconnection they end first).
          setState(link, LinkState::Resolving);
          link.retry.nextTry = now() + kFirstRetrySeconds;
        }
      } else if (change.path == link.control && !link.control.empty()) {
        controlData(link, change.changed);
      }
    }
  }

  void interfacesRemoved(sdbus::Message& message) {
    sdbus::ObjectPath path;
    std::vector<std::string> interfaces;
    message >> path >> interfaces;
    tree.remove(path, interfaces);
    for (Link& link : links) {
      if (path == link.device && !tree.find(path)) {
        linkDown(link, true);
      } else if (isActive(link.state) && (path == link.power || path == link.control)) {
        // Its services changed: read them again.
        linkDown(link, false);
      }
    }
  }

  void ownerChanged(sdbus::Message& message) {
    std::string name, before, after;
    message >> name >> before >> after;
    if (name != bluez::kBusName) return;
    for (Link& link : links) linkDown(link, true);
    tree.clear();
    discovering = false;
    discoveryPending = false;
    adapter.clear();
    if (after.empty()) {
      note("the Bluetooth service (BlueZ) stopped; waiting for it");
      return;
    }
    tree.load(bluez::readObjects(*bus));
  }

  // --- discovery: only while BlueZ does not know a requested device ---

  void discover(double t) {
    bool wanted = false;
    for (const Link& link : links) {
      if (link.state != LinkState::Unusable && link.device.empty() && tree.device(link.request.address).empty()) {
        wanted = true;
      }
    }
    if (adapter.empty()) adapter = tree.adapter();
    if (adapter.empty() || discoveryPending || wanted == discovering || t < discoveryRetry) return;
    auto& adapterProxy = proxy(adapter);
    discoveryPending = true;
    if (!wanted) {
      adapterProxy.callMethodAsync("StopDiscovery")
          .onInterface(bluez::kAdapterInterface)
          .uponReplyInvoke([this](const sdbus::Error*) {
            discoveryPending = false;
            discovering = false;
          });
      return;
    }
    const std::map<std::string, sdbus::Variant> filter = {
        {"UUIDs",
         std::vector<std::string>{bluez::fullUuid(kCyclingPowerService), bluez::fullUuid(kFitnessMachineService)}},
        {"Transport", std::string("le")}};
    adapterProxy.callMethodAsync("SetDiscoveryFilter")
        .onInterface(bluez::kAdapterInterface)
        .withArguments(filter)
        .uponReplyInvoke([this, &adapterProxy](const sdbus::Error*) {
          bluez::guarded([&] {
            adapterProxy.callMethodAsync("StartDiscovery")
                .onInterface(bluez::kAdapterInterface)
                .uponReplyInvoke([this](const sdbus::Error* error) {
                  discoveryPending = false;
                  if (error && error->getName() != "org.bluez.Error.InProgress") {
                    note("cannot search for Bluetooth devices (" + error->getMessage() + "); trying again");
                    discoveryRetry = now() + kLongestRetrySeconds;
                    return;
                  }
                  discovering = true;
                });
          });
        });
  }

  // --- the thread ---

  void run() {
    while (!stopping.load()) {
      try {
        bluez::pump(*bus, kTickMilliseconds, wakeFd);
        const double t = now();
        discover(t);
        for (Link& link : links) step(link, t);
      } catch (const std::exception& e) {
        note(std::string("Bluetooth links failed: ") + e.what());
        for (Link& link : links) {
          link.channel->watts.store(0, std::memory_order_relaxed);
          link.channel->state.store(LinkState::Lost, std::memory_order_relaxed);
        }
        return;
      }
    }
    leave();
  }

  // Disconnects what we connected, so that the devices are free for other programs.
  void leave() {
    for (Link& link : links) {
      if (!link.weConnected || link.device.empty() || !tree.find(link.device)) continue;
      bluez::guarded([&] {
        proxy(link.device).callMethod("Disconnect").onInterface(bluez::kDeviceInterface).withTimeout(kLeaveTimeout);
      });
    }
    if (discovering) {
      bluez::guarded([&] {
        proxy(adapter).callMethod("StopDiscovery").onInterface(bluez::kAdapterInterface).withTimeout(kLeaveTimeout);
      });
    }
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
  hub.links.clear();
  hub.links.reserve(requests.size());
  for (const SensorRequest& request : requests) {
    assert(request.rider >= 1 && request.rider <= kSensorRiders);
    Link link;
    link.request = request;
    link.channel = &hub.channels[static_cast<std::size_t>(request.rider)];
    hub.links.push_back(link);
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
  for (Link& link : hub.links) {
    link.device = hub.tree.device(link.request.address);
    hub.setState(link, hub.waitingState(link));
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

SensorChannel& SensorHub::channel(int rider) {
  assert(rider >= 1 && rider <= kSensorRiders);
  return impl_->channels[static_cast<std::size_t>(rider)];
}

std::string SensorHub::unusableReason(int rider) const {
  std::lock_guard<std::mutex> hold(impl_->reasonsLock);
  return impl_->reasons[static_cast<std::size_t>(rider)];
}

}  // namespace korbalin
