#include "chart/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "console/canvas_console.h"
#include "display/display.h"
#include "display/figures.h"
#include "display/finish.h"
#include "riding/rules.h"
#include "text/decimal.h"

namespace korbalin {
namespace {

constexpr double kMetresPerKm = 1000;
constexpr int kCell = kTextCellWidth;       // pixels, at the default font size
constexpr int kLine = kTextLineHeight;      // pixels
constexpr double kMargin = kTextCellWidth;  // pixels round the chart
constexpr double kTick = 4;                 // pixels a tick stands out of its axis
// Tick labels at least this far apart, so that they never touch.
constexpr double kMinTickGapY = 2.0 * kTextLineHeight;  // pixels
constexpr double kMinTickGapX = 9.0 * kTextCellWidth;   // pixels
constexpr double kMinBoxHeight = 8;                     // pixels, on the smallest canvases
constexpr int kLegendSampleCells = 4;                   // a stretch of the rider's line before its text
constexpr std::size_t kTextCapacity = 160;
// pixels: a canvas wide enough that the layout's labels need no more.
constexpr int kMaxChartMeasure = 1 << 16;

constexpr std::string_view kAltitudeTitle = "Wysokosc [m]";
constexpr std::string_view kSpeedTitle = "Predkosc [km/h]";
constexpr std::string_view kPowerTitle = "Moc [W]";
constexpr std::string_view kGapTitle = "Strata do prowadzacego [s]";
constexpr int kBoxCount = 4;
constexpr std::string_view kDistanceTitle = "Odleglosc [km]";
constexpr std::string_view kTooSmall = "Wykres: za male okno";

// A tick step of 1, 2 or 5 times a power of ten, at least the given one.
double niceStep(double rough) {
  if (!(rough > 0) || !std::isfinite(rough)) return 1;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * magnitude >= rough * (1 - 1e-9)) return factor * magnitude;
  }
  return 10 * magnitude;
}

// An axis from low to high rounded out to whole ticks, at most maxTicks steps.
ChartAxis valueAxis(double low, double high, int maxTicks) {
  if (!(high > low)) {
    // One value alone: a step either side of it.
    low -= 1;
    high += 1;
  }
  const double step = tickStep(high - low, maxTicks);
  return {std::floor(low / step + 1e-9) * step, std::ceil(high / step - 1e-9) * step, step};
}

// Decimals that show a step of 1, 2 or 5 times 10^k.
int decimalsOf(double step) {
  return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
}

// A tick's value with "," as the decimal mark, as the status line writes figures.
std::string tickText(double value, double step) {
  const int decimals = decimalsOf(step);
  // No "-0" for a tick that rounds to zero.
  const double shown = std::round(value * std::pow(10.0, decimals)) / std::pow(10.0, decimals) + 0.0;
  return decimalText(shown, fixedDecimals(decimals));
}

// The ticks' values, from the axis's low end up.
template <typename Each>
void forEachTick(const ChartAxis& axis, Each each) {
  const long first = std::lround(std::ceil(axis.low / axis.step - 1e-9));
  const long last = std::lround(std::floor(axis.high / axis.step + 1e-9));
  for (long k = first; k <= last; ++k) each(static_cast<double>(k) * axis.step);
}

std::size_t widestTick(const ChartAxis& axis) {
  std::size_t widest = 0;
  forEachTick(axis, [&](double value) { widest = std::max(widest, tickText(value, axis.step).size()); });
  return widest;
}

void printAt(double x, double y, std::string_view text, Console& console) {
  console.moveTo(x, y);
  console.print(text, false);
}

// Colours 1 to 3 are the riders'; a fourth rider would share the first's.
int riderColour(int number) {
  return (number - 1) % kRiderColours + 1;
}

