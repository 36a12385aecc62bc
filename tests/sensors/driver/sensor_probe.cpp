// Test driver of the sensor library: runs the scan, or links to devices and prints what reaches each rider's channel.
//
//   sensor_probe scan SECONDS
//   sensor_probe link SECONDS R=ADDRESS... [hr R=ADDRESS]... [cad R=ADDRESS]... [grade R AT PERCENT]...
//
// link prints one line per change, with the seconds since the start:
// "T rider R state STATE", "T rider R watts W" and "T rider R cadence RPM"
// of a power device, "T rider R heart-state STATE" and "T rider R heart BPM"
// of a heart-rate strap (hr), "T rider R crank-state STATE" and "T rider R
// crank RPM" of a crank sensor (cad), -1 for no reading; a "grade R AT PERCENT"
// stores PERCENT in rider R's gradient AT seconds after every link was first
// ready (however long connecting took), as the race loop does. Lines on
// stdin are applied as they come, for tests that wait for what they look for
// before the next step: "grade R PERCENT" stores rider R's gradient, "target
// R WATTS" the power its trainer is asked to hold (-1: none, ride the
// gradient). It ends after SECONDS or at SIGTERM, stopping the links and
// printing "stopped", with exit status 0, or 1 when they cannot start.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sensors/hub.h"
#include "sensors/scan.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> terminated{false};

extern "C" void terminate(int) {
  terminated.store(true);
}

struct GradeStep {
  int rider;
  double at;  // s
  double percent;
};

// A line read from stdin.
struct Command {
  int rider;
  bool target;   // a target power, else a gradient
  double value;  // W or %
};

std::mutex commandsLock;
std::vector<Command> commands;  // read, not yet applied

// Reads the commands until stdin ends; the thread is left to the process's end.
void readCommands() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string kind;
    Command command{};
    if (words >> kind >> command.rider >> command.value && (kind == "grade" || kind == "target") &&
        command.rider >= 1 && command.rider <= korbalin::kSensorRiders) {
      command.target = kind == "target";
      const std::lock_guard<std::mutex> hold(commandsLock);
      commands.push_back(command);
    } else {
      std::fprintf(stderr, "sensor_probe: not a command: %s\n", line.c_str());
    }
  }
}

void applyCommands(korbalin::SensorHub& hub) {
  std::vector<Command> taken;
  {
    const std::lock_guard<std::mutex> hold(commandsLock);
    taken.swap(commands);
  }
  for (const Command& command : taken) {
    korbalin::SensorChannel& channel = hub.channel(command.rider);
    if (command.target) {
      channel.targetWatts.store(static_cast<std::int16_t>(command.value));
    } else {
      channel.gradePercent.store(command.value);
    }
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: sensor_probe scan SECONDS | link SECONDS R=ADDRESS... [hr R=ADDRESS]... "
               "[cad R=ADDRESS]... [grade R AT PERCENT]...\n");
  return 2;
}

