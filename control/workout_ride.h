// Riding a workout in the race: each rider's point of the workout, its 3 s power, each step's compliance and average
// power, the target its trainer is asked for, the watch on a trainer that ignores it, and when the ride ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/workout_line.h"
#include "history/history.h"
#include "riding/feeds.h"
#include "riding/riding.h"
#include "route/route.h"
#include "workout/targets.h"
#include "workout/workout.h"

namespace korbalin {

// W, the FTP of a rider given none, for targets given as a share of it.
inline constexpr double kDefaultFtpWatts = 200;
// s a step's compliance stays on screen after the step when no text event takes its place.
inline constexpr double kComplianceShowSeconds = 10;
// s the note on a trainer that ignores its targets stays on screen.
inline constexpr double kIgnoredNoteSeconds = 15;

// How a rider rode one step.
struct StepRide {
  StepCompliance compliance;  // against the workout's target, with the 3 s power
  double seconds = 0;         // s ridden in the step
  double work = 0;            // J pedalled in it
  double targetWork = 0;      // W x s: the step's target over the time ridden, for its average
};

// Where a walk forward through a workout stands: its step and when that step starts, so that a point of a later
// moment is found from there and not from the workout's start.
struct WorkoutCursor {
  std::size_t step = 0;
  double stepStart = 0;  // s from the workout's start, the steps before added up in order
};

// workoutPointAt's point, to the last bit, walking on from the cursor (from the start when `seconds` lies before it).
WorkoutPoint workoutPointFrom(const Workout& workout, double seconds, double ftpWatts, WorkoutCursor& cursor);

// One rider's workout in the race.
struct WorkoutRider {
  double ftpWatts = kDefaultFtpWatts;  // W
  WorkoutCursor cursor;
  PowerWindow window;
  TrainerTargets targets;
  IgnoredTargetWatch watch;
  double ignoredNotedAt = -1;            // s, when the trainer was found to ignore its targets; -1 before
  WorkoutPoint point;                    // at the last step ridden
  double power3s = 0;                    // W, the 3 s power then
  std::size_t lastEndedStep = SIZE_MAX;  // the last step that ended, for its compliance on screen
  double lastEndedAt = 0;                // s, when it ended
  // W, the workout's target at the last step (kNoPowerTarget for none), and what the rider's trainer was last
  // asked to hold (kNoPowerTarget while it rides the gradient or for a rider without a trainer): both go into the
  // trace.
  std::int16_t target = kNoPowerTarget;
  std::int16_t trainerTarget = kNoPowerTarget;
  std::vector<StepRide> steps;  // one a step, sized before the race
};

// The workout of the coming races, with each rider's state; `workout` null for a race without one.
struct WorkoutRide {
  const Workout* workout = nullptr;
  std::array<double, kRiderSlots> ftpGiven{};  // W, each rider's FTP as given; 0 for the default
  double seconds = 0;                          // s, the workout's length
  std::array<WorkoutRider, kRiderSlots> riders;
};

// Sets the ride up for a new race: each rider's FTP, every figure back to the start, the steps' room allocated here
// and not in the race.
void startWorkoutRide(WorkoutRide& ride);

// One rider's step of `seconds` at `watts`, ending at `now` (s of the race), for a rider still on the route: its
// point of the workout, its 3 s power, the step's compliance and work; for a rider on a trainer (target non-null)
// the target it is asked for, written to the feed when it changes, following its cadence (kNoSensorReading for
// none) and its measured power. True once, when the trainer's measured power has stayed far from its target for
// kIgnoredSeconds. Allocates nothing.
bool rideWorkoutStep(WorkoutRide& ride, int r, double watts, double seconds, double now, std::int16_t cadence,
                     TargetFeed target);

// What rider r's workout lines say at `now`, after its last step: the step's figures, and below them the note on its
// trainer for kIgnoredNoteSeconds, else the workout's text of the moment, else for kComplianceShowSeconds the last
// step's compliance.
WorkoutKey workoutKey(const WorkoutRide& ride, int r);
WorkoutNoteKey workoutNote(const WorkoutRide& ride, int r, double now);

// The workout has run its whole length at race time `now`.
bool workoutOver(const WorkoutRide& ride, double now);

// The workout's name and steps into the race as kept, and into each of its riders the FTP and how it rode each step.
void keepWorkout(const WorkoutRide& ride, RaceRecord& race);

// s a rider of `mass` kg needs for the whole route at the workout's targets for an FTP of ftpWatts (a free-ride step
// and the time after the workout at the FTP's half), with the race's physics at a step of kEstimateStep s; capped at
// `limit` s.
inline constexpr double kEstimateStep = 0.05;
double routeSecondsAtTargets(const RouteTable& route, const RaceState& race, double mass, const Workout& workout,
                             double ftpWatts, double limit);

}  // namespace korbalin
