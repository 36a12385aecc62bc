// Display: the vertical scale, the scrolling profile panels (two, or three with a human on rider 3) with mass
// labels, the rider glyphs and the status lines.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "console/console.h"
#include "display/figures.h"
#include "riding/kinds.h"
#include "riding/riding.h"
#include "route/route.h"

namespace korbalin {

inline constexpr double kMaxScale = 1;               // pixels per metre
inline constexpr double kScaleDivisor = 2.5;         // window height per altitude range
inline constexpr double kBaseMargin = 24;            // pixels between the lowest point and a panel's baseline
inline constexpr double kGlyphRise = 16;             // pixels from the profile line up to a glyph's top
inline constexpr double kFirstPanelOrigin = -10000;  // m, panel 1 before its first redraw
inline constexpr double kFinishPostHeight = 40;      // pixels of the finish line above the profile
// The console's text cell at its default font size, pixels: 7-pixel
// columns on 13-pixel lines.
inline constexpr int kTextCellWidth = 7;
inline constexpr int kTextLineHeight = 13;
inline constexpr double kBottomLabelRise = kTextLineHeight;  // pixels above the bottom edge for rider 3's line
inline constexpr double kStatusX = 130;                      // pixels, start of riders 1 and 3 status lines
inline constexpr int kStatusColumn = 20;                     // character cell of rider 2's status line
inline constexpr int kStatusRow = 1;
// Cells from a status line's start to the texts beside it (a rider's facts
// and readings): right of the longest status line of a long race (5-digit
// distance, 4-digit time, 7-digit energy), so about 33 cells at 1024 pixels.
inline constexpr int kBesideStatusColumn = 94;
inline constexpr int kStatusTextCapacity = 160;
inline constexpr int kProfileColour = 0;
// Names a rider that replays a stored ride: before its mass label, after its finish line.
inline constexpr std::string_view kGhostLabel = riderKindRow(RiderKind::Replay).text;

// Panels of the window: panel k follows rider k. Two: panel 2 in the upper
// half, panel 1 in the lower. Three, when a human rides rider 3: panel 2 in
// the upper half, panels 1 and 3 in the lower half's two quarters, so that
// every status line stays where it is and none crosses a profile.
inline constexpr int kTwoPanels = 2;
inline constexpr int kThreePanels = 3;

// Panel 1 follows rider 1, panel 2 rider 2, panel 3 (when there is one) rider 3; index 0 unused.
struct ProfileView {
  std::int16_t windowWidth = 0;                             // pixels
  std::int16_t windowHeight = 0;                            // pixels
  double scale = 1;                                         // pixels per metre, distance and altitude alike; at most 1
  double offset = 0;                                        // pixels, scale x lowest altitude - 24
  int panels = kTwoPanels;                                  // panels shown, 2 or 3
  std::array<double, kRiderSlots> panelOrigin{};            // m, route distance at a panel's left edge
  std::array<std::int32_t, kRiderSlots> panelFirstPoint{};  // point ending a panel's first segment
  bool startDrawn = false;                                  // both panels drawn since the run's set-up
  std::uint32_t redraws = 0;                                // window clears by panel redraws so far
  // Where the route's end distance stands: a rider past it is shown there.
  double finishDistance = std::numeric_limits<double>::infinity();  // m
  double finishAltitude = 0;                                        // m
  // Riders that replay a stored ride: their mass labels name them so.
  std::array<bool, kRiderSlots> ghost{};
};

// A rider's status line as last built, with each figure's text and what
// decided it: most passes show most figures as they were, and the line is
// built again over itself. Each figure keeps its one picture.
struct KeptStatusLine {
  ShownPicture speed;
  ShownWhole distance;
  ShownWhole time;
  ShownPicture averageSpeed;
  ShownWhole energy;
  ShownPicture power;
  std::array<char, kStatusTextCapacity> text{};  // the line as last printed, NUL-terminated
  bool built = false;                            // text holds the line of these figures
  // The line printed in the pass the rider reached the end: its speed and
  // power at the finish, which the line on the screen goes on changing.
  std::array<char, kStatusTextCapacity> finishText{};
  bool finished = false;  // finishText holds it
};

// The rider's figures as the race's results give them: the line at its
// finish, or for a rider short of the end, its line as last printed.
inline const char* resultText(const KeptStatusLine& kept) {
  return kept.finished ? kept.finishText.data() : kept.text.data();
}
// Slot 0 unused.
using KeptStatusLines = std::array<KeptStatusLine, kRiderSlots>;

// Whether rider 3 gets a panel of its own: when a person rides it, here or on
// another machine (not a ghost, not constant power).
inline constexpr int panelsFor(RiderKind riderThree) {
  return humanRides(riderThree) ? kThreePanels : kTwoPanels;
}

// Pixels, the y of panel k's baseline (the panel's bottom edge).
double panelBaseline(const ProfileView& view, int panel);

// Fits the route's altitude range into a panel (the view's panels set) and
// notes where its finish stands. With two panels the window height over the
// range over 2.5; with three, a quarter panel's height less the margin below
// the profile, a glyph's rise and the text line above it, over the range.
// Every panel has the one scale, at most 1.
void computeScale(ProfileView& view, const RouteTable& route);

// After a rider with a panel passed a point: redraws a panel whose rider ran
// off its right edge, panel 1 first. A rider past the finish counts as
// standing at it, so its panel scrolls no further than to the finish.
void scrollCheck(ProfileView& view, const RiderTable& riders, const RouteTable& route, Console& console);

// At the race start: clears the window of the prompts and draws the
// panels, panel 1 from rider 1's start, whatever the scale. Panels 2 and 3
// keep their origins, so the first point passing redraws one when the route
// starts more than a window width beyond it.
void drawStartPanels(ProfileView& view, const RiderTable& riders, const RouteTable& route, Console& console);

// Clears the window, starts panel k at rider k, prints the mass labels (a
// ghost's after "duch") and draws every panel's profile with the finish line.
void redrawPanels(int panel, ProfileView& view, const RiderTable& riders, const RouteTable& route, Console& console);

// After the window took another size (the view's size and scale set for
// it): every panel starts again at its rider, drawn at once.
void restartPanels(ProfileView& view, const RiderTable& riders, const RouteTable& route, Console& console);

// As redrawPanels, with every panel where it stands.
void drawPanels(const ProfileView& view, const RiderTable& riders, const RouteTable& route, Console& console);

// Rider r's "o&o" in every panel, in its colour; past the finish, at the
// finish line. A ghost's is dimmed, with "duch" beside it, and lies beneath
// the riders: those it would cover are drawn again over it.
void drawRiderGlyphs(int r, const ProfileView& view, const RiderTable& riders, Console& console);

// Writes rider r's status text (without a line end) into out; returns its length.
std::size_t statusLineText(const Rider& rider, double lastSpeed, char* out, std::size_t capacity);

// The same text, built again in kept over the line it keeps, formatting only
// the figures that show differently; returns its length.
std::size_t buildStatusLine(const Rider& rider, double lastSpeed, KeptStatusLine& kept);
// That text, also written into out.
std::size_t statusLineText(const Rider& rider, double lastSpeed, KeptStatusLine& kept, char* out, std::size_t capacity);

// Prints rider r's status line at its place; kept[r] keeps it, and the
// first line printed at or past the finish apart.
void printStatusLine(int r, const RiderTable& riders, const RaceState& race, const ProfileView& view,
                     KeptStatusLines& kept, Console& console);

// Prints the line kept in kept[r] again at rider r's place.
void showStatusText(int r, const ProfileView& view, const KeptStatusLines& kept, Console& console);

// Of a text `width` cells wide beside the status lines, the cells the window shows.
std::size_t cellsBesideStatus(const ProfileView& view, std::size_t width);

// Prints the cells of text that the window shows beside rider r's status
// line, in its colour: on the status line's row, or `rowsIn` text rows
// further into the window (below riders 1 and 2, above rider 3). Spaces
// print opaquely, so a padded text wipes what a longer one left.
void printBesideStatus(int r, int rowsIn, const ProfileView& view, std::string_view text, Console& console);

}  // namespace korbalin
