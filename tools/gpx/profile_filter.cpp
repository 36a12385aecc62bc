#include "tools/gpx/profile_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "tools/gpx/gpx.h"
#include "tools/gpx/wording.h"

namespace korbalin::gpx {
namespace {

// A median over this many neighbouring points removes a one- or two-point
// altitude glitch entirely, where an average would only spread it into a ramp.
constexpr std::size_t kDespikeHalfWidth = 2;
// Only a point standing out from that median more steeply than this against its
// nearest neighbour is taken for a glitch; a real summit or hollow on a
// rideable slope keeps its recorded height.
constexpr double kSpikeGrade = 0.5;

double medianOf(const std::vector<Record>& r, std::size_t from, std::size_t to) {
  std::array<double, 2 * kDespikeHalfWidth + 1> window{};
  std::size_t n = 0;
  for (std::size_t i = from; i <= to; ++i) window[n++] = r[i].altitude_m;
  std::nth_element(window.begin(), window.begin() + n / 2, window.begin() + n);
  return window[n / 2];
}

double median3(double a, double b, double c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// End points have no neighbours on one side; compare them with the line through
// the next two points instead (Tukey's end-point rule), so a glitch there goes too.
double despikeEnd(const Record& end, const Record& near, const Record& further) {
  const double span = further.distance_m - near.distance_m;
  const double slope = (further.altitude_m - near.altitude_m) / span;
  const double extrapolated = near.altitude_m + slope * (end.distance_m - near.distance_m);
  return median3(end.altitude_m, near.altitude_m, extrapolated);
}

bool isSpike(double recorded, double typical, double spacing_m) {
  return std::abs(recorded - typical) > kSpikeGrade * spacing_m;
}

}  // namespace

std::size_t fillElevations(std::vector<RawPoint>& points, const std::vector<double>& distance, std::size_t out_of_range,
                           std::string_view source) {
  std::vector<std::size_t> known;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isnan(points[i].ele)) known.push_back(i);
  }
  if (known.empty() && out_of_range > 0) {
    throw GpxError(std::string(source) + ": the track has no usable elevations (" +
                   countOf(out_of_range, "altitude is", "altitudes are") + " outside " + elevationRange() +
                   ", the others missing)");
  }
  if (known.empty()) {
    throw GpxError(std::string(source) + ": the track has no elevations (no point has an <ele> altitude)");
  }
  for (std::size_t i = 0; i < known.front(); ++i) points[i].ele = points[known.front()].ele;
  for (std::size_t i = known.back() + 1; i < points.size(); ++i) {
    points[i].ele = points[known.back()].ele;
  }
  for (std::size_t k = 0; k + 1 < known.size(); ++k) {
    const std::size_t a = known[k];
    const std::size_t b = known[k + 1];
    const double span = distance[b] - distance[a];
    for (std::size_t i = a + 1; i < b; ++i) {
      const double t = span > 0.0 ? (distance[i] - distance[a]) / span : 0.0;
      points[i].ele = points[a].ele + t * (points[b].ele - points[a].ele);
    }
  }
  return points.size() - known.size();
}

std::vector<Record> mergeShortSteps(const std::vector<RawPoint>& points, const std::vector<double>& distance,
                                    std::string_view source) {
  std::vector<Record> kept;
  kept.reserve(points.size());
  kept.push_back({distance[0], points[0].ele, points[0].lat, points[0].lon});
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (distance[i] - kept.back().distance_m >= kMinStepM) {
      kept.push_back({distance[i], points[i].ele, points[i].lat, points[i].lon});
    }
  }
  // The route must end where the track ends: the last kept point gives way to
  // the final one, which is still at least a step beyond the one before.
  const Record last{distance.back(), points.back().ele, points.back().lat, points.back().lon};
  if (kept.size() > 1 && last.distance_m > kept.back().distance_m) kept.back() = last;
  if (kept.size() < 2) {
    throw GpxError(std::string(source) + ": the track is shorter than 1 m, nothing to ride");
  }
  return kept;
}

