// Test helpers: routes made of points, as route-file text and as loaded route tables.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "route/route.h"

namespace korbalin::test {

// "distance,altitude" lines of the points.
inline std::string routeCsv(const std::vector<RoutePoint>& points) {
  std::string text;
  char line[64];
  for (const RoutePoint& p : points) {
    std::snprintf(line, sizeof line, "%.3f,%.3f\n", p.distance, p.altitude);
    text += line;
  }
  return text;
}

// Loads the points as a route table directly.
inline void fillRoute(RouteTable& route, const std::vector<RoutePoint>& points) {
  RouteLoadReport report;
  ASSERT_TRUE(parseRoute(route, routeCsv(points), "test", report)) << report.error;
}

// A flat route of the given length with points every step metres.
inline std::vector<RoutePoint> flatRoute(double length, double step, double altitude = 100) {
  std::vector<RoutePoint> points;
  for (double d = 0; d <= length + 1e-9; d += step) points.push_back({d, altitude});
  return points;
}

// Climbs and descents of up to some 8 %, points 20 m apart: count segments,
// so count 100 is about 2 km and count 150 about 3 km.
inline std::vector<RoutePoint> hillyPoints(int count) {
  std::vector<RoutePoint> points;
  for (int i = 0; i <= count; ++i) {
    const double d = i * 20.0;
    points.push_back({d, 200 + 40 * std::sin(d / 300) + 15 * std::sin(d / 97)});
  }
  return points;
}

}  // namespace korbalin::test
