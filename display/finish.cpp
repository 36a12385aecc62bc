#include "display/finish.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "display/figures.h"

namespace korbalin {
namespace {

// The console's character cell at its default font size, in pixels: the
// 13-pixel text lines the status lines stand on, 7-pixel columns.
constexpr int kCellWidth = 7;
constexpr int kLineHeight = 13;

constexpr std::string_view kTitle = "WYNIKI";
constexpr std::string_view kKeys = "Esc - koniec, inny klawisz - nowy wyscig";
constexpr std::string_view kNotFinished = "nie ukonczyl";
// Columns of a rider's line: place, rider, race time, average speed.
constexpr std::size_t kRiderColumn = 3;
constexpr std::size_t kTimeColumn = 16;
constexpr std::size_t kSpeedColumn = 30;
// Bytes of a line; a frame character takes three.
constexpr std::size_t kLineCapacity = 256;
constexpr std::string_view kFrameTopLeft = "\u250C";
constexpr std::string_view kFrameTopRight = "\u2510";
constexpr std::string_view kFrameBottomLeft = "\u2514";
constexpr std::string_view kFrameBottomRight = "\u2518";
constexpr std::string_view kFrameAcross = "\u2500";
constexpr std::string_view kFrameDown = "\u2502";

bool comesBefore(const FinishPlace& a, const FinishPlace& b, const RiderTable& riders) {
  if (a.finished != b.finished) return a.finished;
  const Rider& ra = riders[static_cast<std::size_t>(a.rider)];
  const Rider& rb = riders[static_cast<std::size_t>(b.rider)];
  if (a.finished) {
    if (ra.riderTime != rb.riderTime) return ra.riderTime < rb.riderTime;
    if (ra.odometer != rb.odometer) return ra.odometer > rb.odometer;
  } else if (ra.posX != rb.posX) {
    return ra.posX > rb.posX;
  }
  return a.rider < b.rider;
}

// The text inside the frame of row 1 to kFinishBoxRows - 2.
std::size_t contentText(int row, const FinishOrder& order, const RiderTable& riders, char* out,
                        std::size_t capacity) {
  LineBuilder line{out, capacity};
  out[0] = '\0';
  if (row == 1) {
    line.add(kTitle);
  } else if (row >= 2 && row < 2 + kRiderCount) {
    const FinishPlace& place = order[static_cast<std::size_t>(row - 2)];
    const Rider& rider = riders[static_cast<std::size_t>(place.rider)];
    if (place.finished) {
      line.addWhole(row - 1);
      line.add(".");
    }
    line.padTo(kRiderColumn);
    line.add("Zawodnik ");
    line.addWhole(place.rider);
    line.padTo(kTimeColumn);
    if (place.finished) {
      // As the status line shows them.
      line.add("T: ");
      line.addWhole(rider.riderTime);
      line.add(" s");
      line.padTo(kSpeedColumn);
      line.add("Vs: ");
      line.addPicture(averageSpeedKmh(rider), "###,##");
      line.add(" km/h");
    } else {
      line.add(kNotFinished);
      line.padTo(kSpeedColumn);
      line.add("S: ");
      line.addWhole(rider.odometer);
      line.add(" m");
    }
  } else if (row == kFinishBoxRows - 2) {
    line.add(kKeys);
  }
  return line.length;
}

}  // namespace

FinishOrder finishOrder(const RiderTable& riders, double endDistance) {
  FinishOrder order;
  for (int r = 1; r <= kRiderCount; ++r) {
    order[static_cast<std::size_t>(r - 1)] = {r, riders[static_cast<std::size_t>(r)].posX >= endDistance};
  }
  std::stable_sort(order.begin(), order.end(),
                   [&riders](const FinishPlace& a, const FinishPlace& b) { return comesBefore(a, b, riders); });
  return order;
}

void drawFinishBox(const RiderTable& riders, double endDistance, const ProfileView& view, Console& console) {
  const FinishOrder order = finishOrder(riders, endDistance);
  char text[kLineCapacity];
  // The widest content, with a space on either side, sets the box's width.
  std::size_t inner = 0;
  for (int row = 1; row < kFinishBoxRows - 1; ++row) {
    inner = std::max(inner, contentText(row, order, riders, text, sizeof text));
  }
  inner += 2;

  const int width = static_cast<int>(inner + 2) * kCellWidth;
  const int height = kFinishBoxRows * kLineHeight;
  const int middle = view.windowHeight / 2;
  // Between rider 2's status line on the top row and rider 1's in the middle.
  int top = middle - height;
  if (top < kLineHeight) top = std::max(0, (view.windowHeight - height) / 2);
  const int left = std::max(0, (view.windowWidth - width) / 2);

  console.setColour(kProfileColour);
  for (int row = 0; row < kFinishBoxRows; ++row) {
    LineBuilder line{text, sizeof text};
    const bool edge = row == 0 || row == kFinishBoxRows - 1;
    if (edge) {
      line.add(row == 0 ? kFrameTopLeft : kFrameBottomLeft);
      for (std::size_t i = 0; i < inner; ++i) line.add(kFrameAcross);
      line.add(row == 0 ? kFrameTopRight : kFrameBottomRight);
    } else {
      char content[kLineCapacity];
      const std::size_t length = contentText(row, order, riders, content, sizeof content);
      line.add(kFrameDown);
      line.add(" ");
      line.add(std::string_view(content, length));
      // Spaces print opaquely: the box hides what the race drew under it.
      line.padTo(kFrameDown.size() + inner);
      line.add(kFrameDown);
    }
    console.moveTo(left, top + row * kLineHeight);
    console.print(std::string_view(text, line.length), false);
  }
}

}  // namespace korbalin