std::vector<Record> despike(const std::vector<Record>& r) {
  const std::size_t n = r.size();
  std::vector<Record> out = r;
  if (n < 3) return out;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const std::size_t half = std::min({kDespikeHalfWidth, i, n - 1 - i});
    const double typical = medianOf(r, i - half, i + half);
    const double spacing = std::min(r[i].distance_m - r[i - 1].distance_m, r[i + 1].distance_m - r[i].distance_m);
    if (isSpike(r[i].altitude_m, typical, spacing)) out[i].altitude_m = typical;
  }
  if (n >= 4) {
    const double first = despikeEnd(r[0], out[1], out[2]);
    if (isSpike(r[0].altitude_m, first, r[1].distance_m - r[0].distance_m)) {
      out[0].altitude_m = first;
    }
    const double last = despikeEnd(r[n - 1], out[n - 2], out[n - 3]);
    if (isSpike(r[n - 1].altitude_m, last, r[n - 1].distance_m - r[n - 2].distance_m)) {
      out[n - 1].altitude_m = last;
    }
  }
  return out;
}

// Mean of the piecewise-linear profile over a window centred on each point. It
// weighs by distance, not by point count, so densely logged stretches do not
// dominate, and it leaves a steady gradient unchanged. The window narrows near
// the ends so that it stays centred and the end altitudes stay as recorded.
std::vector<Record> boxSmooth(const std::vector<Record>& r, double window_m) {
  const std::size_t n = r.size();
  std::vector<double> area(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    area[i] = area[i - 1] + 0.5 * (r[i].distance_m - r[i - 1].distance_m) * (r[i].altitude_m + r[i - 1].altitude_m);
  }
  const auto areaUpTo = [&](double x) {
    auto it = std::upper_bound(r.begin(), r.end(), x, [](double v, const Record& rec) { return v < rec.distance_m; });
    std::size_t j = it == r.begin() ? 0 : static_cast<std::size_t>(it - r.begin()) - 1;
    if (j + 1 >= n) return area[n - 1];
    const double span = r[j + 1].distance_m - r[j].distance_m;
    const double t = (x - r[j].distance_m) / span;
    const double at_x = r[j].altitude_m + t * (r[j + 1].altitude_m - r[j].altitude_m);
    return area[j] + 0.5 * (x - r[j].distance_m) * (r[j].altitude_m + at_x);
  };
  const double start = r.front().distance_m;
  const double end = r.back().distance_m;
  std::vector<Record> out = r;
  const double half = window_m / 2.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = r[i].distance_m;
    const double h = std::min({half, d - start, end - d});
    if (h > 0.0) out[i].altitude_m = (areaUpTo(d + h) - areaUpTo(d - h)) / (2.0 * h);
  }
  return out;
}

std::vector<Record> resampleEvenly(const std::vector<Record>& r, std::size_t count) {
  const double length = r.back().distance_m;
  std::vector<Record> out(count);
  std::size_t j = 0;
  for (std::size_t k = 0; k < count; ++k) {
    // The last one is set exactly so that rounding cannot shorten the route.
    const double x = k + 1 == count ? length : length * static_cast<double>(k) / static_cast<double>(count - 1);
    while (j + 2 < r.size() && r[j + 1].distance_m < x) ++j;
    const double span = r[j + 1].distance_m - r[j].distance_m;
    const double t = std::clamp((x - r[j].distance_m) / span, 0.0, 1.0);
    const auto along = [&](double Record::*field) { return r[j].*field + t * (r[j + 1].*field - r[j].*field); };
    // The place straight between the two points: they lie metres apart, where
    // the earth is flat; across the date line the short way.
    double east = r[j + 1].longitude_deg - r[j].longitude_deg;
    if (east > 180.0) east -= 360.0;
    if (east < -180.0) east += 360.0;
    double longitude = r[j].longitude_deg + t * east;
    if (longitude > 180.0) longitude -= 360.0;
    if (longitude < -180.0) longitude += 360.0;
    out[k] = {x, along(&Record::altitude_m), along(&Record::latitude_deg), longitude};
  }
  out.front() = {out.front().distance_m, r.front().altitude_m, r.front().latitude_deg, r.front().longitude_deg};
  out.back() = {out.back().distance_m, r.back().altitude_m, r.back().latitude_deg, r.back().longitude_deg};
  return out;
}

}  // namespace korbalin::gpx