std::string titleText(const RaceRecord& race, double lengthKm) {
  std::string text = race.id > 0 ? "Wyscig " + std::to_string(race.id) + ": " : "Wyscig: ";
  text += race.routeName.empty() ? "trasa" : race.routeName;
  text += ", " + tickText(lengthKm, 0.01) + " km";
  if (race.startUtc > 0) {
    const std::time_t t = static_cast<std::time_t>(race.startUtc);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    text += std::string(", start ") + date + " UTC";
  }
  return text;
}

std::size_t legendText(const RiderRecord& rider, char* out, std::size_t capacity) {
  LineBuilder line{out, capacity};
  out[0] = '\0';
  line.add("Zawodnik ");
  line.addWhole(rider.number);
  line.add("   ");
  line.addRaceTime(rider.raceTime);
  line.add("   ");
  line.addAverageSpeed(rider.averageSpeed);
  if (!rider.finished) {
    line.add("   ");
    line.add(kNotFinished);
  }
  return line.length;
}

// The box's left and bottom edges with ticks, the value labels left of the
// ticks and the distance ticks along the bottom.
void drawAxes(const ChartBox& box, const ChartAxis& axis, const ChartAxis& distance, Console& console) {
  console.line(box.left, box.top, box.left, box.bottom);
  console.line(box.left, box.bottom, box.right, box.bottom);
  forEachTick(axis, [&](double value) {
    const double y = std::round(chartY(box, axis, value));
    console.line(box.left - kTick, y, box.left, y);
  });
  forEachTick(distance, [&](double value) {
    const double x = std::round(chartX(box, distance, value));
    console.line(x, box.bottom, x, box.bottom + kTick);
  });
}

void printValueLabels(const ChartBox& box, const ChartAxis& axis, std::string_view title, Console& console) {
  printAt(box.left - kTick, box.top - 2 * kLine, title, console);
  forEachTick(axis, [&](double value) {
    const std::string text = tickText(value, axis.step);
    const double y = std::round(chartY(box, axis, value));
    printAt(box.left - kTick - 2 - static_cast<double>(text.size()) * kCell, y - kLine / 2, text, console);
  });
}

// A rider's samples as a line through (distance, value), value asked once a
// sample in the samples' order.
template <typename Value>
void drawRiderLine(const RiderRecord& rider, const ChartLayout& layout, const ChartBox& box, const ChartAxis& axis,
                   Value value, Console& console) {
  if (rider.trace.empty()) return;
  console.setColour(riderColour(rider.number));
  double lastX = chartX(box, layout.distance, rider.trace[0].distance / kMetresPerKm);
  double lastY = NAN;
  for (const TraceSample& sample : rider.trace) {
    const double x = chartX(box, layout.distance, sample.distance / kMetresPerKm);
    const double y = chartY(box, axis, value(sample));
    // A single sample still shows as a dot.
    console.line(std::isnan(lastY) ? x : lastX, std::isnan(lastY) ? y : lastY, x, y);
    lastX = x;
    lastY = y;
  }
}

// Each rider's samples as a line through (distance, value).
template <typename Value>
void drawRiderLines(const RaceRecord& race, const ChartLayout& layout, const ChartBox& box, const ChartAxis& axis,
                    Value value, Console& console) {
  for (const RiderRecord& rider : race.riders) drawRiderLine(rider, layout, box, axis, value, console);
}

// The time (s) a rider's samples reach a distance, read between the two
// samples either side of it; NaN when it never got there. A rider's distance
// stops at the finish, which others' may pass by a hair: a finished rider
// got to those at its finish.
double timeAt(const RiderRecord& rider, double distance) {
  const std::vector<TraceSample>& trace = rider.trace;
  if (trace.empty()) return NAN;
  if (trace.back().distance < distance) return rider.finished ? trace.back().time : NAN;
  const auto after = std::lower_bound(trace.begin(), trace.end(), distance,
                                      [](const TraceSample& s, double d) { return s.distance < d; });
  if (after == trace.begin()) return after->time;
  const TraceSample& a = *(after - 1);
  const TraceSample& b = *after;
  if (!(b.distance > a.distance)) return b.time;
  return a.time + (distance - a.distance) / (b.distance - a.distance) * (b.time - a.time);
}

