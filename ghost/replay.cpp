#include "ghost/replay.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace korbalin {
namespace {

// a + (b - a) f, never outside a and b, which rounding could push it past.
double between(double a, double b, double f) {
  const double value = a + (b - a) * f;
  return std::clamp(value, std::min(a, b), std::max(a, b));
}

}  // namespace

bool trimAtFinish(GhostTrace& trace, double endDistance) {
  const auto finish = std::find_if(trace.samples.begin(), trace.samples.end(),
                                   [endDistance](const GhostSample& s) { return s.posX >= endDistance; });
  if (finish == trace.samples.end()) return false;
  trace.samples.erase(finish + 1, trace.samples.end());
  return true;
}

void placeRider(Rider& rider, const GhostFigures& figures) {
  rider.posX = figures.posX;
  rider.posY = figures.posY;
  rider.odometer = figures.odometer;
  rider.riderTime = figures.riderTime;
  rider.energy = figures.energy;
  rider.power = figures.power;
}

bool rideGhost(Rider& rider, RaceState& race, bool isRiderOne, const GhostTrace& trace, const RouteTable& route,
               GhostCursor& cursor) {
  if (isRiderOne) race.elapsed = race.elapsed + race.timeStep;
  const GhostFigures f = replayGhost(trace, route, race.elapsed, cursor);
  const bool passed = f.nextPoint != rider.nextPoint;
  placeRider(rider, f);
  rider.nextPoint = f.nextPoint;
  turnToSegment(rider, route.points[static_cast<std::size_t>(f.nextPoint - 1)],
                route.points[static_cast<std::size_t>(f.nextPoint)]);
  rider.velX = f.speed * rider.dirCos;
  rider.velY = f.speed * rider.dirSin;
  race.lastSpeed = f.speed;
  return passed;
}

void stampPasses(GhostTrace& trace, bool finished, double timeStep) {
  for (GhostSample& sample : trace.samples) sample.riderTime = sample.time;
  // The race's clock adds the step the same way, so the sum is that pass's time to the bit.
  if (finished && !trace.samples.empty()) trace.samples.back().time = trace.samples.back().time + timeStep;
}

double profileAltitude(const RouteTable& route, double posX, std::int32_t& segmentEnd) {
  const std::int32_t last = route.pointCount - 1;
  assert(last >= 1);
  std::int32_t k = std::clamp(segmentEnd, std::int32_t{1}, last);
  if (posX < route.points[static_cast<std::size_t>(k - 1)].distance) k = 1;
  while (k < last && posX >= route.points[static_cast<std::size_t>(k)].distance) ++k;
  segmentEnd = k;
  const RoutePoint& a = route.points[static_cast<std::size_t>(k - 1)];
  const RoutePoint& b = route.points[static_cast<std::size_t>(k)];
  // Only before the start can the segment be one of no length (two first
  // points at one distance); it has no slope to follow.
  if (!(b.distance > a.distance)) return b.altitude;
  return a.altitude + (b.altitude - a.altitude) * ((posX - a.distance) / (b.distance - a.distance));
}

GhostFigures replayGhost(const GhostTrace& trace, const RouteTable& route, double time, GhostCursor& cursor) {
  const std::vector<GhostSample>& samples = trace.samples;
  assert(!samples.empty());
  const std::size_t last = samples.size() - 1;
  std::size_t i = std::min(cursor.sample, last);
  if (time < samples[i].time) i = 0;
  while (i < last && samples[i + 1].time <= time) ++i;
  cursor.sample = i;

  GhostFigures figures;
  const GhostSample& from = samples[i];
  if (i == last || time < from.time) {
    // At or after the ride's last sample it stands; before its first, at the start.
    figures.posX = from.posX;
    figures.speed = from.speed;
    figures.odometer = from.odometer;
    figures.riderTime = from.riderTime;
    figures.energy = from.energy;
  } else {
    const GhostSample& to = samples[i + 1];
    const double f = (time - from.time) / (to.time - from.time);
    figures.posX = between(from.posX, to.posX, f);
    // Before its finishing sample the ride had not reached the end, however
    // fast it went on over the line.
    if (i + 1 == last && to.posX >= route.endDistance && figures.posX >= route.endDistance) {
      figures.posX = std::nextafter(route.endDistance, -std::numeric_limits<double>::infinity());
    }
    figures.speed = between(from.speed, to.speed, f);
    figures.odometer = between(from.odometer, to.odometer, f);
    figures.energy = between(from.energy, to.energy, f);
    // The race time runs with the clock, and stops where the next sample's
    // stopped (at the finish, the pass before the line).
    figures.riderTime = std::min(from.riderTime + (time - from.time), to.riderTime);
  }
  figures.power = from.power;
  figures.posY = profileAltitude(route, figures.posX, cursor.nextPoint);
  figures.nextPoint = cursor.nextPoint;
  return figures;
}

}  // namespace korbalin
