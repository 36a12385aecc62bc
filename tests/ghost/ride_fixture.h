// Test helpers: rides recorded from the riding model, as the race loop takes a ride's samples.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ghost/replay.h"
#include "riding/riding.h"
#include "route/route.h"
#include "tests/route_points.h"

namespace korbalin::test {

// A rider's ride through the riding model alone, one step a pass, with a
// sample at the start, in every pass that begins a new simulated second, and
// in the pass that reaches the end, where the ride stops.
struct RecordedRide {
  GhostTrace trace;
  Rider rider;  // as it stood after the finishing pass
  long finishPass = 0;
};

inline GhostSample sampleOf(const Rider& rider, double time, double speed) {
  return {time, rider.posX, speed, rider.odometer, rider.riderTime, rider.energy, rider.power};
}

inline RecordedRide recordRide(const RouteTable& route, double timeStep, std::int16_t power, double mass = 80) {
  RecordedRide ride;
  RiderTable riders{};
  startRiders(riders, route);
  Rider& rider = riders[1];
  rider.mass = mass;
  rider.power = power;
  rider.odometer = 0.1;
  RaceState race;
  race.timeStep = timeStep;
  race.rollForce = kRollingFactor * mass;
  ride.trace.mass = mass;
  ride.trace.samples.push_back(sampleOf(rider, 0, race.lastSpeed));
  for (long pass = 1;; ++pass) {
    followRoute(rider, race, route);
    stepRider(rider, race, true);
    if (rider.posX < route.endDistance) addToCounters(rider, race);
    const bool finished = rider.posX >= route.endDistance;
    if (finished || std::floor(race.elapsed) > std::floor(ride.trace.samples.back().time)) {
      ride.trace.samples.push_back(sampleOf(rider, race.elapsed, race.lastSpeed));
    }
    if (finished) {
      ride.finishPass = pass;
      ride.rider = rider;
      return ride;
    }
  }
}

}  // namespace korbalin::test