// Each rider's workout target as a dashed line in its colour, drawn before its power so that it lies under it:
// level from each sample with a target to the next, every other second left out.
void drawTargetLines(const RaceRecord& race, const ChartLayout& layout, Console& console) {
  const ChartBox& box = layout.powerBox;
  for (const RiderRecord& rider : race.riders) {
    console.setColour(riderColour(rider.number));
    for (std::size_t i = 0; i + 1 < rider.trace.size(); ++i) {
      const TraceSample& from = rider.trace[i];
      if (from.target == kNoReading || i % 2 == 1) continue;
      const double y = chartY(box, layout.power, from.target);
      console.line(chartX(box, layout.distance, from.distance / kMetresPerKm), y,
                   chartX(box, layout.distance, rider.trace[i + 1].distance / kMetresPerKm), y);
    }
  }
}

double speedKmh(const TraceSample& sample) {
  return sample.speed * kKmhPerMs;
}
double powerWatts(const TraceSample& sample) {
  return sample.power;
}

// The heights of the rows above, between and below the boxes.
struct ChartRows {
  double firstTop = 0;    // pixels, the first box's top
  double boxGap = 0;      // pixels, a box's bottom labels and the next box's title
  double bottomRows = 0;  // pixels, the distance labels and the distance title
};

// Rows from the top: the title and the legend, then the boxes each under
// its title, then the distance labels and the distance title.
ChartRows chartRows(const RaceRecord& race) {
  const double legendRows = 1 + static_cast<double>(std::max<std::size_t>(race.riders.size(), 1));
  return {kMargin + (legendRows + 3.5) * kLine, 3.0 * kLine, 2.5 * kLine};
}

}  // namespace

std::vector<double> gapsToLeader(const RaceRecord& race, std::size_t index) {
  const std::vector<TraceSample>& own = race.riders[index].trace;
  std::vector<double> gaps;
  gaps.reserve(own.size());
  for (const TraceSample& sample : own) {
    double first = sample.time;
    for (const RiderRecord& other : race.riders) {
      const double there = timeAt(other, sample.distance);
      if (there < first) first = there;
    }
    gaps.push_back(sample.time - first);
  }
  return gaps;
}

double tickStep(double span, int ticks) {
  return niceStep(span / std::max(1, ticks));
}

double chartX(const ChartBox& box, const ChartAxis& axis, double value) {
  return box.left + (value - axis.low) / (axis.high - axis.low) * (box.right - box.left);
}

double chartY(const ChartBox& box, const ChartAxis& axis, double value) {
  return box.bottom - (value - axis.low) / (axis.high - axis.low) * (box.bottom - box.top);
}

