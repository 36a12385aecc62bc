/*
 * Builds a checked workout and answers where a rider stands in it. loadWorkout reads the bytes,
 * parseWorkout picks a reader by the name's extension, and addStep, addText and finishWorkout
 * check what a reader hands over. Failures return false with a message from workoutError in the
 * error string. workoutPointAt and stepTargetWatts then work on the finished list, relying on the
 * positive step lengths that addStep enforces.
 */
#include "workout/workout.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>

#include "route/route.h"
#include "workout/steps.h"

namespace korbalin {
namespace {

// Only `text` is lowered, so `end` must be given in lower case. The length test comes first
// because the subtraction below would otherwise step before the start of `text`.
bool endsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char lower, char c) { return std::tolower(static_cast<unsigned char>(c)) == lower; });
}

}  // namespace

bool targetInRange(double value, TargetUnit unit) {
  const double largest = unit == TargetUnit::Watts ? kMaxTargetWatts : kMaxTargetFtpFraction;
  return std::isfinite(value) && value >= 0 && value <= largest;
}

// The limits are written out here, so kMaxTargetWatts and kMaxTargetFtpFraction cannot change
// without this text.
std::string_view targetRangeText(TargetUnit unit) {
  return unit == TargetUnit::Watts ? "moc poza zakresem 0-3000 W" : "moc poza zakresem 0-500 % FTP";
}

// An empty `where` or `field` drops its part; with both given the text reads "Plik a.zwo, wiersz
// 4, pole Power: brak mocy kroku".
std::string workoutError(std::string_view sourceName, std::string_view where, std::string_view field,
                         std::string_view why) {
  std::string text = "Plik " + std::string(sourceName);
  if (!where.empty()) text += ", " + std::string(where);
  if (!field.empty()) text += ", pole " + std::string(field);
  return text + ": " + std::string(why);
}

// Every check runs before the push, so a refused step leaves the workout as it was.
bool addStep(Workout& workout, const WorkoutStep& step, std::string_view sourceName, std::string_view where,
             const StepFields& fields, std::string& error) {
  if (!std::isfinite(step.durationSeconds) || step.durationSeconds <= 0) {
    error = workoutError(sourceName, where, fields.duration, "czas kroku musi byc wiekszy od 0 s");
    return false;
  }
  if (step.kind != StepKind::FreeRide &&
      (!targetInRange(step.startTarget, step.unit) || !targetInRange(step.endTarget, step.unit))) {
    error = workoutError(sourceName, where, fields.target, targetRangeText(step.unit));
    return false;
  }
  // 0 for both ends passes and stands for no cadence; a low of 90 with a high of 80 does not pass.
  const bool cadenceOk = std::isfinite(step.cadenceLow) && std::isfinite(step.cadenceHigh) && step.cadenceLow >= 0 &&
                         step.cadenceHigh >= step.cadenceLow && step.cadenceHigh <= kMaxCadenceTarget;
  if (!cadenceOk) {
    error = workoutError(sourceName, where, fields.cadence, "kadencja poza zakresem 0-250 obr/min");
    return false;
  }
  if (workout.steps.size() >= kMaxWorkoutSteps) {
    error = workoutError(sourceName, where, "", "trening ma wiecej niz 2000 krokow");
    return false;
  }
  // Adds up the steps already taken each time, work that the step limit above keeps bounded;
  // exactly 24 h still passes.
  if (workoutSeconds(workout) + step.durationSeconds > kMaxWorkoutSeconds) {
    error = workoutError(sourceName, where, fields.duration, "trening trwa dluzej niz 24 h");
    return false;
  }
  workout.steps.push_back(step);
  return true;
}

