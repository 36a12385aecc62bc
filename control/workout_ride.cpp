/*
 * Leads riders through a timed workout: finds the step and target for a moment, compares the power
 * ridden with it, passes targets to a trainer and sums up the results per step. The state sits in
 * WorkoutRide, which startWorkoutRide must set up first; rideWorkoutStep then moves one rider on,
 * and the display key, the notes and the kept record only read what it left there. A separate
 * estimate rides a route at the workout's targets on its own copies and touches none of that
 * state.
 */
#include "control/workout_ride.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace korbalin {
namespace {

// W as a feed holds it: whole, within its 16 bits.
std::int16_t feedWatts(double watts) {
  // Rounded first, then clamped: 250.5 becomes 251, -3 becomes 0 and 40000 becomes 32767. The
  // watts must be finite, as lround has no defined result otherwise.
  return static_cast<std::int16_t>(std::clamp(std::lround(watts), 0L, 32767L));
}

}  // namespace

// The cursor remembers the step reached and its start, so a later call goes on from there instead
// of walking from the first step. It belongs to one workout and must not be carried over to
// another. With steps of 300 s and 60 s, second 310 passes the first step, sets stepStart to 300
// and gives 10 s into the second step with 50 s left.
WorkoutPoint workoutPointFrom(const Workout& workout, double seconds, double ftpWatts, WorkoutCursor& cursor) {
  // Time that has gone back before the cursor's step starts the walk again from the beginning.
  if (!(seconds >= cursor.stepStart)) cursor = WorkoutCursor{};
  // The same sums in the same order as workoutPointAt's walk from the start.
  while (cursor.step < workout.steps.size() &&
         !(seconds < cursor.stepStart + workout.steps[cursor.step].durationSeconds)) {
    cursor.stepStart += workout.steps[cursor.step].durationSeconds;
    ++cursor.step;
  }
  WorkoutPoint point;
  point.step = cursor.step;
  // Past the last step there is nothing to index: the point carries a step equal to the number of
  // steps, which callers test for.
  if (cursor.step >= workout.steps.size()) return point;
  const WorkoutStep& step = workout.steps[cursor.step];
  // A time before the start counts as the start: at second -5 the first step has 0 s behind it and
  // its whole length left.
  point.secondsIntoStep = std::max(0.0, seconds - cursor.stepStart);
  point.secondsLeftInStep = cursor.stepStart + step.durationSeconds - std::max(seconds, cursor.stepStart);
  point.hasTarget = step.kind != StepKind::FreeRide;
  point.targetWatts = stepTargetWatts(step, point.secondsIntoStep, ftpWatts);
  return point;
}

void startWorkoutRide(WorkoutRide& ride) {
  const Workout* workout = ride.workout;
  ride.seconds = workout ? workoutSeconds(*workout) : 0;
  for (std::size_t r = 0; r < kRiderSlots; ++r) {
    WorkoutRider& rider = ride.riders[r];
    // The vector is moved out before the reset and put back after it, so that its storage can be
    // used again from one ride to the next.
    std::vector<StepRide> steps = std::move(rider.steps);
    rider = WorkoutRider{};
    rider.ftpWatts = ride.ftpGiven[r] > 0 ? ride.ftpGiven[r] : kDefaultFtpWatts;
    steps.assign(workout ? workout->steps.size() : 0, StepRide{});
    rider.steps = std::move(steps);
  }
}

