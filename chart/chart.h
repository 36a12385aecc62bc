// Race chart: the route's altitude profile and each rider's gap to the leader, speed and power over distance, with
// axes and a legend.
#pragma once

#include <span>
#include <vector>

#include "console/console.h"
#include "display/finish.h"
#include "history/history.h"
#include "route/route.h"

namespace korbalin {

// A value axis: its ends and the distance between its ticks, in its unit.
struct ChartAxis {
  double low = 0;
  double high = 1;
  double step = 1;
};

// A plot area in canvas pixels; an axis's low value lies on the bottom edge.
struct ChartBox {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// Where everything stands on a canvas of a given size.
struct ChartLayout {
  ChartAxis distance;  // km, along every box
  ChartAxis altitude;  // m
  ChartAxis speed;     // km/h
  ChartAxis power;     // W
  ChartAxis gap;       // s
  ChartBox altitudeBox;
  ChartBox gapBox;  // under the profile: where the race was won
  ChartBox speedBox;
  ChartBox powerBox;
};

// Rider index's gap (s) to the leader at each of its samples: how much later
// than the first rider there it reached the sample's distance (0 when it was
// the first), the others' times there read between their samples (a finished
// rider's at its finish for a distance past its last).
std::vector<double> gapsToLeader(const RaceRecord& race, std::size_t index);

// The axes fit the profile and every rider's trace; the boxes share the
// canvas's width and split its height below the title and the legend.
ChartLayout chartLayout(const RaceRecord& race, std::span<const RoutePoint> profile, int width, int height);

// A round step for about `ticks` ticks over span: 1, 2 or 5 times a power of ten.
double tickStep(double span, int ticks);

// The pixel of a distance (km) across a box, and of a value up a box.
double chartX(const ChartBox& box, const ChartAxis& axis, double value);
double chartY(const ChartBox& box, const ChartAxis& axis, double value);

// The smallest canvas on which every text of the race's chart stands whole:
// the title, the legend, the boxes' titles and labels, each box tall enough
// for two ticks' labels apart.
BoxSize chartMinimumSize(const RaceRecord& race, std::span<const RoutePoint> profile);

// Clears the console and draws the chart at its size, at the default font
// size: the title, a legend line per rider in its colour with its final T and
// Vs as the status line shows them, the profile in the profile colour, each
// rider's gap to the leader, speed and power in its colour (a workout's target
// dashed under its power), the axes with their tick labels. On a canvas
// smaller than chartMinimumSize, a notice says so and names that size,
// instead of a chart with its text cut.
void drawChart(const RaceRecord& race, std::span<const RoutePoint> profile, Console& console);

// The route's points from the start to its end distance.
std::vector<RoutePoint> routeProfile(const RouteTable& route);

// A profile from the riders' own samples, by distance, for a race whose
// route file is gone or changed.
std::vector<RoutePoint> traceProfile(const RaceRecord& race);

}  // namespace korbalin
