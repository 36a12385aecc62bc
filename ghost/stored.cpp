#include "ghost/stored.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace korbalin {
namespace {

// m: how far short of the end a finished ride's rebuilt last position may
// stand, for the rounding of the path rebuilt from S.
constexpr double kFinishSlack = 1;

double segmentLength(const RouteTable& route, std::int32_t end) {
  const RoutePoint& a = route.points[static_cast<std::size_t>(end - 1)];
  const RoutePoint& b = route.points[static_cast<std::size_t>(end)];
  return std::hypot(b.distance - a.distance, b.altitude - a.altitude);
}

// The length along every segment of the route.
double pathLength(const RouteTable& route) {
  double length = 0;
  for (std::int32_t end = 1; end < route.pointCount; ++end) length += segmentLength(route, end);
  return length;
}

std::string figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Why a sample lies outside what a ride on this route can be, or empty.
// `before` is the sample ahead of it, null for the first.
std::string outOfBounds(const StoredSample& s, const StoredSample* before, double routePath, double timeStep) {
  if (s.time < 0) return "its time " + figure(s.time) + " s is before the start";
  if (s.odometer < 0 || s.odometer > routePath + kMaxRideSpeed * timeStep) {
    return "its distance " + figure(s.odometer) + " m lies outside the route's " + figure(routePath) + " m";
  }
  if (s.speed < 0 || s.speed > kMaxRideSpeed) {
    return "its speed " + figure(s.speed) + " m/s is outside 0 to " + figure(kMaxRideSpeed) + " m/s";
  }
  if (s.power < 0 || s.power > kMaxRidePower) {
    return "its power " + std::to_string(s.power) + " W is outside 0 to " + std::to_string(kMaxRidePower) + " W";
  }
  if (before == nullptr) return {};
  if (s.time < before->time || s.odometer < before->odometer) return "it goes back in time or distance";
  // S grows by at most one step at the top speed per step, and a step is
  // stamped at the time after it.
  const double covered = s.odometer - before->odometer;
  if (covered > kMaxRideSpeed * (s.time - before->time + timeStep)) {
    return "it is " + figure(covered) + " m on in " + figure(s.time - before->time) + " s, faster than any rider";
  }
  return {};
}

}  // namespace

double distanceAlongPath(const RouteTable& route, double pathLength, std::int32_t& segmentEnd, double& pathStart) {
  const std::int32_t last = route.pointCount - 1;
  if (segmentEnd < 1 || segmentEnd > last || pathLength < pathStart) {
    segmentEnd = 1;
    pathStart = 0;
  }
  while (segmentEnd < last && pathLength >= pathStart + segmentLength(route, segmentEnd)) {
    pathStart += segmentLength(route, segmentEnd);
    ++segmentEnd;
  }
  const RoutePoint& a = route.points[static_cast<std::size_t>(segmentEnd - 1)];
  const RoutePoint& b = route.points[static_cast<std::size_t>(segmentEnd)];
  const double length = segmentLength(route, segmentEnd);
  if (!(length > 0)) return b.distance;
  return a.distance + (b.distance - a.distance) * ((pathLength - pathStart) / length);
}

bool ghostTraceOf(const StoredRide& ride, const RouteTable& route, GhostTrace& trace, std::string& problem) {
  trace.samples.clear();
  trace.mass = ride.mass;
  if (ride.samples.empty()) {
    problem = "the ride has no samples";
    return false;
  }
  const double startPath = ride.samples.front().odometer;
  const double startSpeed = ride.samples.front().speed;
  std::int32_t segmentEnd = 1;
  double pathStart = 0;
  double energy = 0;
  const double routePath = pathLength(route);
  for (std::size_t i = 0; i < ride.samples.size(); ++i) {
    const StoredSample& s = ride.samples[i];
    if (!std::isfinite(s.time) || !std::isfinite(s.odometer) || !std::isfinite(s.speed) || std::isinf(s.posX) ||
        std::isinf(s.energy)) {
      problem = "sample " + std::to_string(i + 1) + " has a figure that is no number";
      return false;
    }
    if (const std::string why = outOfBounds(s, i > 0 ? &ride.samples[i - 1] : nullptr, routePath, ride.timeStep);
        !why.empty()) {
      problem = "sample " + std::to_string(i + 1) + ": " + why;
      return false;
    }
    if (i > 0) energy += ride.samples[i - 1].power * (s.time - ride.samples[i - 1].time);
    GhostSample g;
    g.time = s.time;
    // S adds each step's speed before the step and the position the speed
    // after it: the path lies ahead of S by the speed gained times the step.
    const double path = s.odometer - startPath + (s.speed - startSpeed) * ride.timeStep;
    g.posX = std::isnan(s.posX) ? distanceAlongPath(route, path, segmentEnd, pathStart) : s.posX;
    g.speed = s.speed;
    g.odometer = s.odometer;
    g.energy = std::isnan(s.energy) ? energy : s.energy;
    g.power = s.power;
    trace.samples.push_back(g);
  }
  // A finished ride's last sample is in the pass that reached the end: one
  // that stops well short of it has lost its end.
  const double reached = trace.samples.back().posX;
  const double lastStep = ride.samples.back().speed * ride.timeStep;
  if (ride.finished && reached < route.endDistance - lastStep - kFinishSlack) {
    problem =
        "the ride finished, but its samples stop at " + figure(reached) + " m of " + figure(route.endDistance) + " m";
    trace.samples.clear();
    return false;
  }
  // The ride reached the end in its finishing sample and no earlier, however
  // close to the line a rebuilt position comes before.
  const double shortOfEnd = std::nextafter(route.endDistance, -std::numeric_limits<double>::infinity());
  for (GhostSample& sample : trace.samples) sample.posX = std::min(sample.posX, shortOfEnd);
  GhostSample& end = trace.samples.back();
  if (std::isnan(ride.samples.back().energy)) end.energy = ride.finalEnergy;
  if (ride.finished) {
    const double kept = ride.samples.back().posX;
    end.posX = std::isnan(kept) ? route.endDistance : std::max(kept, route.endDistance);
  }
  stampPasses(trace, ride.finished, ride.timeStep);
  trimAtFinish(trace, route.endDistance);
  return true;
}

}  // namespace korbalin