// The argument seconds is the length of this time step and now the workout's time. Returns true
// only when watchTarget finds in this call that the trainer does not follow its target, so the
// caller can report it.
bool rideWorkoutStep(WorkoutRide& ride, int r, double watts, double seconds, double now, std::int16_t cadence,
                     TargetFeed target) {
  if (!ride.workout) return false;
  const Workout& workout = *ride.workout;
  WorkoutRider& rider = ride.riders[static_cast<std::size_t>(r)];
  const WorkoutPoint point = workoutPointFrom(workout, now, rider.ftpWatts, rider.cursor);
  // The step before this one has ended: its compliance is shown from now on.
  if (point.step != rider.point.step && rider.point.step < workout.steps.size()) {
    // This must come before rider.point is replaced, as the old point is what tells which step has
    // ended.
    rider.lastEndedStep = rider.point.step;
    rider.lastEndedAt = now;
  }
  rider.point = point;
  addPower(rider.window, watts, seconds, now);
  rider.power3s = windowPower(rider.window);
  rider.target = point.hasTarget ? feedWatts(point.targetWatts) : kNoPowerTarget;
  // Work is power times time: 200 W for 0.5 s adds 100 J. Compliance is judged on the smoothed
  // window power instead, so a single uneven reading weighs less.
  if (point.step < rider.steps.size()) {
    StepRide& step = rider.steps[point.step];
    step.seconds += seconds;
    step.work += watts * seconds;
    if (point.hasTarget) {
      step.targetWork += point.targetWatts * seconds;
      addCompliance(step.compliance, point.targetWatts, rider.power3s, seconds);
    }
  }
  // Without a target feed there is no trainer to steer, but the sums above are already kept for
  // this rider.
  if (!target) return false;
  TrainerReadings readings;
  if (cadence != kNoSensorReading) readings.cadence = cadence;
  readings.measuredPower = watts;
  const TrainerCommand command = trainerCommand(rider.targets, workout, now, rider.ftpWatts, readings);
  // For an answer that is neither of these two, the feed keeps the value stored last.
  if (command.ask == TrainerAsk::Target) {
    rider.trainerTarget = feedWatts(command.watts);
    target->store(rider.trainerTarget, std::memory_order_relaxed);
  } else if (command.ask == TrainerAsk::Simulation) {
    rider.trainerTarget = kNoPowerTarget;
    target->store(kNoPowerTarget, std::memory_order_relaxed);
  }
  // Only a trainer asked for a target can ignore it.
  if (rider.targets.lastAsk != TrainerAsk::Target) {
    rider.watch.farSince = -1;
    return false;
  }
  // Judged against the watts last asked of the trainer, which need not equal the step's target at
  // this moment.
  if (!watchTarget(rider.watch, rider.targets.lastWatts, watts, now)) return false;
  rider.ignoredNotedAt = now;
  return true;
}

WorkoutKey workoutKey(const WorkoutRide& ride, int r) {
  WorkoutKey key;
  if (!ride.workout) return key;
  const std::vector<WorkoutStep>& steps = ride.workout->steps;
  const WorkoutRider& rider = ride.riders[static_cast<std::size_t>(r)];
  const WorkoutPoint& point = rider.point;
  // No key is shown after the last step or before the ride has been set up.
  if (point.step >= steps.size() || rider.steps.empty()) return key;
  key.shown = true;
  key.targetWatts = point.hasTarget ? rider.target : kNoStepTarget;
  // Rounded up: a cast rounds toward zero, and the time left is never negative.
  const int whole = static_cast<int>(std::min(point.secondsLeftInStep, kMaxWorkoutSeconds));
  // With 29.2 s left the cast gives 29 and the key shows 30; with exactly 30 it stays 30, so 0
  // appears only when no time is left.
  key.secondsLeft = whole < point.secondsLeftInStep ? whole + 1 : whole;
  key.power3s = feedWatts(rider.power3s);
  if (point.step + 1 < steps.size()) {
    const WorkoutStep& next = steps[point.step + 1];
    // The next step's target is taken at its own second 0, since a target may change within a
    // step.
    key.nextWatts =
        next.kind == StepKind::FreeRide ? kNoStepTarget : feedWatts(stepTargetWatts(next, 0, rider.ftpWatts));
  }
  return key;
}

