// Workouts: structured power targets over time, read from .zwo, .erg/.mrc and FIT workout files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korbalin {

// What a workout file may hold: more than any real workout, little enough that a hostile file costs nothing.
inline constexpr std::size_t kMaxWorkoutFileBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxWorkoutSteps = 2000;  // after repeats are spelt out
inline constexpr std::size_t kMaxWorkoutTexts = 2000;
inline constexpr std::size_t kMaxWorkoutTextChars = 200;   // bytes of one text event
inline constexpr double kMaxWorkoutSeconds = 24 * 3600.0;  // s, the whole workout
inline constexpr double kMaxTargetWatts = 3000;            // W, beyond any rider
inline constexpr double kMaxTargetFtpFraction = 5;         // 500 % of FTP
inline constexpr double kMaxCadenceTarget = 250;           // rpm
inline constexpr double kDefaultTextSeconds = 10;          // s a text event shows when its file gives no time

enum class StepKind : std::uint8_t {
  Steady,    // one target for the whole step
  Ramp,      // from startTarget to endTarget, evenly over the step
  FreeRide,  // no power target: the rider rides as they like
};

enum class TargetUnit : std::uint8_t {
  FtpFraction,  // a fraction of the rider's FTP: 1 = 100 %
  Watts,
};

struct WorkoutStep {
  StepKind kind = StepKind::Steady;
  TargetUnit unit = TargetUnit::FtpFraction;
  double durationSeconds = 0;  // s, more than 0
  double startTarget = 0;      // W or FTP fraction at the step's start (0 for free ride)
  double endTarget = 0;        // W or FTP fraction at its end; equal to startTarget when steady
  double cadenceLow = 0;       // rpm, 0 when the step asks for no cadence
  double cadenceHigh = 0;      // rpm
};

// A text shown to the rider for a while from a moment of the workout.
struct WorkoutText {
  double startSeconds = 0;     // s from the workout's start
  double durationSeconds = 0;  // s
  std::string text;            // UTF-8, no control characters
};

struct Workout {
  std::string name;
  std::vector<WorkoutStep> steps;
  std::vector<WorkoutText> texts;  // in order of their start
};

// What reading a workout file tells besides the workout: on bad data the file,
// the line or step, the field and why, ready to print.
struct WorkoutReport {
  std::string error;  // empty when the workout was read
};

enum class WorkoutFormat { Zwo, Erg, Mrc, Fit, Unknown };

// The format a file name's extension names (any letter case).
WorkoutFormat workoutFormatOf(std::string_view fileName);

// Each reader fills workout from a file's whole content; sourceName names the
// file in messages. False, with report.error filled, on bad data.
bool parseZwo(Workout& workout, std::string_view content, std::string_view sourceName, WorkoutReport& report);
// .erg (watts) and .mrc (percent of FTP); the header's MINUTES line says which.
bool parseErg(Workout& workout, std::string_view content, std::string_view sourceName, WorkoutReport& report);
bool parseFitWorkout(Workout& workout, std::span<const std::uint8_t> content, std::string_view sourceName,
                     WorkoutReport& report);

// The reader the file name's extension names.
bool parseWorkout(Workout& workout, std::span<const std::uint8_t> content, std::string_view sourceName,
                  WorkoutReport& report);

// Reads the file at path (at most kMaxWorkoutFileBytes) and parses it.
bool loadWorkout(Workout& workout, const std::string& path, WorkoutReport& report);

// s, the steps' durations added up.
double workoutSeconds(const Workout& workout);

// Where a workout stands at a moment of it.
struct WorkoutPoint {
  std::size_t step = 0;          // index of the step; steps.size() once the workout is over
  double secondsIntoStep = 0;    // s
  double secondsLeftInStep = 0;  // s
  bool hasTarget = false;        // false in a free-ride step and after the end
  double targetWatts = 0;        // W, the step's target at this moment for the rider's FTP
};

// The step at `seconds` from the workout's start, and its target for a rider of ftpWatts.
WorkoutPoint workoutPointAt(const Workout& workout, double seconds, double ftpWatts);

// W, a step's target `seconds` into it for a rider of ftpWatts (0 for free ride).
double stepTargetWatts(const WorkoutStep& step, double seconds, double ftpWatts);

}  // namespace korbalin
