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
  // A race over the network is the program's one race, kept nowhere: its
  // box names Esc alone, the one key that does anything after it.
  bool network = false;
};

// Title, one line a rider, an empty line and two lines of keys, inside a frame of one line.
inline constexpr int kFinishBoxRows = kRiderCount + 6;
// Said of a rider short of the finish when the race ended.
inline constexpr std::string_view kNotFinished = "nie ukonczyl";

// The box's size in pixels for these riders and marks.
struct BoxSize {
  int width = 0;   // pixels
  int height = 0;  // pixels
};
BoxSize finishBoxSize(const RiderTable& riders, double endDistance, const FinishMarks& marks = {});

// Draws the box over the race's last frame, which stays around it: centred
// across the window, three text lines from the top, above the upper panel's
// profile and finish post; in a window too low for that standing on rider
// 1's status line (the window's middle), or where there is no room for that
// between the status lines, centred in the window. A ghost's line ends in
// "duch", a new route record's in "NOWY REKORD TRASY". In a window too small
// for the whole box, a notice at its top-left corner says so and names the
// size the box needs, instead of a box cut at the window's edges.
void drawFinishBox(const RiderTable& riders, double endDistance, const ProfileView& view, Console& console,
                   const FinishMarks& marks = {});

// What stands in place of a box or chart the window cannot hold whole, at
// (left, top): `title` ("Wyniki: za male okno"), "min. WxH" and, when given,
// a line of keys; each short enough for the smallest window, and padded
// across the window.
void drawTooSmallNotice(std::string_view title, BoxSize needed, std::string_view keys, int left, int top,
                        Console& console);

}  // namespace korbalin
