// Ride files: one rider's stored race as a FIT activity or a TCX file, the formats training logs and bike computers
// read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "history/history.h"

namespace korbalin {

// What made a ride file: the program's name and version, as the files state them.
inline constexpr const char* kCreatorName = "KORBALIN";
// "0.1"
const char* creatorVersion();
// The version as a FIT file states it, in hundredths: 0.1 is 10.
std::uint16_t creatorVersionNumber();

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
  // The maxima come from the samples and are never below the averages, which
  // a ride's peak always reaches; NaN (not stated) for a ride without samples.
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

// How a ride is cut into laps: one a kilometre ridden (--laps km), or one
// for the whole ride (--laps none). A ride of a workout is cut a lap a step
// of it in place of the kilometres.
enum class LapSplit { Kilometre, Whole };

// The lap of no workout step.
inline constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);

// The ride's figures from its start up to a lap's end. Written as
// differences of these, each rounded as its field holds it, the laps' totals
// add up to the ride's exactly.
struct LapMark {
  double time = 0;      // s
  double distance = 0;  // m
  double work = 0;      // J; the power between samples added up, the ride's E at its end
  double ascent = 0;    // m
  double descent = 0;   // m
};

struct RideLap {
  std::size_t firstSample = 0;  // the lap's records are the samples [firstSample, endSample)
  std::size_t endSample = 0;
  std::int64_t startSecond = 0;  // s after the ride's start, as the records stand (recordSeconds)
  std::int64_t endSecond = 0;
  LapMark start;
  LapMark end;
  bool atKilometre = false;    // ended at a kilometre, else at the ride's end
  bool atStepEnd = false;      // ended at the end of its workout step, else at the ride's end
  std::size_t step = kNoStep;  // the workout step the lap rode
  RideTotals totals;           // from start to end; maxima and readings over its samples
};

// The laps of the ride, in order: per kilometre, each ending with the first
// sample at or past its kilometre of S (the last lap ends with the ride, at
// its T, S and E), or one lap for the whole ride. A ride without samples has
// one lap. With the steps of the workout the race rode, the kilometres give
// way to the steps: a lap each, ending with the first sample at or past the
// step's end in race time (the last with the ride), the steps the ride never
// reached without one.
std::vector<RideLap> rideLaps(const RiderRecord& rider, LapSplit split, std::span<const WorkoutStepRecord> steps = {});

// The machine's local time minus UTC at that moment (s), for the activity's local time.
std::int32_t localUtcOffset(std::int64_t utc);

// A race ridden in real time: at a pace of 1. A race at any other pace, or
// flat out, ran on simulated time, and its ride files say so.
bool ranInRealTime(const RaceRecord& race);

// How the race was paced, for a message: "at pace 10", "flat out".
std::string paceWords(const RaceRecord& race);

// The activity's name: "KORBALIN: TRASA4.CSV", and for a ride on simulated
// time "KORBALIN: TRASA4.CSV, czas symulowany (tempo 10)"; a workout's ride
// ends in its name, "KORBALIN: TRASA4.CSV, trening Progi".
std::string rideName(const RaceRecord& race);

// What a ride file is written with besides the ride.
struct RideFileOptions {
  LapSplit laps = LapSplit::Kilometre;
  std::int32_t utcOffset = 0;  // s, local time minus UTC at the ride's start
};

// The whole second after the start at which each sample's record stands: the
// second the sample was taken in, or the one after the record before it when
// that second is taken already, as by a finish a fraction of a second after
// the last whole second's sample. Every record thus has a second of its own
// (training logs merge or drop records that share one) while the figures stay
// those of the moment sampled, and the ride's totals keep its exact time.
std::vector<std::int64_t> recordSeconds(std::span<const TraceSample> trace);

// The second after the start at which the ride ends: its last record's, or
// the first whole second at or past its race time when that is later.
std::int64_t endSecond(const RiderRecord& rider, std::span<const std::int64_t> seconds);

// The FIT CRC-16 of bytes, continued from crc.
std::uint16_t fitCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// A FIT activity file (sport cycling, sub-sport virtual activity; sport and
// sub-sport generic for a ride on simulated time, which a log must not count
// as a ride of that length), named by rideName in its sport and session: file id
// and file creator naming the program, a device info for the program and one
// for each device the rider rode with (its name and address), start and stop
// the rider's mass as its user profile, start and stop events, one record per
// trace sample, the laps with their totals, the session and the activity
// with its local time, with the header's and the file's CRC. A workout's ride
// also has the workout (its name, each step's time and the rider's target
// power in watts) and its laps name their steps.
std::vector<std::uint8_t> fitActivity(const RaceRecord& race, const RiderRecord& rider,
                                      const RideFileOptions& options = {});

// The same ride as a TCX document, the power in the activity extension and
// the program as its creator; sport Biking, Other for a ride on simulated
// time, and rideName as the activity's notes.
std::string tcxActivity(const RaceRecord& race, const RiderRecord& rider, const RideFileOptions& options = {});

enum class RideFormat { Fit, Tcx };

// "2026-12-23_165804_TRASA4": the race's start (UTC) and the route's name
// without its extension, only letters, digits, '-' and '_' from it.
std::string raceFileStem(const RaceRecord& race);

// "2026-12-23_165804_TRASA4_rider1.fit": the stem and the rider, a name that
// never leaves the folder it is put in.
std::string rideFileName(const RaceRecord& race, int riderNumber, RideFormat format);

}  // namespace korbalin
