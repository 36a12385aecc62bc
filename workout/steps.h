// Workout readers' shared checks: every step and text goes into a workout through these, so each format obeys the
// same limits and words its refusals alike.
#pragma once

#include <string>
#include <string_view>

#include "workout/workout.h"

namespace korbalin {

// "Plik NAME, wiersz 12, pole Duration: why" and the like: `where` is "wiersz 12" or "krok 3".
std::string workoutError(std::string_view sourceName, std::string_view where, std::string_view field,
                         std::string_view why);

// True when the value lies within what a rider can be asked for, in its unit; the refusal's words when not.
bool targetInRange(double value, TargetUnit unit);
std::string_view targetRangeText(TargetUnit unit);

// The checks one step must pass: a duration over 0 s, targets within a rider's reach, a cadence under
// kMaxCadenceTarget. The step's fields are named as the file names them (durationField, targetField).
struct StepFields {
  std::string_view duration;
  std::string_view target;
  std::string_view cadence;
};

// Adds the step when it passes the checks and the workout stays within its limits; else fills error.
bool addStep(Workout& workout, const WorkoutStep& step, std::string_view sourceName, std::string_view where,
             const StepFields& fields, std::string& error);

// Adds a text event, its text cleaned of control characters and cut to kMaxWorkoutTextChars; an empty text is
// left out. False, with error filled, past kMaxWorkoutTexts.
bool addText(Workout& workout, double startSeconds, double durationSeconds, std::string_view text,
             std::string_view sourceName, std::string_view where, std::string& error);

// The checks a whole workout passes once read: at least one step; the texts in order of their start.
bool finishWorkout(Workout& workout, std::string_view sourceName, std::string& error);

}  // namespace korbalin
