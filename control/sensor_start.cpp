#include "control/sensor_start.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "sensors/policy.h"

namespace korbalin {
namespace {

constexpr int kProgressPauseMilliseconds = 50;

// Each rider's power device, then its heart-rate strap, then its crank sensor.
using States = std::array<LinkState, kSensorKinds * kRiderSlots>;

std::size_t slot(const SensorRequest& request) {
  return static_cast<std::size_t>(request.rider) + static_cast<std::size_t>(request.kind) * kRiderSlots;
}

// What a kind of device is called.
struct KindTexts {
  const char* log;          // after "rider R" on the error stream
  const char* missing;      // before the address of one not reached
  const char* shown;        // after "GRACZ R" in the window
  const char* shownDevice;  // the window's word for it
  const char* shownGives;   // what the window says it does not give
  const char* notReached;   // the window's "not connected with"
};
constexpr KindTexts kPowerTexts{"", "", ": ", "Urzadzenie ", ") nie podaje mocy", "Nie polaczono z urzadzeniem "};
constexpr KindTexts kStrapTexts{
    " heart rate", "heart-rate strap ", " TETNO: ", "Pas ", ") nie podaje tetna", "Nie polaczono z pasem tetna "};
constexpr KindTexts kCrankTexts{" cadence",
                                "crank sensor ",
                                " KADENCJA: ",
                                "Czujnik ",
                                ") nie podaje obrotow korby",
                                "Nie polaczono z czujnikiem kadencji "};

const KindTexts& texts(const SensorRequest& request) {
  switch (request.kind) {
    case SensorKind::HeartRate:
      return kStrapTexts;
    case SensorKind::Cadence:
      return kCrankTexts;
    case SensorKind::Power:
      break;
  }
  return kPowerTexts;
}

void drawProgress(const std::vector<SensorRequest>& requests, const States& states, Console& console) {
  console.clear();
  console.setColour(kProfileColour);
  console.print("LACZENIE Z CZUJNIKAMI BLUETOOTH", true);
  console.print("", true);
  for (const SensorRequest& request : requests) {
    const std::string line = "GRACZ " + std::to_string(request.rider) + texts(request).shown + request.address + "  " +
                             linkStateWords(states[slot(request)]);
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
  const bool power =
      std::any_of(requests.begin(), requests.end(), [](const SensorRequest& r) { return r.kind == SensorKind::Power; });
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
        std::fprintf(options.errors, "korbalin: rider %d%s (%s): %s\n", request.rider, texts(request).log,
                     request.address.c_str(), linkStateText(state));
        std::fflush(options.errors);
        last = state;
        changed = true;
      }
      if (state == LinkState::Unusable) {
        const std::string rider = std::to_string(request.rider);
        return fail("rider " + rider + ": " + request.address + " " + hub.unusableReason(request.rider, request.kind),
                    texts(request).shownDevice + request.address + " (gracz " + rider + texts(request).shownGives,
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
        report += "rider " + rider + ": " + texts(request).missing + request.address + " not reached" + within;
        if (!shownReport.empty()) shownReport += '\n';
        shownReport += texts(request).notReached + request.address + " (gracz " + rider + ")";
      }
      char inTime[32];
      std::snprintf(inTime, sizeof inTime, "w ciagu %.0f s", kConnectSeconds);
      return fail(report, shownReport + '\n' + inTime, console, options);
    }
    console.pause(kProgressPauseMilliseconds);
  }
  for (const SensorRequest& request : requests) {
    const auto r = static_cast<std::size_t>(request.rider);
    SensorChannel& channel = hub.channel(request);
    switch (request.kind) {
      case SensorKind::HeartRate:
        options.heartRateFeeds[r] = &channel.heartRate;
        break;
      case SensorKind::Power:
        options.powerFeeds[r] = &channel.watts;
        options.gradeFeeds[r] = &channel.gradePercent;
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

}  // namespace korbalin
