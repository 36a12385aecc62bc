// Keeping a race: its record built from the race's end state and trace, stored in the history, ride files written.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "history/history.h"
#include "ridefile/ridefile.h"
#include "riding/riding.h"
#include "trace/trace.h"

namespace korbalin {

// What the run knows of a race besides the riders.
struct RaceFacts {
  std::int64_t startUtc = 0;  // s since 1970-01-01 UTC
  RaceEnd end = RaceEnd::Finish;
  std::string routeName;
  std::string routeSha256;
  double routeLength = 0;  // m
  double timeStep = 0;     // s per pass
  double pace = 0;         // simulated s per wall-clock s; 0 flat out
  std::array<RiderKind, kRiderSlots> kinds{};
  std::array<std::string, kRiderSlots> deviceAddresses;
  std::array<std::vector<DeviceRecord>, kRiderSlots> devices;  // each rider's, as the history keeps them
  std::array<int, kRiderSlots> places{};                       // 1 to 3, the finish box's order
  std::array<double, kRiderSlots> averageSpeeds{};             // km/h, Vs as the status line shows it; 0 for none
};

// The race as the history keeps it: each rider's last figures and trace.
RaceRecord raceRecordOf(const RaceFacts& facts, const RiderTable& riders, const TraceRecorder& recorder);

struct KeepSettings {
  std::string historyPath;              // empty: the race is not stored
  bool createHistoryFolder = false;     // the default place: its folder is made
  std::string rideFolder;               // empty: no ride files
  LapSplit laps = LapSplit::Kilometre;  // of the ride files
  bool simulated = false;               // also write the rides of races not run in real time
};

// Stores the race and writes the FIT file of each rider a human pedals here
// (joystick, mouse or device) into the ride folder: of a race run in real
// time, or of any race with simulated set (the file then says so). Every fault is one line on errors; the race is never
// the worse for it.
void keepRace(const RaceRecord& race, const KeepSettings& settings, std::FILE* errors);

// The SHA-256 of a file's bytes in lower-case hex; empty when it cannot be read.
std::string fileSha256(const std::string& path);

}  // namespace korbalin
