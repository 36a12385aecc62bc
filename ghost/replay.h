// Ghost replay: a stored ride as a rider's position and status figures at any race time, from its samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "riding/riding.h"
#include "route/route.h"

namespace korbalin {

// One moment of a stored ride: the rider as the race loop left it after its
// step in one pass, with the figures its status line showed.
struct GhostSample {
  double time = 0;         // s, the race's time in that pass
  double posX = 0;         // m, horizontal distance from the route start
  double speed = 0;        // m/s, V: the speed the rider's step started from
  double odometer = 0;     // m, S: path length ridden
  double riderTime = 0;    // s, T: race time, frozen at the finish
  double energy = 0;       // J, E: pedal energy spent
  std::int16_t power = 0;  // W, P
};

// A stored ride ready to race: its samples fill the buffer before the
// countdown, and the race loop only reads them.
struct GhostTrace {
  // Times never fall and positions never go back. The first sample is the
  // start; the last is where the ride stopped: the first sample at or past
  // the end distance for a ride that finished (see trimAtFinish).
  std::vector<GhostSample> samples;
  double mass = 0;  // kg, the rider's mass in the stored race
};

// Where the replay stood at the last time asked for. It only moves forward
// while the race time grows, so a race costs one pass over the samples and
// the route; asked for an earlier time it starts again from the beginning.
struct GhostCursor {
  std::size_t sample = 0;      // the last sample at or before that time
  std::int32_t nextPoint = 1;  // route point ending the segment under the ghost
};

struct GhostFigures {
  double posX = 0;             // m
  double posY = 0;             // m, the route's altitude at posX
  double speed = 0;            // m/s
  double odometer = 0;         // m
  double riderTime = 0;        // s
  double energy = 0;           // J
  std::int16_t power = 0;      // W
  std::int32_t nextPoint = 1;  // route point the ghost heads for
};

// Drops the samples after the first one at or past the end distance: a ghost
// that reached the end stands there. Returns whether the ride finished.
bool trimAtFinish(GhostTrace& trace, double endDistance);

// For samples stamped with the ride's own race time T, as a store may keep
// them: every sample's T is its time, and a finished ride's last sample,
// stamped with the T that froze in the pass before the line, moves on by
// the ride's step to the pass that reached the end.
void stampPasses(GhostTrace& trace, bool finished, double timeStep);

// The ride at race time `time`, interpolated between the samples around it;
// from the last sample's time on, that sample's figures, standing where it
// stopped. The power is the one of the sample before. A ride that finished
// stays short of the end distance until the time of its finishing sample.
// The result depends on the trace, the route and the time only; the cursor
// makes a race of growing times cheap.
GhostFigures replayGhost(const GhostTrace& trace, const RouteTable& route, double time, GhostCursor& cursor);

// The rider where the figures put it, with their S, T, E and P; its speed,
// direction and next point are left as they are.
void placeRider(Rider& rider, const GhostFigures& figures);

// Whether the ride is over at race time `time`: from its last sample on, it stands.
inline bool ghostStopped(const GhostTrace& trace, double time) {
  return !trace.samples.empty() && time >= trace.samples.back().time;
}

// A ghost's turn in the race loop, in place of the rider's point passing,
// step and counters: rider 1's turn advances the race's time by its step,
// as its step would; then the rider stands where the replay puts it at the
// race's time, with its figures, moving along the segment under it, and the
// race's last speed is its speed for its status line. Returns whether it
// passed a route point.
bool rideGhost(Rider& rider, RaceState& race, bool isRiderOne, const GhostTrace& trace, const RouteTable& route,
               GhostCursor& cursor);

// The profile's altitude at horizontal distance posX, on the segment that
// ends at the first point beyond posX (beyond the last point, the last
// segment's line goes on). segmentEnd is where the search starts, and is
// left at the point ending that segment.
double profileAltitude(const RouteTable& route, double posX, std::int32_t& segmentEnd);

}  // namespace korbalin