ChartLayout chartLayout(const RaceRecord& race, std::span<const RoutePoint> profile, int width, int height) {
  double farthest = race.routeLength;
  double lowest = INFINITY;
  double highest = -INFINITY;
  for (const RoutePoint& point : profile) {
    farthest = std::max(farthest, point.distance);
    lowest = std::min(lowest, point.altitude);
    highest = std::max(highest, point.altitude);
  }
  double fastest = 0;
  double strongest = 0;
  double weakest = 0;
  double widestGap = 0;
  for (std::size_t i = 0; i < race.riders.size(); ++i) {
    for (const TraceSample& sample : race.riders[i].trace) {
      farthest = std::max(farthest, sample.distance);
      fastest = std::max(fastest, speedKmh(sample));
      strongest = std::max(strongest, powerWatts(sample));
      weakest = std::min(weakest, powerWatts(sample));
      if (sample.target != kNoReading) strongest = std::max(strongest, static_cast<double>(sample.target));
    }
    for (const double gap : gapsToLeader(race, i)) widestGap = std::max(widestGap, gap);
  }
  if (profile.empty()) lowest = highest = 0;

  const ChartRows rows = chartRows(race);
  const double firstTop = rows.firstTop;
  const double boxGap = rows.boxGap;
  const double boxHeight =
      std::max(kMinBoxHeight,
               std::floor((height - kMargin - firstTop - rows.bottomRows - (kBoxCount - 1) * boxGap) / kBoxCount));
  const int maxYTicks = static_cast<int>(std::max(1.0, std::floor(boxHeight / kMinTickGapY)));

  ChartLayout layout;
  layout.altitude = valueAxis(lowest, highest, maxYTicks);
  layout.speed = valueAxis(0, std::max(fastest, 1.0), maxYTicks);
  layout.power = valueAxis(weakest, std::max(strongest, 1.0), maxYTicks);
  layout.gap = valueAxis(0, std::max(widestGap, 1.0), maxYTicks);

  const std::size_t labelCells = std::max(
      {widestTick(layout.altitude), widestTick(layout.gap), widestTick(layout.speed), widestTick(layout.power)});
  const double left = kMargin + static_cast<double>(labelCells) * kCell + 2 + kTick;
  // Room for half the last distance label right of the boxes.
  const double right = std::max(left + 1, width - kMargin - 3 * kCell);
  const double km = std::max(farthest, 1.0) / kMetresPerKm;
  layout.distance = {0, km, niceStep(km / std::max(1.0, std::floor((right - left) / kMinTickGapX)))};

  double top = firstTop;
  for (ChartBox* box : {&layout.altitudeBox, &layout.gapBox, &layout.speedBox, &layout.powerBox}) {
    *box = {left, top, right, top + boxHeight};
    top += boxHeight + boxGap;
  }
  return layout;
}

