#include "display/workout_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/figures.h"

namespace korbalin {
namespace {

constexpr std::string_view kIgnoredNote = "trenazer nie trzyma mocy";

void printLines(int r, const ProfileView& view, const RiderWorkoutLines& lines, Console& console) {
  printBesideStatus(r, kWorkoutRow, view, std::string_view(lines.text.data(), kWorkoutWidth), console);
  printBesideStatus(r, kWorkoutNoteRow, view, std::string_view(lines.noteText.data(), kWorkoutWidth), console);
}

// "200W"
void addWatts(LineBuilder& line, int watts) {
  line.addWhole(watts);
  line.add("W");
}

}  // namespace

void resetWorkoutLines(WorkoutLines& lines) {
  for (RiderWorkoutLines& rider : lines) rider = RiderWorkoutLines{};
}

std::size_t workoutText(const WorkoutKey& key, std::size_t cells, char* out, std::size_t capacity) {
  LineBuilder line{out, capacity};
  out[0] = '\0';
  if (!key.shown) return 0;
  // Each piece whole or not at all, the most needed first.
  char piece[kWorkoutCapacity];
  const auto addPiece = [&](std::size_t length) {
    const std::size_t gap = line.length > 0 ? 2 : 0;
    if (line.length + gap + length > cells) return;
    if (gap > 0) line.add("  ");
    line.add(std::string_view(piece, length));
  };
  // The target and the time left in one piece: one says little without the other.
  {
    LineBuilder p{piece, sizeof piece};
    if (key.targetWatts == kNoStepTarget) {
      p.add("swobodnie");
    } else {
      p.add("cel ");
      addWatts(p, key.targetWatts);
    }
    p.add(" ");
    p.addWhole(key.secondsLeft / 60);
    p.add(key.secondsLeft % 60 < 10 ? ":0" : ":");
    p.addWhole(key.secondsLeft % 60);
    addPiece(p.length);
    // The other pieces say nothing without the target.
    if (line.length == 0) return 0;
  }
  {
    LineBuilder p{piece, sizeof piece};
    p.add("3s ");
    addWatts(p, key.power3s);
    if (key.targetWatts > 0) {
      // Whole percent, rounded half away from zero.
      const int off = key.power3s - key.targetWatts;
      const int percent = (std::abs(off) * 200 + key.targetWatts) / (2 * key.targetWatts);
      p.add(off < 0 && percent > 0 ? " -" : " +");
      p.addWhole(percent);
      p.add("%");
    }
    addPiece(p.length);
  }
  {
    LineBuilder p{piece, sizeof piece};
    p.add(">");
    if (key.nextWatts == kNoNextStep) {
      // The workout's end is the ride's.
      p.add("meta");
    } else if (key.nextWatts == kNoStepTarget) {
      p.add("swobodnie");
    } else {
      addWatts(p, key.nextWatts);
    }
    addPiece(p.length);
  }
  return line.length;
}

std::size_t workoutNoteText(const WorkoutNoteKey& key, std::size_t cells, char* out, std::size_t capacity) {
  LineBuilder line{out, capacity};
  out[0] = '\0';
  switch (key.kind) {
    case WorkoutNoteKind::None:
      break;
    case WorkoutNoteKind::Text: {
      std::size_t length = std::min({key.text.size(), cells, capacity - 1});
      // A character cut in two is left out whole.
      if (length < key.text.size()) {
        while (length > 0 && (static_cast<unsigned char>(key.text[length]) & 0xC0) == 0x80) --length;
      }
      line.add(key.text.substr(0, length));
      break;
    }
    case WorkoutNoteKind::Ignored:
      if (kIgnoredNote.size() <= cells) line.add(kIgnoredNote);
      break;
    case WorkoutNoteKind::Compliance: {
      char piece[kWorkoutCapacity];
      LineBuilder p{piece, sizeof piece};
      p.add("krok ");
      p.addWhole(key.step);
      p.add(": ");
      p.addWhole(key.percent);
      p.add("% w normie");
      if (p.length <= cells) line.add(std::string_view(piece, p.length));
      break;
    }
  }
  return line.length;
}

void showWorkout(int r, const WorkoutKey& key, const WorkoutNoteKey& note, const ProfileView& view, WorkoutLines& lines,
                 Console& console) {
  RiderWorkoutLines& rider = lines[static_cast<std::size_t>(r)];
  if (rider.everShown && rider.shown == key && rider.noteShown == note && rider.shownAtRedraw == view.redraws) return;
  if (!rider.everShown && !key.shown && note.kind == WorkoutNoteKind::None) return;
  const std::size_t cells = cellsBesideStatus(view, kWorkoutWidth);
  LineBuilder line{rider.text.data(), rider.text.size()};
  line.length = workoutText(key, cells, rider.text.data(), rider.text.size());
  line.padTo(kWorkoutWidth);
  LineBuilder noteLine{rider.noteText.data(), rider.noteText.size()};
  noteLine.length = workoutNoteText(note, cells, rider.noteText.data(), rider.noteText.size());
  noteLine.padTo(kWorkoutWidth);
  rider.shown = key;
  rider.noteShown = note;
  rider.shownAtRedraw = view.redraws;
  rider.everShown = true;
  printLines(r, view, rider, console);
}

void showWorkoutAgain(int r, const ProfileView& view, const WorkoutLines& lines, Console& console) {
  const RiderWorkoutLines& rider = lines[static_cast<std::size_t>(r)];
  if (rider.everShown) printLines(r, view, rider, console);
}

}  // namespace korbalin
