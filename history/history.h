// Race history: the records of finished races with each rider's trace, stored in and read back from an SQLite file.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "riding/kinds.h"

namespace korbalin {

// The layout the program writes; a file with a higher user_version is left alone.
inline constexpr int kHistorySchemaVersion = 3;
// How long a store waits for another program's write to end (ms).
inline constexpr int kHistoryBusyTimeoutMs = 3000;
// A heart rate or cadence that no device gave.
inline constexpr std::int16_t kNoReading = -1;
// A sample's latitude and longitude on a route without places.
inline constexpr double kNoPosition = std::numeric_limits<double>::quiet_NaN();

// One moment of a rider's race: every simulated second and at the finish.
// Ghosts replay a ride from these, so each holds the whole state shown.
struct TraceSample {
  double time = 0;                      // s, simulated race time
  double distance = 0;                  // m, ridden as the status line's S counts it
  double altitude = 0;                  // m
  double speed = 0;                     // m/s along the path
  std::int16_t power = 0;               // W
  std::int16_t heartRate = kNoReading;  // bpm
  std::int16_t cadence = kNoReading;    // rpm
  // W: the workout's target at that moment (kNoReading without one), and what the rider's trainer was asked to
  // hold (kNoReading while it rode the gradient, or for a rider without a trainer); power is what it measured.
  std::int16_t target = kNoReading;
  std::int16_t trainerTarget = kNoReading;
  // Where the rider was, on a route that gives its points' places; NaN elsewhere.
  double latitude = kNoPosition;   // degrees north
  double longitude = kNoPosition;  // degrees east
};

// What a device gave its rider: the power (a power meter or a smart
// trainer), the heart rate (a strap) or the cadence (a crank sensor).
enum class DeviceRole { Power, HeartRate, Cadence };

// A device a rider rode with.
struct DeviceRecord {
  DeviceRole role = DeviceRole::Power;
  std::string address;  // "AA:BB:CC:DD:EE:FF"
  std::string name;     // as the device calls itself; empty when it said nothing
};

// A step of the workout a race rode, in the order of the workout.
struct WorkoutStepRecord {
  double startSeconds = 0;     // s from the workout's start
  double durationSeconds = 0;  // s
  bool freeRide = false;       // no power target
};

// How a rider rode one step of the workout.
struct StepResultRecord {
  double targetWatts = 0;    // W, the step's target over the time ridden (a ramp's average); 0 for free ride
  double averagePower = 0;   // W, over the time ridden
  double seconds = 0;        // s ridden in the step; less than the step's when the ride ended in it
  double targetSeconds = 0;  // s with a target
  double withinSeconds = 0;  // s of those with the 3 s power within 5 % of the target
};

// The share of a step's time with a target that the rider was within it; NaN for a step without target time.
double stepCompliance(const StepResultRecord& step);

enum class RaceEnd { Finish, Escape, WindowClosed };

struct RiderRecord {
  int number = 0;   // 1 to 3
  double mass = 0;  // kg
  RiderKind kind = RiderKind::ConstantPower;
  std::string deviceAddress;  // "AA:BB:CC:DD:EE:FF" for a rider on a device, else empty
  // Every device the rider rode with, its power device first; a history of
  // the first layout knows only the power device's address.
  std::vector<DeviceRecord> devices;
  // The rider's last figures as its status line showed them.
  double distance = 0;      // m, S
  double raceTime = 0;      // s, T
  double energy = 0;        // J, E
  double averageSpeed = 0;  // km/h, Vs (0 with no race time)
  bool finished = false;    // at or past the end distance
  int place = 0;            // 1 to 3, as the finish box orders the riders
  std::vector<TraceSample> trace;
  // Of a race that rode a workout: the rider's FTP (W) and a result a step of RaceRecord::workoutSteps.
  double ftp = 0;
  std::vector<StepResultRecord> steps;
};

struct RaceRecord {
  std::int64_t id = 0;        // given by the history when stored
  std::int64_t startUtc = 0;  // s since 1970-01-01 00:00 UTC
  RaceEnd end = RaceEnd::Finish;
  std::string routeName;    // the route file's name, e.g. "TRASA4.CSV"
  std::string routeSha256;  // 64 lower-case hex digits of the route file's bytes
  double routeLength = 0;   // m, the route's end distance
  double timeStep = 0;      // s of simulated time per pass (SZYBKOSC)
  double pace = 0;          // simulated s per wall-clock s; 0 for a race run flat out
  std::vector<RiderRecord> riders;
  // The structured workout the race rode: its name (empty for a race without one) and steps.
  std::string workoutName;
  std::vector<WorkoutStepRecord> workoutSteps;
};

// Where the history lives without --history: $XDG_DATA_HOME/korbalin/
// history.sqlite, or ~/.local/share/korbalin/history.sqlite when the variable
// is unset or empty (null arguments count as unset); empty with neither.
std::string defaultHistoryPath(const char* xdgDataHome, const char* home);

// The text a race's end is stored as, and back (nullopt for an unknown text);
// a rider's kind is stored as its row names it (riding/kinds.h).
const char* raceEndText(RaceEnd end);
const char* deviceRoleText(DeviceRole role);
std::optional<RaceEnd> raceEndFromText(const std::string& text);
std::optional<DeviceRole> deviceRoleFromText(const std::string& text);

struct StoreOutcome {
  bool stored = false;
  std::int64_t raceId = 0;
  std::string problem;  // one line, why nothing was stored
};

// Adds the race with its riders and traces in one transaction, creating the
// file and its tables or bringing an older layout up to date first. Any fault
// (the file cannot be opened or created, is read-only, stays locked past the
// busy timeout, is full, is not a database, or comes from a newer program)
// stores nothing and leaves the file as it was.
StoreOutcome storeRace(const std::string& path, const RaceRecord& race, int busyTimeoutMs = kHistoryBusyTimeoutMs);

// A history that cannot be read: the message is one line naming the file.
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RaceFilter {
  std::string routeName;  // empty for every route
  int limit = -1;         // races at most; negative for all
};

// Races newest first (by start, then by id), each with its riders but
// without their traces. The file is opened read-only.
std::vector<RaceRecord> listRaces(const std::string& path, const RaceFilter& filter);

// One race with its riders' traces; nullopt when there is no such race.
std::optional<RaceRecord> readRace(const std::string& path, std::int64_t id);

struct BestTime {
  std::string routeName;  // of the race that set it
  std::string routeSha256;
  RiderKind kind = RiderKind::ConstantPower;
  double raceTime = 0;      // s
  double averageSpeed = 0;  // km/h
  std::int64_t raceId = 0;
  int riderNumber = 0;
  std::int64_t startUtc = 0;
};

// The shortest finish time for every route content and rider kind, by route
// name and then kind.
std::vector<BestTime> bestTimes(const std::string& path);

}  // namespace korbalin
