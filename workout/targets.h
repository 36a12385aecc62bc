// Riding a workout: what a trainer is asked for and when (sent ahead of each step, a ramp every second, cut while
// the rider's cadence has stalled), a rider's 3 s power, each step's compliance and the watch on a trainer that
// ignores its target. Pure functions of the workout, the time and the readings: no allocation, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "workout/workout.h"

namespace korbalin {

// s a new step's target goes out before the step, so that the trainer's lag in answering it ends near the step's start.
inline constexpr double kTargetLeadSeconds = 2;
// s between two targets of a ramp.
inline constexpr double kRampTargetSeconds = 1;
// W: a target within this of the last one sent is not sent again.
inline constexpr double kTargetResendWatts = 1;
// The low-cadence cut: under kStallCadence for kStallSeconds cuts the target to kStallShare of itself, until the
// cadence is back over kRecoveredCadence, so that a rider whose legs have stopped can always turn the pedals again.
inline constexpr double kStallCadence = 50;      // rpm
inline constexpr double kRecoveredCadence = 60;  // rpm
inline constexpr double kStallSeconds = 2;       // s
inline constexpr double kStallShare = 0.25;
// Without cadence, a measured power under this share of the target asked for kStallPowerSeconds stalls the rider
// (longer than with cadence: a trainer takes a few seconds to reach a higher target); the cut then lasts
// kStallHoldSeconds and the target climbs back over kStallReturnSeconds.
inline constexpr double kStallPowerShare = 0.5;
inline constexpr double kStallPowerSeconds = 5;   // s
inline constexpr double kStallHoldSeconds = 5;    // s
inline constexpr double kStallReturnSeconds = 5;  // s
// A step's compliance counts the time the rider's 3 s power is within this share of the target.
inline constexpr double kComplianceShare = 0.05;
// A trainer whose measured power stays this far from its target (the larger of the two) for kIgnoredSeconds is
// taken to ignore its targets.
inline constexpr double kIgnoredShare = 0.25;
inline constexpr double kIgnoredWatts = 30;    // W
inline constexpr double kIgnoredSeconds = 30;  // s
// The 3 s power's window, in buckets of kPowerBucketSeconds.
inline constexpr double kPowerWindowSeconds = 3;
inline constexpr double kPowerBucketSeconds = 0.1;
inline constexpr std::size_t kPowerBuckets = 30;

// A rider's power over the last kPowerWindowSeconds of riding, from the work done in each bucket.
struct PowerWindow {
  std::array<double, kPowerBuckets> work{};  // J in each bucket, oldest overwritten
  std::int64_t bucket = -1;                  // index of the newest bucket since the start
  double since = 0;                          // s of riding added so far, at most the window
};

// Adds `seconds` of riding at `watts`, ending at `now` (s from the workout's start).
void addPower(PowerWindow& window, double watts, double seconds, double now);
// W over the window (over the time ridden when that is shorter); 0 before any riding.
double windowPower(const PowerWindow& window);

enum class TrainerAsk : std::uint8_t {
  None,        // nothing to send now
  Target,      // send the target power in watts
  Simulation,  // no target: the trainer rides the route's gradient
};

struct TrainerCommand {
  TrainerAsk ask = TrainerAsk::None;
  double watts = 0;  // W, for Target
};

// What a rider's trainer was last asked for and the cut's state.
struct TrainerTargets {
  TrainerAsk lastAsk = TrainerAsk::None;
  double lastWatts = 0;             // W
  double lastSentAt = -1e9;         // s
  std::size_t lastStep = SIZE_MAX;  // the step the last target was for
  double lowSince = -1;             // s, since when the rider has been under the stall line; -1 when not
  bool cut = false;                 // the target is cut
  double cutAt = 0;                 // s, when the cut began
  double returnAt = -1;             // s, without cadence: when the target began to climb back; -1 when not
  double lastShare = 1;             // the cut's share in the last target sent
};

// The readings a trainer's target follows; each may be missing.
struct TrainerReadings {
  std::optional<double> cadence;        // rpm
  std::optional<double> measuredPower;  // W
};

// What to ask the trainer at `now` (s from the workout's start) for a rider of ftpWatts: the target of the
// moment kTargetLeadSeconds ahead, a new step's at once, a ramp's every kRampTargetSeconds, cut while the rider
// has stalled; simulation for a free-ride step and after the end.
TrainerCommand trainerCommand(TrainerTargets& targets, const Workout& workout, double now, double ftpWatts,
                              const TrainerReadings& readings);

// The share of the target the cut leaves at `now`: 1 when the rider rides freely.
double cutShare(const TrainerTargets& targets, double now);

// Each step's time with a target and the time the rider was within kComplianceShare of it.
struct StepCompliance {
  double secondsWithTarget = 0;  // s
  double secondsWithin = 0;      // s
};

// Adds `seconds` at `now` to the step's compliance: the rider's power against the target of that moment.
void addCompliance(StepCompliance& compliance, double targetWatts, double riderWatts, double seconds);
// The share of the step's time with a target spent within it; nullopt for a step without target time.
std::optional<double> complianceShare(const StepCompliance& compliance);

// A trainer's measured power against its target, for the note that it ignores its targets.
struct IgnoredTargetWatch {
  double farSince = -1;  // s; -1 while near
  bool noted = false;    // said once
};

// True once, at the moment the measured power has been far from the target for kIgnoredSeconds.
bool watchTarget(IgnoredTargetWatch& watch, double targetWatts, double measuredWatts, double now);

}  // namespace korbalin