bool addText(Workout& workout, double startSeconds, double durationSeconds, std::string_view text,
             std::string_view sourceName, std::string_view where, std::string& error) {
  std::string clean;
  for (const char c : text) {
    if (clean.size() >= kMaxWorkoutTextChars) break;
    const auto byte = static_cast<unsigned char>(c);
    // Tabs and line breaks become blanks; bytes from 0x80 up pass through, as UTF-8 needs them.
    clean += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  // Cut inside a UTF-8 character: drop its first bytes.
  if (clean.size() >= kMaxWorkoutTextChars) {
    std::size_t end = clean.size();
    while (end > 0 && (static_cast<unsigned char>(clean[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && (static_cast<unsigned char>(clean[end - 1]) & 0x80) != 0) clean.resize(end - 1);
  }
  const std::string_view shown = trim(clean);
  // A blank text is skipped as a success before its time is looked at, so it cannot fail the file.
  if (shown.empty()) return true;
  if (!std::isfinite(startSeconds) || startSeconds < 0 || startSeconds > kMaxWorkoutSeconds) {
    error = workoutError(sourceName, where, "timeoffset", "czas tekstu poza treningiem");
    return false;
  }
  if (workout.texts.size() >= kMaxWorkoutTexts) {
    error = workoutError(sourceName, where, "", "trening ma wiecej niz 2000 tekstow");
    return false;
  }
  const double duration = std::isfinite(durationSeconds) && durationSeconds > 0
                              ? std::min(durationSeconds, kMaxWorkoutSeconds)
                              : kDefaultTextSeconds;
  workout.texts.push_back({startSeconds, duration, std::string(shown)});
  return true;
}

bool finishWorkout(Workout& workout, std::string_view sourceName, std::string& error) {
  if (workout.steps.empty()) {
    error = workoutError(sourceName, "", "", "trening nie ma zadnego kroku");
    return false;
  }
  // Stable, so texts with the same start keep the order they were added in.
  std::stable_sort(workout.texts.begin(), workout.texts.end(),
                   [](const WorkoutText& a, const WorkoutText& b) { return a.startSeconds < b.startSeconds; });
  return true;
}

WorkoutFormat workoutFormatOf(std::string_view fileName) {
  if (endsWithNoCase(fileName, ".zwo")) return WorkoutFormat::Zwo;
  if (endsWithNoCase(fileName, ".erg")) return WorkoutFormat::Erg;
  if (endsWithNoCase(fileName, ".mrc")) return WorkoutFormat::Mrc;
  if (endsWithNoCase(fileName, ".fit")) return WorkoutFormat::Fit;
  return WorkoutFormat::Unknown;
}

bool parseWorkout(Workout& workout, std::span<const std::uint8_t> content, std::string_view sourceName,
                  WorkoutReport& report) {
  // Emptied first, so a failed read does not leave the former workout behind.
  workout = {};
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  switch (workoutFormatOf(sourceName)) {
    case WorkoutFormat::Zwo:
      return parseZwo(workout, text, sourceName, report);
    case WorkoutFormat::Erg:
    case WorkoutFormat::Mrc:
      return parseErg(workout, text, sourceName, report);
    case WorkoutFormat::Fit:
      return parseFitWorkout(workout, content, sourceName, report);
    case WorkoutFormat::Unknown:
      break;
  }
  report.error = workoutError(sourceName, "", "", "nieznany rodzaj pliku treningu (.zwo, .erg, .mrc, .fit)");
  return false;
}

bool loadWorkout(Workout& workout, const std::string& path, WorkoutReport& report) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    report.error = workoutError(path, "", "", "nie mozna otworzyc pliku");
    return false;
  }
  std::vector<std::uint8_t> bytes;
  char buffer[65536];
  // The last read usually comes up short and fails, yet gcount still counts its bytes: a file of
  // 100000 bytes arrives as 65536 and then 34464.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + file.gcount());
    // Tested on each block, so a huge file is dropped at most one buffer past the limit.
    if (bytes.size() > kMaxWorkoutFileBytes) {
      report.error = workoutError(path, "", "", "plik jest wiekszy niz 4 MiB");
      return false;
    }
  }
  if (file.bad()) {
    report.error = workoutError(path, "", "", "blad odczytu pliku");
    return false;
  }
  return parseWorkout(workout, bytes, path, report);
}

double workoutSeconds(const Workout& workout) {
  double total = 0;
  for (const WorkoutStep& step : workout.steps) total += step.durationSeconds;
  return total;
}

double stepTargetWatts(const WorkoutStep& step, double seconds, double ftpWatts) {
  if (step.kind == StepKind::FreeRide) return 0;
  double target = step.startTarget;
  if (step.kind == StepKind::Ramp) {
    // Halfway through a ramp from 0.5 to 0.8 the target is 0.65, so 162.5 W at an FTP of 250 W.
    // The clamp holds the end values outside the step.
    const double share = std::clamp(seconds / step.durationSeconds, 0.0, 1.0);
    target = step.startTarget + (step.endTarget - step.startTarget) * share;
  }
  return step.unit == TargetUnit::Watts ? target : target * ftpWatts;
}

WorkoutPoint workoutPointAt(const Workout& workout, double seconds, double ftpWatts) {
  WorkoutPoint point;
  double stepStart = 0;
  for (std::size_t i = 0; i < workout.steps.size(); ++i) {
    const WorkoutStep& step = workout.steps[i];
    // A step owns its start but not its end: with steps of 60 s and 120 s, second 60 is step 1
    // with 120 s left. A negative time falls into step 0 with its full length left.
    if (seconds < stepStart + step.durationSeconds) {
      point.step = i;
      point.secondsIntoStep = std::max(0.0, seconds - stepStart);
      point.secondsLeftInStep = stepStart + step.durationSeconds - std::max(seconds, stepStart);
      point.hasTarget = step.kind != StepKind::FreeRide;
      point.targetWatts = stepTargetWatts(step, point.secondsIntoStep, ftpWatts);
      return point;
    }
    stepStart += step.durationSeconds;
  }
  point.step = workout.steps.size();
  return point;
}

}  // namespace korbalin
