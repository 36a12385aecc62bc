// Fuzz target: any bytes as a workout file of each format either read into a workout within its limits or are
// refused with a report. The first byte picks the format, the rest is the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "workout/workout.h"

namespace {

constexpr std::string_view kNames[] = {"fuzz.zwo", "fuzz.erg", "fuzz.mrc", "fuzz.fit"};

bool sound(const korbalin::Workout& workout) {
  if (workout.steps.empty() || workout.steps.size() > korbalin::kMaxWorkoutSteps) return false;
  if (workout.texts.size() > korbalin::kMaxWorkoutTexts) return false;
  double total = 0;
  for (const korbalin::WorkoutStep& step : workout.steps) {
    if (!(step.durationSeconds > 0) || !std::isfinite(step.startTarget) || !std::isfinite(step.endTarget)) return false;
    if (step.startTarget < 0 || step.endTarget < 0 || step.cadenceLow > step.cadenceHigh) return false;
    total += step.durationSeconds;
  }
  if (!(total <= korbalin::kMaxWorkoutSeconds)) return false;
  double lastStart = 0;
  for (const korbalin::WorkoutText& text : workout.texts) {
    if (text.text.empty() || text.text.size() > korbalin::kMaxWorkoutTextChars || text.startSeconds < lastStart) {
      return false;
    }
    for (const char c : text.text) {
      if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    lastStart = text.startSeconds;
  }
  // Every moment of the workout has a target a rider can be given.
  for (double t = 0; t <= total; t += total / 16) {
    const korbalin::WorkoutPoint point = korbalin::workoutPointAt(workout, t, 250);
    if (!std::isfinite(point.targetWatts) || point.targetWatts < 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view name = kNames[data[0] % 4];
  korbalin::Workout workout;
  korbalin::WorkoutReport report;
  if (korbalin::parseWorkout(workout, std::span(data + 1, size - 1), name, report)) {
    if (!sound(workout)) __builtin_trap();
  } else if (report.error.empty()) {
    __builtin_trap();
  }
  return 0;
}