// An ignored target goes before a workout text, and a text before the compliance of the step just
// ended.
WorkoutNoteKey workoutNote(const WorkoutRide& ride, int r, double now) {
  WorkoutNoteKey note;
  if (!ride.workout) return note;
  const WorkoutRider& rider = ride.riders[static_cast<std::size_t>(r)];
  if (rider.ignoredNotedAt >= 0 && now - rider.ignoredNotedAt < kIgnoredNoteSeconds) {
    note.kind = WorkoutNoteKind::Ignored;
    return note;
  }
  // The texts are in order of their start: the latest begun that still shows.
  for (const WorkoutText& text : ride.workout->texts) {
    // The early end relies on the texts being sorted by start. With one from 10 s for 20 s and one
    // from 15 s for 5 s, second 17 shows the later one and second 22 the first again.
    if (text.startSeconds > now) break;
    if (now < text.startSeconds + text.durationSeconds) {
      note.kind = WorkoutNoteKind::Text;
      note.text = text.text;
    }
  }
  if (note.kind == WorkoutNoteKind::Text) return note;
  if (rider.lastEndedStep < rider.steps.size() && now - rider.lastEndedAt < kComplianceShowSeconds) {
    if (const std::optional<double> share = complianceShare(rider.steps[rider.lastEndedStep].compliance)) {
      note.kind = WorkoutNoteKind::Compliance;
      // Steps count from 1 for the reader, and a share of 0.875 shows as 88 percent.
      note.step = static_cast<int>(rider.lastEndedStep) + 1;
      note.percent = static_cast<int>(std::lround(*share * 100));
    }
  }
  return note;
}

bool workoutOver(const WorkoutRide& ride, double now) {
  return ride.workout != nullptr && now >= ride.seconds;
}

void keepWorkout(const WorkoutRide& ride, RaceRecord& race) {
  if (!ride.workout) return;
  const Workout& workout = *ride.workout;
  race.workoutName = workout.name;
  race.workoutSteps.clear();
  double start = 0;
  for (const WorkoutStep& step : workout.steps) {
    race.workoutSteps.push_back({start, step.durationSeconds, step.kind == StepKind::FreeRide});
    start += step.durationSeconds;
  }
  // The rider records must already be in the race, as they are filled here and not added; each
  // number picks the rider's slot.
  for (RiderRecord& record : race.riders) {
    const WorkoutRider& rider = ride.riders[static_cast<std::size_t>(record.number)];
    record.ftp = rider.ftpWatts;
    record.steps.clear();
    for (const StepRide& step : rider.steps) {
      StepResultRecord result;
      result.seconds = step.seconds;
      // A step that was never ridden has no seconds, so its averages stay 0 instead of dividing by
      // zero.
      result.averagePower = step.seconds > 0 ? step.work / step.seconds : 0;
      result.targetWatts = step.seconds > 0 ? step.targetWork / step.seconds : 0;
      result.targetSeconds = step.compliance.secondsWithTarget;
      result.withinSeconds = step.compliance.secondsWithin;
      record.steps.push_back(result);
    }
  }
}

// Rides one rider alone over the route in simulation, with free-ride steps at half the FTP, so 100
// W for an FTP of 200. A result equal to limit means that the end was not reached before it.
double routeSecondsAtTargets(const RouteTable& route, const RaceState& race, double mass, const Workout& workout,
                             double ftpWatts, double limit) {
  RiderTable riders{};
  startRiders(riders, route);
  Rider& rider = riders[1];
  rider.mass = mass;
  // A copy, so that the caller's race keeps its own clock and time step.
  RaceState estimate = race;
  estimate.elapsed = 0;
  estimate.timeStep = kEstimateStep;
  WorkoutCursor cursor;
  while (rider.posX < route.endDistance && estimate.elapsed < limit) {
    followRoute(rider, estimate, route);
    const WorkoutPoint point = workoutPointFrom(workout, estimate.elapsed, ftpWatts, cursor);
    rider.power = feedWatts(point.hasTarget ? point.targetWatts : ftpWatts / 2);
    stepRider(rider, estimate, true);
    if (rider.posX < route.endDistance) addToCounters(rider, estimate);
  }
  // The last step can carry the time past the limit, so the result is capped.
  return std::min(estimate.elapsed, limit);
}

}  // namespace korbalin