int link(double seconds, const std::vector<korbalin::SensorRequest>& requests, const std::vector<GradeStep>& grades) {
  korbalin::SensorHub hub(stderr);
  korbalin::TrainerSettings trainer;
  trainer.rollingCoefficient = 0.0051;
  trainer.windCoefficient = 0.20;
  std::string error;
  if (!hub.start(requests, trainer, error)) {
    std::printf("start failed: %s\n", error.c_str());
    return 1;
  }
  constexpr int kUnseen = -100000;
  std::array<int, 4> watts{kUnseen, kUnseen, kUnseen, kUnseen};
  std::array<int, 4> cadences{kUnseen, kUnseen, kUnseen, kUnseen};
  std::array<int, 4> hearts{kUnseen, kUnseen, kUnseen, kUnseen};
  std::array<korbalin::LinkState, 4> states{};
  std::array<korbalin::LinkState, 4> strapStates{};
  std::array<int, 4> cranks{kUnseen, kUnseen, kUnseen, kUnseen};
  std::array<korbalin::LinkState, 4> crankStates{};
  std::size_t nextGrade = 0;
  const auto start = Clock::now();
  double allReady = -1;  // s since the start, once every link was ready at once
  for (;;) {
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (t >= seconds || terminated.load()) break;
    applyCommands(hub);
    if (allReady < 0 && std::all_of(requests.begin(), requests.end(), [&](const korbalin::SensorRequest& request) {
          return hub.channel(request).state.load() == korbalin::LinkState::Ready;
        })) {
      allReady = t;
    }
    while (allReady >= 0 && nextGrade < grades.size() && grades[nextGrade].at <= t - allReady) {
      hub.channel(grades[nextGrade].rider).gradePercent.store(grades[nextGrade].percent);
      ++nextGrade;
    }
    for (const auto& request : requests) {
      const auto r = static_cast<std::size_t>(request.rider);
      if (request.kind == korbalin::SensorKind::Cadence) {
        auto& crank = hub.channel(request);
        const korbalin::LinkState state = crank.state.load();
        if (state != crankStates[r]) {
          std::printf("%.3f rider %d crank-state %s\n", t, request.rider, korbalin::linkStateText(state));
          if (state == korbalin::LinkState::Unusable) {
            std::printf("%.3f rider %d crank-unusable: %s\n", t, request.rider,
                        hub.unusableReason(request.rider, request.kind).c_str());
          }
          crankStates[r] = state;
        }
        const int rpm = crank.cadence.load();
        if (rpm != cranks[r]) {
          std::printf("%.3f rider %d crank %d\n", t, request.rider, rpm);
          cranks[r] = rpm;
        }
        continue;
      }
      if (request.kind == korbalin::SensorKind::HeartRate) {
        auto& strap = hub.channel(request);
        const korbalin::LinkState state = strap.state.load();
        if (state != strapStates[r]) {
          std::printf("%.3f rider %d heart-state %s\n", t, request.rider, korbalin::linkStateText(state));
          if (state == korbalin::LinkState::Unusable) {
            std::printf("%.3f rider %d heart-unusable: %s\n", t, request.rider,
                        hub.unusableReason(request.rider, request.kind).c_str());
          }
          strapStates[r] = state;
        }
        const int bpm = strap.heartRate.load();
        if (bpm != hearts[r]) {
          std::printf("%.3f rider %d heart %d\n", t, request.rider, bpm);
          hearts[r] = bpm;
        }
        continue;
      }
      auto& channel = hub.channel(request);
      const korbalin::LinkState state = channel.state.load();
      if (state != states[r]) {
        std::printf("%.3f rider %d state %s\n", t, request.rider, korbalin::linkStateText(state));
        if (state == korbalin::LinkState::Unusable) {
          std::printf("%.3f rider %d unusable: %s\n", t, request.rider, hub.unusableReason(request.rider).c_str());
        }
        states[r] = state;
      }
      const int w = channel.watts.load();
      if (w != watts[r]) {
        std::printf("%.3f rider %d watts %d\n", t, request.rider, w);
        watts[r] = w;
      }
      const int rpm = channel.cadence.load();
      if (rpm != cadences[r]) {
        std::printf("%.3f rider %d cadence %d\n", t, request.rider, rpm);
        cadences[r] = rpm;
      }
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  hub.stop();
  std::printf("stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  const double seconds = std::atof(argv[2]);
  std::signal(SIGTERM, terminate);
  if (mode == "scan") return korbalin::scanSensors(stdout, stderr, seconds);
  if (mode != "link") return usage();
  std::vector<korbalin::SensorRequest> requests;
  std::vector<GradeStep> grades;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool strap = arg == "hr" && i + 1 < argc;
    const bool crank = arg == "cad" && i + 1 < argc;
    if (strap || crank) ++i;
    if (arg == "grade" && i + 3 < argc) {
      grades.push_back({std::atoi(argv[i + 1]), std::atof(argv[i + 2]), std::atof(argv[i + 3])});
      i += 3;
      continue;
    }
    korbalin::SensorRequest request;
    std::string why;
    if (!korbalin::parseSensorRequest(argv[i], request, why)) {
      std::fprintf(stderr, "sensor_probe: %s\n", why.c_str());
      return 2;
    }
    request.kind = strap   ? korbalin::SensorKind::HeartRate
                   : crank ? korbalin::SensorKind::Cadence
                           : korbalin::SensorKind::Power;
    requests.push_back(request);
  }
  std::thread(readCommands).detach();
  return link(seconds, requests, grades);
}
