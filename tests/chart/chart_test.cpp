#include "chart/chart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/memory_console.h"
#include "route/route.h"
#include "tests/chart/axis_labels.h"

namespace korbalin {
namespace {

using test::distanceTicks;
using test::pixelOf;
using test::valueTicks;

struct Ride {
  int number;
  double speed;  // m/s, all along
  std::int16_t power;
  double stopsAt;  // m, where the trace ends
  bool finished;
};

// Riders at steady speeds and powers, sampled every 100 m: rider 1 36 km/h at
// 300 W, rider 2 28,8 km/h at 250 W, both to the 4 km finish; rider 3 21,6
// km/h at 200 W, stopped at 3 km. The route climbs 100 to 150 m and falls to 120 m.
RaceRecord knownRace() {
  RaceRecord race;
  race.routeName = "TRASA9.CSV";
  race.routeLength = 4000;
  const Ride rides[] = {{1, 10, 300, 4000, true}, {2, 8, 250, 4000, true}, {3, 6, 200, 3000, false}};
  for (const Ride& ride : rides) {
    RiderRecord rider;
    rider.number = ride.number;
    rider.finished = ride.finished;
    rider.raceTime = ride.stopsAt / ride.speed;
    rider.distance = ride.stopsAt;
    rider.averageSpeed = ride.speed * 3.6;
    for (double d = 0; d <= ride.stopsAt; d += 100) {
      rider.trace.push_back({d / ride.speed, d, 0, ride.speed, ride.power});
    }
    race.riders.push_back(rider);
  }
  return race;
}

const std::vector<RoutePoint> kProfile = {{0, 100}, {2000, 150}, {4000, 120}};

std::uint32_t colourOf(int r) {
  return CanvasConsole::paletteColour(r);
}

// The label printed for a tick, left of the boxes and within rows [top, bottom).
std::optional<PrintRecord> labelAt(const MemoryConsole& console, const std::string& text, double top, double bottom) {
  for (const PrintRecord& print : console.prints()) {
    if (print.text == text && print.y + 6 >= top && print.y + 6 < bottom) return print;
  }
  return std::nullopt;
}

// Rows of the column x between top and bottom in the colour.
std::vector<int> rowsIn(const MemoryConsole& console, int x, double top, double bottom, std::uint32_t colour) {
  std::vector<int> rows;
  for (int y = static_cast<int>(top); y <= static_cast<int>(bottom); ++y) {
    if (console.pixel(x, y) == colour) rows.push_back(y);
  }
  return rows;
}

// The middle of the text line a label is printed on, where its tick stands.
double labelMiddle(const PrintRecord& label) {
  return label.y + 6.5;
}

// Tall enough for power ticks every 50 W in a box of four.
TEST(Chart, RidersLinesStandAtTheirValuesOnTheLabelledAxes) {
  MemoryConsole console(1024, 1000);
  const RaceRecord race = knownRace();
  drawChart(race, kProfile, console);
  const ChartLayout layout = chartLayout(race, kProfile, 1024, 1000);
  const ChartBox& power = layout.powerBox;
  const ChartBox& speed = layout.speedBox;

  // The column at 1,5 km, found from the distance labels under the boxes.
  const std::vector<test::Tick> distances = distanceTicks(console, power);
  ASSERT_GE(distances.size(), 4u);
  const int x = static_cast<int>(std::lround(pixelOf(distances, 1.5)));

  // Powers: each rider's line crosses the column at its own tick label.
  const char* powers[] = {"300", "250", "200"};
  for (int r = 1; r <= 3; ++r) {
    const std::optional<PrintRecord> label = labelAt(console, powers[r - 1], power.top - 7, power.bottom + 7);
    ASSERT_TRUE(label) << powers[r - 1];
    EXPECT_LT(label->x, power.left);
    const std::vector<int> rows = rowsIn(console, x, power.top, power.bottom, colourOf(r));
    ASSERT_FALSE(rows.empty()) << "rider " << r;
    EXPECT_LE(std::abs(rows.front() - labelMiddle(*label)), 1.0) << "rider " << r;
    EXPECT_LE(rows.back() - rows.front(), 1) << "rider " << r;
  }
  // Speeds 36, 28,8 and 21,6 km/h between the speed labels.
  const std::vector<test::Tick> speeds = valueTicks(console, speed);
  const double kmh[] = {36, 28.8, 21.6};
  for (int r = 1; r <= 3; ++r) {
    const std::vector<int> rows = rowsIn(console, x, speed.top, speed.bottom, colourOf(r));
    ASSERT_FALSE(rows.empty()) << "rider " << r;
    EXPECT_LE(std::abs(rows.front() - pixelOf(speeds, kmh[r - 1])), 1.5) << "rider " << r;
  }
  // The profile: 125 m at 1 km, in the profile colour, between the altitude labels.
  const ChartBox& altitude = layout.altitudeBox;
  const int x1 = static_cast<int>(std::lround(pixelOf(distances, 1.0)));
  const std::vector<int> ground = rowsIn(console, x1, altitude.top, altitude.bottom - 1, colourOf(0));
  ASSERT_FALSE(ground.empty());
  EXPECT_NEAR(ground.front(), pixelOf(valueTicks(console, altitude), 125), 1.0);
  EXPECT_TRUE(layout.altitude.low <= 100 && layout.altitude.high >= 150);

  // Gaps under the profile: at 1,5 km rider 2 is 1500 / 8 - 1500 / 10 =
  // 37,5 s behind rider 1, rider 3 1500 / 6 - 150 = 100 s; rider 1 leads.
  const ChartBox& gap = layout.gapBox;
  EXPECT_GT(gap.top, altitude.bottom);
  EXPECT_LT(gap.bottom, speed.top);
  const double gaps[] = {0, 37.5, 100};
  for (int r = 1; r <= 3; ++r) {
    // The leader's line lies on the box's bottom edge, which may round a row down.
    const std::vector<int> rows = rowsIn(console, x, gap.top, gap.bottom + 1, colourOf(r));
    ASSERT_FALSE(rows.empty()) << "rider " << r;
    EXPECT_LE(std::abs(rows.front() - chartY(gap, layout.gap, gaps[r - 1])), 1.5) << "rider " << r;
  }
  EXPECT_NE(std::find_if(console.prints().begin(), console.prints().end(),
                         [](const PrintRecord& p) { return p.text == "Strata do prowadzacego [s]"; }),
            console.prints().end());
}

// The gap at each sample: the time behind the first rider at its distance,
// the others' times read between their samples, 0 for the one in front, and
// none from a rider who never got there.
TEST(Chart, GapsToTheLeaderAtEachSample) {
  RaceRecord race = knownRace();
  // Rider 2's samples every 100 m from 50 m on: rider 1's times are read between its own.
  race.riders[1].trace.clear();
  for (double d = 50; d <= 4000; d += 100) race.riders[1].trace.push_back({d / 8, d, 0, 8, 250});
  const std::vector<double> one = gapsToLeader(race, 0);
  const std::vector<double> two = gapsToLeader(race, 1);
  const std::vector<double> three = gapsToLeader(race, 2);
  ASSERT_EQ(one.size(), 41u);
  ASSERT_EQ(two.size(), 40u);
  ASSERT_EQ(three.size(), 31u);
  for (const double g : one) EXPECT_DOUBLE_EQ(g, 0);
  for (std::size_t i = 0; i < two.size(); ++i) {
    const double d = 50 + 100.0 * static_cast<double>(i);
    EXPECT_NEAR(two[i], d / 8 - d / 10, 1e-9) << d;
  }
  EXPECT_NEAR(three[30], 3000 / 6.0 - 300, 1e-9);
  // Rider 2's last sample a hair past rider 1's finish: rider 1 was there at its finish.
  race.riders[1].trace.push_back({4000.5 / 8, 4000.5, 0, 8, 250});
  EXPECT_NEAR(gapsToLeader(race, 1).back(), 4000.5 / 8 - 400, 1e-9);
  // Rider 3 never got there.
  race.riders[2].trace.push_back({700, 3500, 0, 6, 200});
  race.riders[2].finished = false;
  race.riders[0].trace.resize(3);
  race.riders[0].finished = false;
  EXPECT_NEAR(gapsToLeader(race, 2).back(), 700 - 3500 / 8.0, 1e-9);
  // Alone at the front, a rider has no gap, even where the others stopped.
  race.riders.erase(race.riders.begin(), race.riders.begin() + 2);
  for (const double g : gapsToLeader(race, 0)) EXPECT_EQ(g, 0);
}

// Rider 1 rode a workout that asked 400 W over its first 2 km and nothing after.
TEST(Chart, AWorkoutsTargetIsADashedLineInItsRidersColourWhereItHadOne) {
  MemoryConsole console(1024, 768);
  RaceRecord race = knownRace();
  for (TraceSample& sample : race.riders[0].trace) {
    if (sample.distance < 2000) sample.target = 400;
  }
  drawChart(race, kProfile, console);
  const ChartLayout layout = chartLayout(race, kProfile, 1024, 768);
  const ChartBox& box = layout.powerBox;
  // The axis reaches the target, above every power.
  EXPECT_GE(layout.power.high, 400);
  const int y = static_cast<int>(std::lround(chartY(box, layout.power, 400)));
  const int middle = static_cast<int>(std::lround(chartX(box, layout.distance, 2.0)));
  int drawn = 0;
  int gaps = 0;
  for (int x = static_cast<int>(box.left) + 2; x < middle - 2; ++x) {
    const bool on = console.pixel(x, y) == colourOf(1) || console.pixel(x, y - 1) == colourOf(1) ||
                    console.pixel(x, y + 1) == colourOf(1);
    (on ? drawn : gaps) += 1;
  }
  // Dashed: about half of its stretch drawn.
  EXPECT_GT(drawn, (middle - box.left) / 3);
  EXPECT_GT(gaps, (middle - box.left) / 3);
  for (int x = middle + 10; x < static_cast<int>(box.right); ++x) {
    EXPECT_NE(console.pixel(x, y), colourOf(1)) << x;
  }
}

TEST(Chart, ALineEndsWhereItsRiderStopped) {
  MemoryConsole console(1024, 768);
  const RaceRecord race = knownRace();
  drawChart(race, kProfile, console);
  const ChartLayout layout = chartLayout(race, kProfile, 1024, 768);
  const std::optional<PrintRecord> three = labelAt(console, "3,0", layout.powerBox.bottom, layout.powerBox.bottom + 20);
  ASSERT_TRUE(three);
  const double stop = three->x + 1.5 * 7;
  for (const ChartBox* box : {&layout.speedBox, &layout.powerBox}) {
    int rightmost = -1;
    for (int x = 0; x < 1024; ++x) {
      if (!rowsIn(console, x, box->top, box->bottom, colourOf(3)).empty()) rightmost = x;
    }
    EXPECT_LE(std::abs(rightmost - stop), 1.0);
    // Riders 1 and 2 go on to the finish, the right edge.
    EXPECT_FALSE(rowsIn(console, static_cast<int>(box->right) - 1, box->top, box->bottom, colourOf(1)).empty());
  }
}

TEST(Chart, LegendGivesEachRidersTimeAndAverageSpeedAsTheStatusLine) {
  MemoryConsole console(1024, 768);
  drawChart(knownRace(), kProfile, console);
  const char* expected[] = {"Zawodnik 1   T: 400 s   Vs:  36,00 km/h", "Zawodnik 2   T: 500 s   Vs:  28,80 km/h",
                            "Zawodnik 3   T: 500 s   Vs:  21,60 km/h   nie ukonczyl"};
  for (int r = 1; r <= 3; ++r) {
    const auto found = std::find_if(console.prints().begin(), console.prints().end(),
                                    [&](const PrintRecord& p) { return p.text == expected[r - 1]; });
    ASSERT_NE(found, console.prints().end()) << expected[r - 1];
    EXPECT_EQ(found->colour, r);
    // The rider's line runs left of its legend, in its colour.
    EXPECT_EQ(console.pixel(found->x - 14, found->y + 6), colourOf(r));
  }
  for (const char* title : {"Wysokosc [m]", "Predkosc [km/h]", "Moc [W]", "Odleglosc [km]"}) {
    EXPECT_TRUE(std::any_of(console.prints().begin(), console.prints().end(), [&](const PrintRecord& p) {
      return p.text == title;
    })) << title;
  }
}

TEST(Chart, FollowsTheCanvasSize) {
  const RaceRecord race = knownRace();
  for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1024, 768}, std::pair{1920, 1080}}) {
    MemoryConsole console(width, height);
    drawChart(race, kProfile, console);
    const ChartLayout layout = chartLayout(race, kProfile, width, height);
    // The boxes share the width and fill the height under the legend.
    EXPECT_GT(layout.powerBox.right, width - 40) << width;
    EXPECT_GT(layout.powerBox.bottom, height - 45) << width;
    EXPECT_LT(layout.powerBox.bottom, height - 25) << width;
    EXPECT_LT(layout.altitudeBox.top, 120) << width;
    EXPECT_LT(layout.altitudeBox.bottom, layout.speedBox.top);
    EXPECT_LT(layout.speedBox.bottom, layout.powerBox.top);
    // The labelled ticks by hand: an axis's low value on the box's bottom
    // (or left) edge, its high value on the opposite one.
    const std::vector<test::Tick> distances = distanceTicks(console, layout.powerBox);
    const std::vector<test::Tick> speeds = valueTicks(console, layout.speedBox);
    ASSERT_GE(distances.size(), 2u) << width;
    ASSERT_GE(speeds.size(), 2u) << width;
    EXPECT_NEAR(pixelOf(distances, layout.distance.low), layout.powerBox.left, 1.0) << width;
    EXPECT_NEAR(pixelOf(distances, layout.distance.high), layout.powerBox.right, 1.0) << width;
    EXPECT_NEAR(pixelOf(speeds, layout.speed.low), layout.speedBox.bottom, 1.0) << width;
    EXPECT_NEAR(pixelOf(speeds, layout.speed.high), layout.speedBox.top, 1.0) << width;
    // Each rider's speed at 1,5 km where the labels put it.
    const int x = static_cast<int>(std::lround(pixelOf(distances, 1.5)));
    for (int r = 1; r <= 3; ++r) {
      const double kmh = race.riders[r - 1].trace[5].speed * 3.6;
      const std::vector<int> rows = rowsIn(console, x, layout.speedBox.top, layout.speedBox.bottom, colourOf(r));
      ASSERT_FALSE(rows.empty()) << width << " rider " << r;
      EXPECT_LE(std::abs(rows.front() - pixelOf(speeds, kmh)), 1.5) << width << " rider " << r;
    }
  }
}

