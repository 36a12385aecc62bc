// A rider's workout beside its status line, in its colour: the step's target, the time left in it, the rider's 3 s
// power against the target and the next step, and below it the workout's text of the moment, the note on a trainer
// that ignores its targets or the last step's compliance.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "display/display.h"

namespace korbalin {

inline constexpr int kWorkoutWidth = 48;  // cells, of which a window shows what fits
inline constexpr int kWorkoutCapacity = kWorkoutWidth + 1;
// Text rows into the window from the status line: under the facts and the readings.
inline constexpr int kWorkoutRow = 2;
inline constexpr int kWorkoutNoteRow = 3;
// A step's target or the next step's for a step without one (free ride), and for no next step.
inline constexpr int kNoStepTarget = -1;
inline constexpr int kNoNextStep = -2;

// What the workout line says, in the units it shows.
struct WorkoutKey {
  int targetWatts = kNoStepTarget;  // W
  int secondsLeft = 0;              // s left in the step, rounded up
  int power3s = 0;                  // W, the rider's 3 s power
  int nextWatts = kNoNextStep;      // W at the next step's start
  bool shown = false;               // the rider rides a workout that has not ended
  bool operator==(const WorkoutKey&) const = default;
};

enum class WorkoutNoteKind : std::uint8_t { None, Text, Ignored, Compliance };

// What the line under it says: a text of the workout (its bytes stay where they are for the ride), the note on a
// trainer that ignores its targets, or a step's compliance.
struct WorkoutNoteKey {
  WorkoutNoteKind kind = WorkoutNoteKind::None;
  std::string_view text;  // for Text
  int step = 0;           // 1 for the first step, for Compliance
  int percent = 0;        // % of the step's time with a target within it, for Compliance
  bool operator==(const WorkoutNoteKey& other) const {
    return kind == other.kind && text.data() == other.text.data() && text.size() == other.text.size() &&
           step == other.step && percent == other.percent;
  }
};

struct RiderWorkoutLines {
  WorkoutKey shown;
  WorkoutNoteKey noteShown;
  std::uint32_t shownAtRedraw = 0;                // the view's redraw count then
  bool everShown = false;                         // printed in this race
  std::array<char, kWorkoutCapacity> text{};      // as last printed, padded with spaces
  std::array<char, kWorkoutCapacity> noteText{};  // as last printed, padded with spaces
};
using WorkoutLines = std::array<RiderWorkoutLines, kRiderSlots>;

// Nothing shown yet: at the race start.
void resetWorkoutLines(WorkoutLines& lines);

// "cel 200W 0:42  3s 196W -2%  >250W" (the target and the time left in the step, the 3 s power against the
// target, the next step; "swobodnie" for a step without target, ">meta" before the end), short enough for a
// 1024-pixel window, each piece only when it fits in cells; nothing when not shown. Returns its length.
std::size_t workoutText(const WorkoutKey& key, std::size_t cells, char* out, std::size_t capacity);

// "Sprint!", "trenazer nie trzyma mocy" or "krok 2: 87% w normie", cut to cells on a whole character. Returns its
// length.
std::size_t workoutNoteText(const WorkoutNoteKey& key, std::size_t cells, char* out, std::size_t capacity);

// Prints rider r's two lines when what they say changed or a redraw wiped them; otherwise prints nothing.
void showWorkout(int r, const WorkoutKey& key, const WorkoutNoteKey& note, const ProfileView& view, WorkoutLines& lines,
                 Console& console);

// Prints rider r's lines as last shown, if they were, at their place again.
void showWorkoutAgain(int r, const ProfileView& view, const WorkoutLines& lines, Console& console);

}  // namespace korbalin
