/*
 * Decides from a workout, the time and a rider's readings what to ask a trainer, and keeps running
 * sums for 3 s power, compliance and an ignored target. The caller owns the state, one struct for
 * each of these jobs, and passes it back in on later calls. In trainerCommand the cut state moves
 * on first, then the target ahead is looked up, scaled by cutShare and compared with what was last
 * sent.
 */
#include "workout/targets.h"

#include <algorithm>
#include <cmath>

namespace korbalin {
namespace {

std::int64_t bucketAt(double now) {
  return static_cast<std::int64_t>(std::floor(now / kPowerBucketSeconds));
}

// The second modulo keeps the slot in 0 to 29 for a negative bucket too: -1 gives slot 29.
std::size_t slotOf(std::int64_t bucket) {
  const auto count = static_cast<std::int64_t>(kPowerBuckets);
  return static_cast<std::size_t>(((bucket % count) + count) % count);
}

// Moves the cut on to `now` from the readings: begun after a stall, ended by a cadence back up or, without one,
// after its hold.
void followStall(TrainerTargets& targets, double now, const TrainerReadings& readings) {
  if (readings.cadence) {
    targets.returnAt = -1;
    // From 50 to 60 rpm the low timer is cleared but a running cut stays, so a cadence hovering
    // around one limit does not switch the cut on and off.
    if (*readings.cadence < kStallCadence) {
      if (targets.lowSince < 0) targets.lowSince = now;
      if (!targets.cut && now - targets.lowSince >= kStallSeconds) {
        targets.cut = true;
        targets.cutAt = now;
      }
    } else {
      targets.lowSince = -1;
    }
    if (targets.cut && *readings.cadence > kRecoveredCadence) targets.cut = false;
    return;
  }
  if (targets.cut) {
    if (now - targets.cutAt >= kStallHoldSeconds) {
      targets.cut = false;
      targets.returnAt = now;
      targets.lowSince = -1;
    }
    return;
  }
  // lastWatts already includes a cut or climb, so the stall line follows what was really sent: 200
  // W sent puts it at 100 W.
  const bool asked = targets.lastAsk == TrainerAsk::Target && targets.lastWatts > 0;
  if (asked && readings.measuredPower && *readings.measuredPower < kStallPowerShare * targets.lastWatts) {
    if (targets.lowSince < 0) targets.lowSince = now;
    if (now - targets.lowSince >= kStallPowerSeconds) {
      targets.cut = true;
      targets.cutAt = now;
      targets.returnAt = -1;
    }
  } else {
    targets.lowSince = -1;
  }
}

}  // namespace

void addPower(PowerWindow& window, double watts, double seconds, double now) {
  const std::int64_t bucket = bucketAt(now);
  if (bucket != window.bucket) {
    // The buckets between the last one filled and this one held no riding.
    const std::int64_t first = window.bucket < 0 ? bucket : window.bucket + 1;
    // Clears at most one full turn of the ring: going from bucket 10 to 13 empties 11, 12 and 13,
    // a long pause all 30.
    for (std::int64_t b = std::max(first, bucket - static_cast<std::int64_t>(kPowerBuckets) + 1); b <= bucket; ++b) {
      window.work[slotOf(b)] = 0;
    }
    window.bucket = bucket;
  }
  window.work[slotOf(bucket)] += watts * seconds;
  window.since = std::min(window.since + seconds, kPowerWindowSeconds);
}

double windowPower(const PowerWindow& window) {
  if (window.since <= 0) return 0;
  double work = 0;
  for (const double bucketWork : window.work) work += bucketWork;
  return work / window.since;
}

double cutShare(const TrainerTargets& targets, double now) {
  if (targets.cut) return kStallShare;
  if (targets.returnAt >= 0 && now - targets.returnAt < kStallReturnSeconds) {
    // 2 s into the climb the share is 0.25 + 0.75 * 2 / 5 = 0.55.
    return kStallShare + (1 - kStallShare) * (now - targets.returnAt) / kStallReturnSeconds;
  }
  return 1;
}

TrainerCommand trainerCommand(TrainerTargets& targets, const Workout& workout, double now, double ftpWatts,
                              const TrainerReadings& readings) {
  followStall(targets, now, readings);
  const WorkoutPoint ahead = workoutPointAt(workout, now + kTargetLeadSeconds, ftpWatts);
  if (!ahead.hasTarget) {
    // Simulation goes out once; the changed lastAsk also makes the next target go out at once.
    if (targets.lastAsk == TrainerAsk::Simulation) return {};
    targets.lastAsk = TrainerAsk::Simulation;
    targets.lastStep = ahead.step;
    targets.lastSentAt = now;
    return {TrainerAsk::Simulation, 0};
  }
  const double share = cutShare(targets, now);
  const double watts = std::round(ahead.targetWatts * share);
  // Compared with the last target sent, not the last one computed, so a slow ramp adds up until it
  // reaches 1 W.
  const bool changed = std::fabs(watts - targets.lastWatts) >= kTargetResendWatts;
  // A new step, a new ask or a cut begun or ended goes out at once; a ramp or a climb back after a cut at most
  // every kRampTargetSeconds.
  const bool atOnce = targets.lastAsk != TrainerAsk::Target || ahead.step != targets.lastStep ||
                      (share == kStallShare) != (targets.lastShare == kStallShare);
  if (!atOnce && !(changed && now - targets.lastSentAt >= kRampTargetSeconds)) return {};
  targets.lastAsk = TrainerAsk::Target;
  targets.lastWatts = watts;
  targets.lastStep = ahead.step;
  targets.lastSentAt = now;
  targets.lastShare = share;
  return {TrainerAsk::Target, watts};
}

void addCompliance(StepCompliance& compliance, double targetWatts, double riderWatts, double seconds) {
  // The negated tests also drop NaN, and a 0 W target is not counted at all.
  if (!(targetWatts > 0) || !(seconds > 0)) return;
  compliance.secondsWithTarget += seconds;
  if (std::fabs(riderWatts - targetWatts) <= kComplianceShare * targetWatts) compliance.secondsWithin += seconds;
}

std::optional<double> complianceShare(const StepCompliance& compliance) {
  if (!(compliance.secondsWithTarget > 0)) return std::nullopt;
  return compliance.secondsWithin / compliance.secondsWithTarget;
}

bool watchTarget(IgnoredTargetWatch& watch, double targetWatts, double measuredWatts, double now) {
  // Up to a 120 W target the 30 W margin rules; at 200 W the margin is 50 W.
  const bool far = std::fabs(measuredWatts - targetWatts) > std::max(kIgnoredWatts, kIgnoredShare * targetWatts);
  if (!far) {
    watch.farSince = -1;
    return false;
  }
  if (watch.farSince < 0) watch.farSince = now;
  if (watch.noted || now - watch.farSince < kIgnoredSeconds) return false;
  watch.noted = true;
  return true;
}

}  // namespace korbalin
