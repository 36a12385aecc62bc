// A rider's heart rate and cadence from its devices, "HR: 142  K: 88", in its colour right of its status line, one
// text line into the window from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "console/console.h"
#include "display/display.h"

namespace korbalin {

inline constexpr int kReadingsWidth = 19;  // cells: "HR: 32767  K: 32767"
inline constexpr int kReadingsCapacity = kReadingsWidth + 1;

struct RiderReadings {
  std::int16_t heartRate = -1;                 // bpm as last printed, negative for none
  std::int16_t cadence = -1;                   // rpm as last printed, negative for none
  std::uint32_t shownAtRedraw = 0;             // the view's redraw count then
  bool everShown = false;                      // printed in this race
  std::array<char, kReadingsCapacity> text{};  // as last printed, padded with spaces
};
using ReadingLines = std::array<RiderReadings, kRiderSlots>;

// Nothing shown yet: at the race start.
void resetReadings(ReadingLines& lines);

// "HR: 142", "K: 88", both two spaces apart, or nothing: a negative value is
// none. Returns the length written into out (without padding).
std::size_t readingsText(std::int16_t heartRate, std::int16_t cadence, char* out, std::size_t capacity);

// Prints rider r's readings when they changed or a redraw wiped them; a
// rider that never had any prints nothing, so a race without such devices
// looks as it always did.
void showReadings(int r, std::int16_t heartRate, std::int16_t cadence, const ProfileView& view, ReadingLines& lines,
                  Console& console);

// Prints rider r's readings as last shown, if they were, at their place again.
void showReadingsAgain(int r, const ProfileView& view, const ReadingLines& lines, Console& console);

}  // namespace korbalin
