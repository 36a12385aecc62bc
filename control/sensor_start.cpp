#include "control/sensor_start.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "control/keeping.h"
#include "control/sensor_screen.h"
#include "sensors/policy.h"

namespace korbalin {
namespace {

constexpr int kProgressPauseMilliseconds = 50;

// The same failure for the error stream and, in Polish, for the window.
bool fail(const std::string& report, const std::string& shown, Console& console, const ProgramOptions& options) {
  writeReport(options, report);
  console.showError(shown);
  return false;
}

void reportLine(std::FILE* errors, const std::string& line) {
  std::fprintf(errors, "korbalin: %s\n", line.c_str());
  std::fflush(errors);
}

}  // namespace

TrainerSettings raceTrainerSettings() {
  TrainerSettings settings;
  settings.windSpeed = 0;
  // The race's rolling force per kilogram over gravity: 0.0051.
  settings.rollingCoefficient = kRollingFactor / kGravity;
  settings.windCoefficient = kDragFactor;  // N/(m/s)^2 is kg/m
  return settings;
}

bool startSensors(SensorHub& hub, const std::vector<SensorRequest>& requests, Console& console,
                  ProgramOptions& options) {
  std::vector<DeviceProgress> shown;
  for (const SensorRequest& request : requests) shown.push_back(DeviceProgress{request, LinkState::Idle, {}});
  drawDeviceProgress(shown, console);
  std::string error;
  if (!hub.start(requests, raceTrainerSettings(), error)) {
    return fail("Bluetooth: " + error, "Bluetooth niedostepny: " + error, console, options);
  }
  const double start = console.clockDays() * kSecondsPerDay;
  for (;;) {
    bool changed = false;
    bool ready = true;
    for (DeviceProgress& device : shown) {
      const SensorRequest& request = device.request;
      const char* kind = kindTexts(request.kind).log;
      const std::string name = hub.deviceName(request);
      if (name != device.name) {
        std::fprintf(options.errors, "korbalin: rider %d%s (%s) is \"%s\"\n", request.rider, kind,
                     request.address.c_str(), name.c_str());
        device.name = name;
        changed = true;
      }
      const LinkState state = hub.channel(request).state.load(std::memory_order_acquire);
      if (state != device.state) {
        std::fprintf(options.errors, "korbalin: rider %d%s (%s): %s\n", request.rider, kind, request.address.c_str(),
                     linkStateText(state));
        device.state = state;
        changed = true;
      }
      std::fflush(options.errors);
      if (state == LinkState::Unusable) {
        const std::string rider = std::to_string(request.rider);
        const KindTexts& texts = kindTexts(request.kind);
        return fail("rider " + rider + ": " + request.address + " " + hub.unusableReason(request.rider, request.kind),
                    texts.shownDevice + request.address + " (gracz " + rider + texts.shownGives, console, options);
      }
      ready = ready && state == LinkState::Ready;
    }
    if (changed) drawDeviceProgress(shown, console);
    if (ready) break;
    if (connectTimedOut(start, console.clockDays() * kSecondsPerDay)) {
      char inTime[32];
      std::snprintf(inTime, sizeof inTime, "w ciagu %.0f s", kConnectSeconds);
      return fail(missedDevices(shown, false), missedDevices(shown, true) + '\n' + inTime, console, options);
    }
    console.pause(kProgressPauseMilliseconds);
  }
  for (const SensorRequest& request : requests) {
    const auto r = static_cast<std::size_t>(request.rider);
    nameDevice(options, request, hub.deviceName(request));
    SensorChannel& channel = hub.channel(request);
    switch (request.kind) {
      case SensorKind::HeartRate:
        options.heartRateFeeds[r] = &channel.heartRate;
        break;
      case SensorKind::Power:
        options.powerFeeds[r] = &channel.watts;
        options.gradeFeeds[r] = &channel.gradePercent;
        // Only a trainer can hold a power; the others ride to the target themselves.
        if (channel.trainer.load(std::memory_order_acquire)) options.targetFeeds[r] = &channel.targetWatts;
        // A crank sensor the rider asked for has the last word on its cadence.
        if (options.cadenceFeeds[r] == nullptr) options.cadenceFeeds[r] = &channel.cadence;
        break;
      case SensorKind::Cadence:
        options.cadenceFeeds[r] = &channel.cadence;
        break;
    }
  }
  return true;
}

bool connectSensorWithoutWindow(SensorHub& hub, const SensorRequest& request, std::FILE* errors) {
  std::string error;
  if (!hub.start({request}, raceTrainerSettings(), error)) {
    reportLine(errors, "Bluetooth: " + error);
    return false;
  }
  const auto begun = std::chrono::steady_clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(); };
  LinkState shown = LinkState::Idle;
  std::string name;
  for (;;) {
    const std::string now = hub.deviceName(request);
    if (now != name) {
      name = now;
      reportLine(errors, "rider " + std::to_string(request.rider) + " (" + request.address + ") is \"" + name + "\"");
    }
    const LinkState state = hub.channel(request).state.load(std::memory_order_acquire);
    if (state != shown) {
      shown = state;
      reportLine(errors,
                 "rider " + std::to_string(request.rider) + " (" + request.address + "): " + linkStateText(state));
    }
    if (state == LinkState::Ready) return true;
    if (state == LinkState::Unusable) {
      reportLine(errors, "rider " + std::to_string(request.rider) + ": " + request.address + " " +
                             hub.unusableReason(request.rider, request.kind));
      return false;
    }
    if (connectTimedOut(0, seconds())) {
      reportLine(errors, "rider " + std::to_string(request.rider) + ": " + request.address + " not ready within " +
                             std::to_string(static_cast<int>(kConnectSeconds)) + " s");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kProgressPauseMilliseconds));
  }
}

}  // namespace korbalin
