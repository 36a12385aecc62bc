// Builders for the small GPX documents and reference lengths the GPX tests use.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/temp_dir.h"

namespace korbalin::test {

struct Pt {
  double lat;
  double lon;
  std::optional<double> ele;
};

inline constexpr double kWgs84A = 6378137.0;
inline constexpr double kWgs84F = 1.0 / 298.257223563;

// Meridian arc length between two latitudes, integrated numerically from the
// ellipsoid's radius of curvature, so it does not share code with the converter.
inline double meridianArcM(double lat1_deg, double lat2_deg) {
  constexpr int kIntervals = 2000;
  const double e2 = kWgs84F * (2.0 - kWgs84F);
  const double a = lat1_deg * std::numbers::pi / 180.0;
  const double b = lat2_deg * std::numbers::pi / 180.0;
  const auto radius = [&](double phi) {
    const double s = std::sin(phi);
    return kWgs84A * (1.0 - e2) / std::pow(1.0 - e2 * s * s, 1.5);
  };
  const double h = (b - a) / kIntervals;
  double sum = radius(a) + radius(b);
  for (int i = 1; i < kIntervals; ++i) sum += radius(a + i * h) * (i % 2 == 1 ? 4.0 : 2.0);
  return std::abs(sum * h / 3.0);
}

// Points along the 19th meridian from 50 N, `step_deg` apart, altitude from `ele(i)`.
template <typename Ele>
std::vector<Pt> meridianPoints(int count, double step_deg, Ele ele) {
  std::vector<Pt> points;
  for (int i = 0; i < count; ++i) points.push_back({50.0 + i * step_deg, 19.0, ele(i)});
  return points;
}

inline std::string pointXml(const char* tag, const Pt& p) {
  std::ostringstream out;
  out.precision(12);
  out << "<" << tag << " lat=\"" << p.lat << "\" lon=\"" << p.lon << "\">";
  if (p.ele) out << "<ele>" << *p.ele << "</ele>";
  out << "</" << tag << ">\n";
  return out.str();
}

inline constexpr const char* kGpx11Open =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"tests\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";

// One track; each inner vector is a segment.
inline std::string segmentedTrackGpx(const std::vector<std::vector<Pt>>& segments) {
  std::string out = kGpx11Open;
  out += "<trk><name>test</name>\n";
  for (const auto& segment : segments) {
    out += "<trkseg>\n";
    for (const Pt& p : segment) out += pointXml("trkpt", p);
    out += "</trkseg>\n";
  }
  out += "</trk>\n</gpx>\n";
  return out;
}

inline std::string trackGpx(const std::vector<Pt>& points) {
  return segmentedTrackGpx({points});
}

inline std::string routeGpx(const std::vector<Pt>& points) {
  std::string out = kGpx11Open;
  out += "<rte><name>planned</name>\n";
  for (const Pt& p : points) out += pointXml("rtept", p);
  out += "</rte>\n</gpx>\n";
  return out;
}

inline std::string fixturePath(const std::string& name) {
  return std::string(KORBALIN_TEST_DATA_DIR) + "/gpx/" + name;
}

}  // namespace korbalin::test
