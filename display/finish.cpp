#include "display/finish.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "display/figures.h"

namespace korbalin {
namespace {

constexpr std::string_view kTitle = "WYNIKI";
constexpr std::string_view kKeys = "Esc - koniec, inny klawisz - nowy wyscig";
constexpr std::string_view kChartKey = "W - wykres";
constexpr std::string_view kNewRecord = "NOWY REKORD TRASY";
constexpr std::string_view kTooSmall = "Wyniki: za male okno";
constexpr std::string_view kQuitKey = "Esc - koniec";
// Columns of a rider's line: place, rider, race time, average speed.
constexpr std::size_t kRiderColumn = 3;
constexpr std::size_t kTimeColumn = 15;
constexpr std::size_t kSpeedColumn = 29;
constexpr std::size_t kMarkColumn = 46;
constexpr std::size_t kLineCapacity = 128;
// Spaces on either side of the text; the frame runs through the middle of the outer one.
constexpr std::size_t kMargin = 2;
// Text rows above the box: rider 2's status line and the two lines under it
// (its heart rate and cadence, the note of a race behind its pace).
constexpr int kFinishBoxTopRow = 3;

// The text of a row of the box; the first and the last stay empty for the frame.
std::size_t contentText(int row, const FinishOrder& order, const RiderTable& riders, const FinishMarks& marks,
                        char* out, std::size_t capacity) {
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
      line.addRaceTime(rider.riderTime);
      line.padTo(kSpeedColumn);
      line.addAverageSpeed(averageSpeedKmh(rider));
    } else {
      line.add(kNotFinished);
      line.padTo(kSpeedColumn);
      line.add("S: ");
      line.addWhole(rider.odometer);
      line.add(" m");
    }
    const bool ghost = marks.ghost[static_cast<std::size_t>(place.rider)];
    if (ghost || marks.newRecord == place.rider) {
      line.add(" ");
      line.padTo(kMarkColumn);
      line.add(ghost ? kGhostLabel : kNewRecord);
    }
  } else if (row == kFinishBoxRows - 3) {
    line.add(marks.network ? kQuitKey : kKeys);
  } else if (row == kFinishBoxRows - 2 && !marks.network) {
    line.add(kChartKey);
  }
  return line.length;
}

}  // namespace

BoxSize finishBoxSize(const RiderTable& riders, double endDistance, const FinishMarks& marks) {
  const FinishOrder order = finishOrder(riders, endDistance);
  char text[kLineCapacity];
  std::size_t widest = 0;
  for (int row = 0; row < kFinishBoxRows; ++row) {
    widest = std::max(widest, contentText(row, order, riders, marks, text, sizeof text));
  }
  return {static_cast<int>(widest + 2 * kMargin) * kTextCellWidth, kFinishBoxRows * kTextLineHeight};
}

void drawTooSmallNotice(std::string_view title, BoxSize needed, std::string_view keys, int left, int top,
                        Console& console) {
  char size[kLineCapacity];
  LineBuilder sizeLine{size, sizeof size};
  sizeLine.add("min. ");
  sizeLine.addWhole(needed.width);
  sizeLine.add("x");
  sizeLine.addWhole(needed.height);
  const std::string_view lines[] = {title, std::string_view(size, sizeLine.length), keys};
  // Across the window, so that no half of a line drawn before shows beside it.
  std::size_t columns =
      static_cast<std::size_t>((std::max(0, console.width() - left) + kTextCellWidth - 1) / kTextCellWidth);
  for (const std::string_view line : lines) columns = std::max(columns, line.size());
  console.setColour(kProfileColour);
  int row = 0;
  for (const std::string_view line : lines) {
    if (line.empty()) continue;
    char text[kLineCapacity];
    LineBuilder padded{text, sizeof text};
    padded.add(line);
    // Spaces print opaquely: nothing drawn under the notice shows through.
    padded.padTo(columns);
    console.moveTo(left, top + row++ * kTextLineHeight);
    console.print(std::string_view(text, padded.length), false);
  }
}

void drawFinishBox(const RiderTable& riders, double endDistance, const ProfileView& view, Console& console,
                   const FinishMarks& marks) {
  const FinishOrder order = finishOrder(riders, endDistance);
  const BoxSize size = finishBoxSize(riders, endDistance, marks);
  if (size.width > view.windowWidth || size.height > view.windowHeight) {
    drawTooSmallNotice(kTooSmall, size, kQuitKey, 0, 0, console);
    return;
  }
  char text[kLineCapacity];
  const std::size_t columns = static_cast<std::size_t>(size.width / kTextCellWidth);
  const int width = size.width;
  const int height = size.height;
  const int middle = view.windowHeight / 2;
  // High in the upper panel, under rider 2's status line and the lines
  // below it, above the profile, its finish post and the riders at it; in
  // a window too low for that, its bottom on rider 1's status line, so
  // that it covers none of the three; with no room for that either,
  // centred in the window over whatever it covers.
  int top = kFinishBoxTopRow * kTextLineHeight;
  if (top + height > middle) top = middle - height;
  if (top < kTextLineHeight) top = (view.windowHeight - height) / 2;
  const int left = (view.windowWidth - width) / 2;

  console.setColour(kProfileColour);
  for (int row = 0; row < kFinishBoxRows; ++row) {
    char content[kLineCapacity];
    const std::size_t length = contentText(row, order, riders, marks, content, sizeof content);
    LineBuilder line{text, sizeof text};
    line.padTo(kMargin);
    line.add(std::string_view(content, length));
    // Spaces print opaquely: the box hides what the race drew under it.
    line.padTo(columns);
    console.moveTo(left, top + row * kTextLineHeight);
    console.print(std::string_view(text, line.length), false);
  }
  const double x0 = left + kTextCellWidth * kMargin / 2;
  const double y0 = top + kTextLineHeight / 2;
  const double x1 = left + width - 1 - kTextCellWidth * kMargin / 2;
  const double y1 = top + height - 1 - kTextLineHeight / 2;
  console.line(x0, y0, x1, y0);
  console.line(x1, y0, x1, y1);
  console.line(x1, y1, x0, y1);
  console.line(x0, y1, x0, y0);
}

}  // namespace korbalin
