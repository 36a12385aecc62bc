// Race facts: each rider's own line right of its status line, in its colour: a missing joystick, the gradient under
// the rider, the distance to go and the gap to the leader.
#pragma once

#include <array>
#include <cstdint>

#include "console/console.h"
#include "display/display.h"
#include "riding/riding.h"
#include "riding/rules.h"

namespace korbalin {

inline constexpr int kFactsWidth = 48;  // cells, of which a window shows what fits
inline constexpr int kFactsCapacity = kFactsWidth + 1;

// What a rider's line says, in the units it shows. The whole numbers come
// first, the flags after them: no padding between them, and a comparison at
// every pass that stops at the first that differs.
struct FactsKey {
  int gradeTenths = 0;   // 0.1 %, uphill positive
  int toGoHundreds = 0;  // 100 m to the end distance, rounded up
  int gapSeconds = 0;    // s behind the leader at the last point passed
  bool stickMissing = false;
  bool shown = false;   // the facts above are known
  bool leader = false;  // farthest along the route
  bool operator==(const FactsKey&) const = default;
};

// Rider r's facts at race time elapsed: whether it leads (raceLeader), and
// if not its gap to the leader (gapToLeader) in whole seconds.
FactsKey raceFacts(int r, const RiderTable& riders, const RaceGaps& gaps, double endDistance, double elapsed,
                   bool stickMissing);

struct RiderFacts {
  FactsKey shown;                           // as last printed
  std::uint32_t shownAtRedraw = 0;          // the view's redraw count then
  bool everShown = false;                   // printed in this race
  std::array<char, kFactsCapacity> text{};  // as last printed, padded with spaces
};
using FactsLines = std::array<RiderFacts, kRiderSlots>;

// Nothing shown yet: at the race start.
void resetFacts(FactsLines& lines);

// Writes the line's text (without padding) into out, each piece only when it
// fits in cells: "brak joysticka", "+4,5%", "do mety 12,3 km", "+0:42" or "1."
// for the leader. Returns its length.
std::size_t factsText(const FactsKey& key, std::size_t cells, char* out, std::size_t capacity);

// Prints rider r's line when what it says changed or a redraw wiped it;
// otherwise prints nothing.
void showFacts(int r, const FactsKey& key, const ProfileView& view, FactsLines& lines, Console& console);

// Prints rider r's line as last shown, if it was, at its place again.
void showFactsAgain(int r, const ProfileView& view, const FactsLines& lines, Console& console);

}  // namespace korbalin