TEST(Chart, SmallCanvasesAndEmptyRacesDrawWithoutFault) {
  RaceRecord empty;
  RaceRecord single = knownRace();
  single.riders.resize(1);
  single.riders[0].trace.resize(1);
  for (const RaceRecord* race : {&empty, &single}) {
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{100, 60}, std::pair{300, 200}}) {
      MemoryConsole console(width, height);
      drawChart(*race, {}, console);
      const ChartLayout layout = chartLayout(*race, {}, width, height);
      EXPECT_LT(layout.distance.low, layout.distance.high);
      EXPECT_LT(layout.power.low, layout.power.high);
    }
  }
}

// At its smallest size every text of the chart stands whole on the canvas;
// a pixel less either way, or 320x240, and a notice says so instead.
TEST(Chart, BelowItsSmallestSizeTheChartSaysSoInsteadOfCuttingItsText) {
  RaceRecord longName = knownRace();
  longName.routeName = "TRASA_OF_A_VERY_LONG_NAME_GIVEN_BY_A_CONVERTER_OF_TRACKS.CSV";
  longName.startUtc = 1700000000;
  for (const RaceRecord& race : {knownRace(), longName}) {
    const BoxSize least = chartMinimumSize(race, kProfile);
    SCOPED_TRACE(std::to_string(least.width) + "x" + std::to_string(least.height));
    MemoryConsole whole(least.width, least.height);
    drawChart(race, kProfile, whole);
    ASSERT_GT(whole.prints().size(), 10u);
    for (const PrintRecord& print : whole.prints()) {
      EXPECT_GE(print.x, 0) << print.text;
      EXPECT_GE(print.y, 0) << print.text;
      EXPECT_LE(print.x + static_cast<double>(print.text.size()) * 7, least.width) << print.text;
      EXPECT_LE(print.y + 13, least.height) << print.text;
    }
    const std::string size = "min. " + std::to_string(least.width) + "x" + std::to_string(least.height);
    for (const auto& [width, height] :
         {std::pair{least.width - 1, least.height}, std::pair{least.width, least.height - 1}, std::pair{320, 240}}) {
      MemoryConsole small(width, height);
      drawChart(race, kProfile, small);
      ASSERT_EQ(small.prints().size(), 2u) << width << "x" << height;
      // From the margin, padded across the canvas.
      const auto columns = static_cast<std::size_t>((width - 1) / 7);
      const auto padded = [columns](const std::string& text) { return text + std::string(columns - text.size(), ' '); };
      EXPECT_EQ(small.prints()[0].text, padded("Wykres: za male okno"));
      EXPECT_EQ(small.prints()[1].text, padded(size));
    }
  }
  EXPECT_GT(chartMinimumSize(longName, kProfile).width, chartMinimumSize(knownRace(), kProfile).width);
}

TEST(Chart, ProfilesFromTheRouteToItsEndAndFromTheSamples) {
  RouteTable route;
  RouteLoadReport report;
  ASSERT_TRUE(parseRoute(route, "0,100\n500,110\n1000,90\n1200,95\n", "test", report)) << report.error;
  const std::vector<RoutePoint> profile = routeProfile(route);
  ASSERT_EQ(profile.size(), 3u);
  EXPECT_EQ(profile.back().distance, 1000);

  RaceRecord race;
  race.riders.resize(2);
  race.riders[0].trace = {{0, 0, 100, 1, 0}, {10, 300, 130, 1, 0}};
  race.riders[1].trace = {{0, 0, 100, 1, 0}, {10, 200, 120, 1, 0}};
  const std::vector<RoutePoint> samples = traceProfile(race);
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[2].distance, 200);
  EXPECT_EQ(samples[2].altitude, 120);
  EXPECT_EQ(samples[3].distance, 300);
}

}  // namespace
}  // namespace korbalin