BoxSize chartMinimumSize(const RaceRecord& race, std::span<const RoutePoint> profile) {
  const ChartRows rows = chartRows(race);
  // Boxes at their least, each with room for two ticks' labels apart.
  const double height =
      rows.firstTop + kBoxCount * kMinTickGapY + (kBoxCount - 1) * rows.boxGap + rows.bottomRows + kMargin;
  const ChartLayout layout = chartLayout(race, profile, kMaxChartMeasure, static_cast<int>(std::ceil(height)));
  double width = 0;
  const auto widen = [&](double left, std::size_t cells) {
    width = std::max(width, left + static_cast<double>(cells) * kCell + kMargin);
  };
  widen(kMargin, titleText(race, layout.distance.high).size());
  for (const RiderRecord& rider : race.riders) {
    char text[kTextCapacity];
    widen(kMargin + (kLegendSampleCells + 1) * kCell, legendText(rider, text, sizeof text));
  }
  const double boxTitleLeft = layout.altitudeBox.left - kTick;
  for (const std::string_view title : {kAltitudeTitle, kGapTitle, kSpeedTitle, kPowerTitle}) {
    widen(boxTitleLeft, title.size());
  }
  // The distance title ends at the boxes' right edge, three cells in from the
  // canvas's, and starts right of the value labels.
  widen(boxTitleLeft + 3 * kCell, kDistanceTitle.size());
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void drawChart(const RaceRecord& race, std::span<const RoutePoint> profile, Console& console) {
  const int width = console.width();
  const int height = console.height();
  const int savedFontSize = console.fontSize();
  console.setFontSize(kDefaultFontSize);
  console.clear();
  if (const BoxSize least = chartMinimumSize(race, profile); width < least.width || height < least.height) {
    drawTooSmallNotice(kTooSmall, least, {}, static_cast<int>(kMargin), static_cast<int>(kMargin), console);
    console.setFontSize(savedFontSize);
    return;
  }
  const ChartLayout layout = chartLayout(race, profile, width, height);

  // Text first: its cells print opaquely, and the lines go over nothing of it.
  console.setColour(kProfileColour);
  printAt(kMargin, kMargin, titleText(race, layout.distance.high), console);
  double legendY = kMargin + 1.5 * kLine;
  for (const RiderRecord& rider : race.riders) {
    char text[kTextCapacity];
    const std::size_t length = legendText(rider, text, sizeof text);
    console.setColour(riderColour(rider.number));
    printAt(kMargin + (kLegendSampleCells + 1) * kCell, legendY, std::string_view(text, length), console);
    // The line's stretch, three pixels thick so that its colour shows.
    const double y = legendY + kLine / 2;
    for (double dy = -1; dy <= 1; ++dy) console.line(kMargin, y + dy, kMargin + kLegendSampleCells * kCell, y + dy);
    legendY += kLine;
  }
  console.setColour(kProfileColour);
  printValueLabels(layout.altitudeBox, layout.altitude, kAltitudeTitle, console);
  printValueLabels(layout.gapBox, layout.gap, kGapTitle, console);
  printValueLabels(layout.speedBox, layout.speed, kSpeedTitle, console);
  printValueLabels(layout.powerBox, layout.power, kPowerTitle, console);
  const ChartBox& lowest = layout.powerBox;
  forEachTick(layout.distance, [&](double value) {
    const std::string text = tickText(value, layout.distance.step);
    const double x = std::round(chartX(lowest, layout.distance, value));
    printAt(x - static_cast<double>(text.size()) * kCell / 2, lowest.bottom + kTick + 1, text, console);
  });
  printAt(lowest.right - static_cast<double>(kDistanceTitle.size()) * kCell, lowest.bottom + kTick + 1 + kLine,
          kDistanceTitle, console);

  drawAxes(layout.altitudeBox, layout.altitude, layout.distance, console);
  drawAxes(layout.gapBox, layout.gap, layout.distance, console);
  drawAxes(layout.speedBox, layout.speed, layout.distance, console);
  drawAxes(layout.powerBox, layout.power, layout.distance, console);
  for (std::size_t i = 1; i < profile.size(); ++i) {
    const ChartBox& box = layout.altitudeBox;
    console.line(chartX(box, layout.distance, profile[i - 1].distance / kMetresPerKm),
                 chartY(box, layout.altitude, profile[i - 1].altitude),
                 chartX(box, layout.distance, profile[i].distance / kMetresPerKm),
                 chartY(box, layout.altitude, profile[i].altitude));
  }
  for (std::size_t i = 0; i < race.riders.size(); ++i) {
    const std::vector<double> gaps = gapsToLeader(race, i);
    std::size_t at = 0;
    drawRiderLine(
        race.riders[i], layout, layout.gapBox, layout.gap, [&](const TraceSample&) { return gaps[at++]; }, console);
  }
  drawRiderLines(race, layout, layout.speedBox, layout.speed, speedKmh, console);
  drawTargetLines(race, layout, console);
  drawRiderLines(race, layout, layout.powerBox, layout.power, powerWatts, console);

  console.setColour(kProfileColour);
  console.setFontSize(savedFontSize);
}

std::vector<RoutePoint> routeProfile(const RouteTable& route) {
  std::vector<RoutePoint> profile;
  // The last point lies beyond the finish; the race ends at the one before.
  const std::int32_t count = std::max(route.pointCount - 1, std::int32_t{0});
  profile.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) profile.push_back(route.points[static_cast<std::size_t>(i)]);
  return profile;
}

std::vector<RoutePoint> traceProfile(const RaceRecord& race) {
  std::vector<RoutePoint> profile;
  for (const RiderRecord& rider : race.riders) {
    for (const TraceSample& sample : rider.trace) profile.push_back({sample.distance, sample.altitude});
  }
  std::stable_sort(profile.begin(), profile.end(),
                   [](const RoutePoint& a, const RoutePoint& b) { return a.distance < b.distance; });
  return profile;
}

}  // namespace korbalin
