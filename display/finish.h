// Finish box: when a race is over, the riders in finishing order with their race times and average speeds.
#pragma once

#include <array>
#include <string_view>

#include "console/console.h"
#include "display/display.h"
#include "riding/riding.h"
#include "riding/rules.h"

namespace korbalin {

// What the box says about riders besides their figures.
struct FinishMarks {
  std::array<bool, kRiderSlots> ghost{};  // rider r replayed a stored ride
  int newRecord = 0;                      // the rider who set a new route record; 0 for none
};

// Title, one line a rider, an empty line and two lines of keys, inside a frame of one line.
inline constexpr int kFinishBoxRows = kRiderCount + 6;
// Said of a rider short of the finish when the race ended.
inline constexpr std::string_view kNotFinished = "nie ukonczyl";

// Draws the box over the race's last frame, which stays around it: centred
// across the window, three text lines from the top, above the upper panel's
// profile and finish post; in a window too low for that standing on rider
// 1's status line (the window's middle), or where there is no room for that
// between the status lines, centred in the window. A box larger than the window starts at its
// top-left corner and is cut at its edges. A ghost's line ends in "duch",
// a new route record's in "NOWY REKORD TRASY".
void drawFinishBox(const RiderTable& riders, double endDistance, const ProfileView& view, Console& console,
                   const FinishMarks& marks = {});

}  // namespace korbalin
