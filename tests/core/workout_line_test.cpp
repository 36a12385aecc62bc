// The workout lines' texts: each piece whole or not at all, the most needed first; a text cut on a whole character.
#include "display/workout_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korbalin {
namespace {

std::string lineOf(const WorkoutKey& key, std::size_t cells) {
  char out[kWorkoutCapacity];
  const std::size_t length = workoutText(key, cells, out, sizeof out);
  return std::string(out, length);
}

std::string noteOf(const WorkoutNoteKey& key, std::size_t cells) {
  char out[kWorkoutCapacity];
  const std::size_t length = workoutNoteText(key, cells, out, sizeof out);
  return std::string(out, length);
}

TEST(WorkoutLine, SaysTheTargetTheTimeLeftThe3sPowerAgainstItAndTheNextStep) {
  struct Case {
    WorkoutKey key;
    std::size_t cells;
    const char* text;
  };
  const std::vector<Case> cases = {
      // The 33 cells of a 1024-pixel window hold it all.
      {{200, 42, 196, 250, true}, 33, "cel 200W 0:42  3s 196W -2%  >250W"},
      {{275, 245, 270, kNoNextStep, true}, 33, "cel 275W 4:05  3s 270W -2%  >meta"},
      {{200, 605, 211, kNoNextStep, true}, 48, "cel 200W 10:05  3s 211W +6%  >meta"},
      // Half a percent rounds away from the target; on it the line says +0 %.
      {{200, 9, 199, kNoStepTarget, true}, 48, "cel 200W 0:09  3s 199W -1%  >swobodnie"},
      {{200, 9, 200, 100, true}, 48, "cel 200W 0:09  3s 200W +0%  >100W"},
      {{kNoStepTarget, 60, 150, 300, true}, 48, "swobodnie 1:00  3s 150W  >300W"},
      {{0, 5, 20, 300, true}, 48, "cel 0W 0:05  3s 20W  >300W"},
      // A narrow window drops the pieces that no longer fit, from the last.
      {{1000, 42, 1196, 1250, true}, 33, "cel 1000W 0:42  3s 1196W +20%"},
      {{200, 42, 196, 250, true}, 16, "cel 200W 0:42"},
      {{200, 42, 196, 250, true}, 12, ""},
      {{200, 42, 196, 250, false}, 48, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lineOf(c.key, c.cells), c.text);
  }
}

TEST(WorkoutLine, NotesATextATrainerThatIgnoresItsTargetOrAStepsCompliance) {
  const std::string text = "Kadencja 95 \xc5\xbc!";  // "Kadencja 95 z!" with a z with a dot, two bytes
  struct Case {
    WorkoutNoteKey key;
    std::size_t cells;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{WorkoutNoteKind::None, {}, 0, 0}, 48, ""},
      {{WorkoutNoteKind::Text, text, 0, 0}, 48, text},
      // Cut inside the two bytes: the character is left out whole.
      {{WorkoutNoteKind::Text, text, 0, 0}, 13, "Kadencja 95 "},
      {{WorkoutNoteKind::Text, text, 0, 0}, 14, "Kadencja 95 \xc5\xbc"},
      {{WorkoutNoteKind::Ignored, {}, 0, 0}, 48, "trenazer nie trzyma mocy"},
      {{WorkoutNoteKind::Ignored, {}, 0, 0}, 10, ""},
      {{WorkoutNoteKind::Compliance, {}, 2, 87}, 48, "krok 2: 87% w normie"},
      {{WorkoutNoteKind::Compliance, {}, 12, 100}, 48, "krok 12: 100% w normie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(noteOf(c.key, c.cells), c.said);
  }
}

}  // namespace
}  // namespace korbalin
