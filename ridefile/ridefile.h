// Ride files: one rider's stored race as a FIT activity or a TCX file, the formats training logs and bike computers
// read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "history/history.h"

namespace korbalin {

// Seconds from 1970-01-01 to the FIT epoch, 1989-12-31 00:00 UTC.
inline constexpr std::int64_t kFitEpochUnix = 631065600;

// The figures a ride file states for the whole ride.
struct RideTotals {
  double elapsedTime = 0;   // s
  double timerTime = 0;     // s
  double distance = 0;      // m
  double ascent = 0;        // m, climbs between samples added up
  double descent = 0;       // m
  double averageSpeed = 0;  // m/s
  double maxSpeed = 0;      // m/s
  double averagePower = 0;  // W, the work over the timer time
  double maxPower = 0;      // W
  double work = 0;          // J
  // Over the samples that carry them; kNoReading when none does.
  int averageHeartRate = kNoReading;  // bpm
  int maxHeartRate = kNoReading;      // bpm
  int averageCadence = kNoReading;    // rpm
  int maxCadence = kNoReading;        // rpm
};

// The rider's T, S and E as the race ended, the rest from its trace.
RideTotals rideTotals(const RiderRecord& rider);

// The FIT CRC-16 of bytes, continued from crc.
std::uint16_t fitCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// A FIT activity file (sport cycling, sub-sport virtual activity): file id,
// device info, start and stop events, one record per trace sample, one lap,
// the session and the activity, with the header's and the file's CRC.
std::vector<std::uint8_t> fitActivity(const RaceRecord& race, const RiderRecord& rider);

// The same ride as a TCX document, the power in the activity extension.
std::string tcxActivity(const RaceRecord& race, const RiderRecord& rider);

enum class RideFormat { Fit, Tcx };

// "2026-12-23_165804_TRASA4": the race's start (UTC) and the route's name
// without its extension, only letters, digits, '-' and '_' from it.
std::string raceFileStem(const RaceRecord& race);

// "2026-12-23_165804_TRASA4_rider1.fit": the stem and the rider, a name that
// never leaves the folder it is put in.
std::string rideFileName(const RaceRecord& race, int riderNumber, RideFormat format);

}  // namespace korbalin
