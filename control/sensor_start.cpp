#include "control/sensor_start.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "control/keeping.h"
#include "sensors/policy.h"

namespace korbalin {
namespace {

constexpr int kProgressPauseMilliseconds = 50;

// A rider's power device, then its heart-rate strap.
using States = std::array<LinkState, 2 * kRiderSlots>;

std::size_t slot(const SensorRequest& request) {
  return static_cast<std::size_t>(request.rider) + (request.heartRate ? kSensorRiders + 1 : 0);
}

void drawProgress(const std::vector<SensorRequest>& requests, const States& states, Console& console) {
  console.clear();
  console.setColour(kProfileColour);
  console.print("LACZENIE Z CZUJNIKAMI BLUETOOTH", true);
  console.print("", true);
  for (const SensorRequest& request : requests) {
    const std::string line = "GRACZ " + std::to_string(request.rider) + (request.heartRate ? " TETNO: " : ": ") +
                             request.address + "  " + linkStateWords(states[slot(request)]);
    console.print(line, true);
  }
  console.print("", true);
  char wait[48];
  std::snprintf(wait, sizeof wait, "CZEKAM NAJWYZEJ %.0f S", kConnectSeconds);
  console.print(wait, true);
}

// The same failure for the error stream and, in Polish, for the window.
bool fail(const std::string& report, const std::string& shown, Console& console, const ProgramOptions& options) {
  writeReport(options, report);
  console.showError(shown);
  return false;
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
  const bool power = std::any_of(requests.begin(), requests.end(), [](const SensorRequest& r) { return !r.heartRate; });
  if (options.pace == kUnpaced && power) {
    std::fprintf(options.errors, "korbalin: without --pace the races run flat out; ride on devices with --pace 1\n");
  }
  States shown{};
  drawProgress(requests, shown, console);
  std::string error;
  if (!hub.start(requests, raceTrainerSettings(), error)) {
    return fail("Bluetooth: " + error, "Bluetooth niedostepny: " + error, console, options);
  }
  const double start = console.clockDays() * kSecondsPerDay;
  for (;;) {
    bool changed = false;
    bool ready = true;
    for (const SensorRequest& request : requests) {
      const LinkState state = hub.channel(request).state.load(std::memory_order_acquire);
      LinkState& last = shown[slot(request)];
      if (state != last) {
        std::fprintf(options.errors, "korbalin: rider %d%s (%s): %s\n", request.rider,
                     request.heartRate ? " heart rate" : "", request.address.c_str(), linkStateText(state));
        std::fflush(options.errors);
        last = state;
        changed = true;
      }
      if (state == LinkState::Unusable) {
        const std::string rider = std::to_string(request.rider);
        return fail(
            "rider " + rider + ": " + request.address + " " + hub.unusableReason(request.rider, request.heartRate),
            (request.heartRate ? "Pas " : "Urzadzenie ") + request.address + " (gracz " + rider +
                (request.heartRate ? ") nie podaje tetna" : ") nie podaje mocy"),
            console, options);
      }
      ready = ready && state == LinkState::Ready;
    }
    if (changed) drawProgress(requests, shown, console);
    if (ready) break;
    if (connectTimedOut(start, console.clockDays() * kSecondsPerDay)) {
      char within[32];
      std::snprintf(within, sizeof within, " within %.0f s", kConnectSeconds);
      std::string report;
      std::string shownReport;
      for (const SensorRequest& request : requests) {
        if (shown[slot(request)] == LinkState::Ready) continue;
        const std::string rider = std::to_string(request.rider);
        if (!report.empty()) report += "\nkorbalin: ";
        report += "rider " + rider + ": " + (request.heartRate ? "heart-rate strap " : "") + request.address +
                  " not reached" + within;
        if (!shownReport.empty()) shownReport += '\n';
        shownReport += (request.heartRate ? "Nie polaczono z pasem tetna " : "Nie polaczono z urzadzeniem ") +
                       request.address + " (gracz " + rider + ")";
      }
      char inTime[32];
      std::snprintf(inTime, sizeof inTime, "w ciagu %.0f s", kConnectSeconds);
      return fail(report, shownReport + '\n' + inTime, console, options);
    }
    console.pause(kProgressPauseMilliseconds);
  }
  for (const SensorRequest& request : requests) {
    const auto r = static_cast<std::size_t>(request.rider);
    nameDevice(options, request, hub.deviceName(request));
    if (request.heartRate) {
      options.heartRateFeeds[r] = &hub.strapChannel(request.rider).heartRate;
      continue;
    }
    SensorChannel& channel = hub.channel(request.rider);
    options.powerFeeds[r] = &channel.watts;
    options.gradeFeeds[r] = &channel.gradePercent;
    options.cadenceFeeds[r] = &channel.cadence;
  }
  return true;
}

}  // namespace korbalin
