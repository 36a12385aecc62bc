// .erg and .mrc workouts: a text header, then the course as (minutes, value) points joined by straight lines, where
// two points at the same minute make a jump; the values are watts (.erg) or percent of FTP (.mrc), as the header's
// "MINUTES WATTS" or "MINUTES PERCENT" says. An optional [COURSE TEXT] section holds (seconds, text, seconds shown).
#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "route/route.h"
#include "workout/steps.h"
#include "workout/workout.h"

namespace korbalin {
namespace {

enum class Section { Before, Header, Data, Text, After };

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// Splits a line at runs of tabs and spaces.
std::vector<std::string_view> fieldsOf(std::string_view line, std::size_t most) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size() && fields.size() < most) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) break;
    std::size_t end = at;
    // The last field takes the rest of the line (a text may hold spaces).
    if (fields.size() + 1 == most) {
      end = line.size();
    } else {
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    }
    fields.push_back(trim(line.substr(at, end - at)));
    at = end;
  }
  return fields;
}

struct CoursePoint {
  double minutes = 0;
  double value = 0;
  long line = 0;
};

}  // namespace

bool parseErg(Workout& workout, std::string_view content, std::string_view sourceName, WorkoutReport& report) {
  workout = {};
  std::string& error = report.error;
  const auto fail = [&](long line, std::string_view field, std::string_view why) {
    error = workoutError(sourceName, line > 0 ? "wiersz " + std::to_string(line) : "", field, why);
    return false;
  };
  if (content.size() > kMaxWorkoutFileBytes) return fail(0, "", "plik jest wiekszy niz 4 MiB");
  bool percent = workoutFormatOf(sourceName) == WorkoutFormat::Mrc;
  Section section = Section::Before;
  std::vector<CoursePoint> points;
  long lineNumber = 0;
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = trim(content.substr(at, end - at));
    at = end + 1;
    ++lineNumber;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    const std::string key = upper(line);
    if (key == "[COURSE HEADER]") {
      section = Section::Header;
    } else if (key == "[END COURSE HEADER]") {
      section = Section::Before;
    } else if (key == "[COURSE DATA]") {
      section = Section::Data;
    } else if (key == "[END COURSE DATA]" || key == "[END COURSE TEXT]") {
      section = Section::After;
    } else if (key == "[COURSE TEXT]") {
      section = Section::Text;
    } else if (section == Section::Header) {
      const std::vector<std::string_view> words = fieldsOf(key, 3);
      if (words.size() >= 2 && words[0] == "MINUTES") {
        if (words[1] == "WATTS") {
          percent = false;
        } else if (words[1] == "PERCENT") {
          percent = true;
        } else {
          return fail(lineNumber, "MINUTES", quoted(words[1]) + " - znane sa WATTS i PERCENT");
        }
      }
      const std::size_t equals = line.find('=');
      if (equals != std::string_view::npos && upper(trim(line.substr(0, equals))) == "DESCRIPTION" &&
          workout.name.empty()) {
        workout.name = std::string(trim(line.substr(equals + 1)));
      }
    } else if (section == Section::Data) {
      const std::vector<std::string_view> fields = fieldsOf(line, 3);
      if (fields.size() < 2) return fail(lineNumber, "", "wiersz danych ma mniej niz dwie liczby");
      const std::optional<double> minutes = parseNumberField(fields[0]);
      const std::optional<double> value = parseNumberField(fields[1]);
      if (!minutes) return fail(lineNumber, "MINUTES", quoted(fields[0]) + " nie jest liczba");
      if (!value) return fail(lineNumber, percent ? "PERCENT" : "WATTS", quoted(fields[1]) + " nie jest liczba");
      if (*minutes < 0 || (!points.empty() && *minutes < points.back().minutes)) {
        return fail(lineNumber, "MINUTES", "czas cofa sie");
      }
      // Checked on its own line: a step joins two points, and the line of the step's end is not the bad one's.
      const TargetUnit unit = percent ? TargetUnit::FtpFraction : TargetUnit::Watts;
      if (!targetInRange(*value * (percent ? 0.01 : 1), unit)) {
        return fail(lineNumber, percent ? "PERCENT" : "WATTS", targetRangeText(unit));
      }
      if (points.size() > kMaxWorkoutSteps * 2) return fail(lineNumber, "", "trening ma wiecej niz 2000 krokow");
      points.push_back({*minutes, *value, lineNumber});
    } else if (section == Section::Text) {
      const std::vector<std::string_view> fields = fieldsOf(line, 2);
      if (fields.size() < 2) continue;
      const std::optional<double> seconds = parseNumberField(fields[0]);
      if (!seconds) return fail(lineNumber, "czas tekstu", quoted(fields[0]) + " nie jest liczba");
      // The text may end in the seconds it shows for, after a tab.
      std::string_view text = fields[1];
      double shown = 0;
      const std::size_t tab = text.rfind('\t');
      if (tab != std::string_view::npos) {
        if (const std::optional<double> duration = parseNumberField(text.substr(tab + 1))) {
          shown = *duration;
          text = trim(text.substr(0, tab));
        }
      }
      if (!addText(workout, *seconds, shown, text, sourceName, "wiersz " + std::to_string(lineNumber), error)) {
        return false;
      }
    }
  }
  if (points.size() < 2) return fail(0, "[COURSE DATA]", "kurs potrzebuje co najmniej dwoch punktow");
  const TargetUnit unit = percent ? TargetUnit::FtpFraction : TargetUnit::Watts;
  const double unitScale = percent ? 0.01 : 1;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const CoursePoint& from = points[i - 1];
    const CoursePoint& to = points[i];
    // Two points at one minute are a jump, not a step.
    if (to.minutes == from.minutes) continue;
    WorkoutStep step;
    step.unit = unit;
    step.durationSeconds = (to.minutes - from.minutes) * 60;
    step.startTarget = from.value * unitScale;
    step.endTarget = to.value * unitScale;
    step.kind = step.startTarget == step.endTarget ? StepKind::Steady : StepKind::Ramp;
    const std::string_view field = percent ? "PERCENT" : "WATTS";
    if (!addStep(workout, step, sourceName, "wiersz " + std::to_string(to.line), {"MINUTES", field, ""}, error)) {
      return false;
    }
  }
  return finishWorkout(workout, sourceName, error);
}

}  // namespace korbalin
