// Arithmetic of the window without SDL: the canvas for a window's size, where it is shown, and when to refresh.
#pragma once

#include <cstdint>

namespace korbalin {

// The largest canvas shown pixel for pixel, either way round; a larger window
// shows a smaller canvas of its own shape, scaled up.
inline constexpr int kMaxCanvasLongSide = 7680;
inline constexpr int kMaxCanvasShortSide = 4320;

// Every layout rule holds in canvas pixels on a canvas at least this large
// (the window at the start is 1024x768). A window that holds it k times over
// both ways gets a canvas of a k-th of its size, shown with each canvas pixel
// a square of k by k window pixels: text, glyphs and lines grow with the
// window, as sharp as at 1024x768, and the layout stays as it is.
inline constexpr int kLayoutMinWidth = 960;
inline constexpr int kLayoutMinHeight = 540;

// The whole factor a window's canvas is shown at, 1 for windows below twice the layout's size.
int canvasFactor(int windowWidth, int windowHeight);

struct CanvasSize {
  int width = 0;   // pixels
  int height = 0;  // pixels
};

// The canvas for a window's client size: a canvasFactor-th of the window's
// size within the limits and the renderer's largest texture (0: none), else
// the largest canvas of the window's shape within them.
CanvasSize canvasSizeFor(int windowWidth, int windowHeight, int maxTextureWidth, int maxTextureHeight);

// Where a canvas of inner size appears, scaled without distortion and centred,
// in an outer area; scaled up, by a whole factor, so that every canvas pixel
// is a square of window pixels.
struct Letterbox {
  double scale = 1.0;
  double left = 0.0;  // pixels of the outer area
  double top = 0.0;   // pixels of the outer area
};

Letterbox letterbox(int outerWidth, int outerHeight, int innerWidth, int innerHeight);

// When the window is refreshed next. A refresh is due a frame interval after
// the last one ended, and never so soon that refreshing takes more than a
// quarter of the time: a window whose refresh is slow (a large one) shows
// fewer frames instead of slowing the race. The cost of a refresh is averaged
// over the last few, so that one delayed refresh does not hold the next back
// for long. Times are performance-counter ticks.
struct PresentPacing {
  // Ticks between refreshes outside a refresh for each tick spent in one.
  static constexpr std::uint64_t kOtherWorkPerPresent = 3;

  std::uint64_t interval = 1;     // the frame interval
  std::uint64_t lastEnd = 0;      // when the last refresh ended
  std::uint64_t typicalCost = 0;  // recent refreshes' time, a running average
  std::uint64_t count = 0;        // refreshes so far
  std::uint64_t totalCost = 0;    // ticks spent in them
  // The time of the last refresh of the whole canvas (after a clear or a
  // resize), which costs far more than one of the few rectangles a race
  // pass changes.
  std::uint64_t wholeCost = 0;

  // The tick at which the next refresh is due.
  std::uint64_t dueAt() const {
    const std::uint64_t rest = typicalCost * kOtherWorkPerPresent;
    return lastEnd + (rest > interval ? rest : interval);
  }
  bool due(std::uint64_t now) const { return now >= dueAt(); }
  // What a refresh of the whole canvas or of some rectangles is expected to take.
  std::uint64_t expectedCost(bool whole) const { return whole && wholeCost > typicalCost ? wholeCost : typicalCost; }
  void presented(std::uint64_t start, std::uint64_t end, bool whole = false) {
    const std::uint64_t cost = end - start;
    if (whole) wholeCost = cost;
    // Each refresh weighs a quarter.
    typicalCost = count == 0 ? cost : (3 * typicalCost + cost) / 4;
    lastEnd = end;
    ++count;
    totalCost += cost;
  }
};

}  // namespace korbalin
