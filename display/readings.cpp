#include "display/readings.h"

#include <algorithm>
#include <string_view>

#include "display/figures.h"

namespace korbalin {
namespace {

// Rider 2's status line is the window's top line and rider 1's the upper
// panel's bottom line: their readings go on the line below. Rider 3's is the
// window's bottom line: its readings go on the line above.
void printReadings(int r, const ProfileView& view, const RiderReadings& readings, Console& console) {
  printBesideStatus(r, 1, view, std::string_view(readings.text.data(), kReadingsWidth), console);
}

}  // namespace

void resetReadings(ReadingLines& lines) {
  for (RiderReadings& readings : lines) readings = RiderReadings{};
}

std::size_t readingsText(std::int16_t heartRate, std::int16_t cadence, char* out, std::size_t capacity) {
  LineBuilder line{out, capacity};
  out[0] = '\0';
  if (heartRate >= 0) {
    line.add("HR: ");
    line.addWhole(heartRate);
  }
  if (cadence >= 0) {
    if (line.length > 0) line.add("  ");
    line.add("K: ");
    line.addWhole(cadence);
  }
  return line.length;
}

void showReadings(int r, std::int16_t heartRate, std::int16_t cadence, const ProfileView& view, ReadingLines& lines,
                  Console& console) {
  RiderReadings& readings = lines[static_cast<std::size_t>(r)];
  heartRate = std::max<std::int16_t>(heartRate, -1);
  cadence = std::max<std::int16_t>(cadence, -1);
  if (readings.everShown && readings.heartRate == heartRate && readings.cadence == cadence &&
      readings.shownAtRedraw == view.redraws) {
    return;
  }
  if (!readings.everShown && heartRate < 0 && cadence < 0) return;
  LineBuilder line{readings.text.data(), readings.text.size()};
  line.length = readingsText(heartRate, cadence, readings.text.data(), readings.text.size());
  line.padTo(kReadingsWidth);
  readings.heartRate = heartRate;
  readings.cadence = cadence;
  readings.shownAtRedraw = view.redraws;
  readings.everShown = true;
  printReadings(r, view, readings, console);
}

void showReadingsAgain(int r, const ProfileView& view, const ReadingLines& lines, Console& console) {
  const RiderReadings& readings = lines[static_cast<std::size_t>(r)];
  if (readings.everShown) printReadings(r, view, readings, console);
}

}  // namespace korbalin
