// Stored rides: a ghost's samples made from a ride as a store keeps it, stamped with the ride's race time and
// counting its path ridden, with or without its horizontal position and energy.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ghost/replay.h"
#include "route/route.h"

namespace korbalin {

inline constexpr double kNotKept = std::numeric_limits<double>::quiet_NaN();
// m/s: above what drag lets any rider reach, the heaviest the game takes
// (300 kg) falling straight down at the greatest power (some 130 m/s), with
// room for a long step's overshoot. A stored speed beyond it is damage.
inline constexpr double kMaxRideSpeed = 250;
// W: the riders' power sources give 0 up to the widest 16-bit power.
inline constexpr int kMaxRidePower = std::numeric_limits<std::int16_t>::max();

// One sample as a store keeps it: every simulated second and in the pass
// that reached the end, stamped with the ride's race time T (which froze in
// the pass before the line).
struct StoredSample {
  double time = 0;           // s, the ride's race time
  double odometer = 0;       // m, S
  double speed = 0;          // m/s
  std::int16_t power = 0;    // W
  double posX = kNotKept;    // m, horizontal distance, when the store keeps it
  double energy = kNotKept;  // J, when the store keeps it
};

struct StoredRide {
  std::vector<StoredSample> samples;  // the first at the start
  double mass = 0;                    // kg
  bool finished = false;              // reached the end distance
  double timeStep = 0;                // s per pass of its race
  double finalEnergy = 0;             // J, E at its end
};

// The ghost's trace of the ride on the route, into trace (its buffer
// reused). Without a kept position a sample stands where its path ridden
// since the start (S, and the speed gained in the last step) ends along the
// profile; without a kept energy, the power
// of each sample is summed over the time to the next, and the last sample
// has the ride's final energy. Every sample but a finished ride's last
// stands short of the end distance, and that one at it at least. False, with the problem, for samples that make no
// ride: none, a figure that is no number, a time or path that falls back, a
// path outside the route or covered faster than kMaxRideSpeed, a speed or
// power the riding model cannot give, or a finished ride whose samples stop
// short of the end.
bool ghostTraceOf(const StoredRide& ride, const RouteTable& route, GhostTrace& trace, std::string& problem);

// The horizontal distance at which a path of this length from the route's
// start ends, along its segments (beyond the last point, on the last
// segment's line). segmentEnd is where the search starts, left at the
// point ending that segment; pathStart the path length at that point's
// segment start, kept with it.
double distanceAlongPath(const RouteTable& route, double pathLength, std::int32_t& segmentEnd, double& pathStart);

}  // namespace korbalin
