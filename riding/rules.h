// The race's rules as functions of the riders: when the race is over, the finishing order, the leader and the gaps,
// a rider's average speed and a new route record.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

#include "riding/kinds.h"
#include "riding/riding.h"
#include "route/route.h"

namespace korbalin {

// One flag a rider; index 0 unused.
using RiderFlags = std::array<bool, kRiderSlots>;

// Whether the race waits at the finish for rider 3 of this kind (riders 1
// and 2 are always waited for): only for a human's.
inline bool riderThreeWaitedFor(RiderKind kind) {
  return riderKindRow(kind).waitedFor;
}

// The race is over by itself: riders 1 and 2, and rider 3 when it is waited
// for, are at or past the end distance or out of the race (a ghost whose
// ride stopped short of the end, a rider whose machine left a race over the
// network). A person's rider whose input has been missing since the start
// (a joystick never plugged in) would crawl for ever: it holds the race up
// no longer than until another rider has reached the end, and then stays
// short of it, not finished.
inline bool raceOver(const RiderTable& riders, double endDistance, bool riderThreeWaited, const RiderFlags& out,
                     const RiderFlags& withoutInput = RiderFlags{}) {
  const auto arrived = [&](std::size_t r) { return riders[r].posX >= endDistance; };
  const bool anyArrived = arrived(1) || arrived(2) || arrived(3);
  const auto done = [&](std::size_t r) { return arrived(r) || out[r] || (withoutInput[r] && anyArrived); };
  return done(1) && done(2) && (!riderThreeWaited || done(3));
}

struct FinishPlace {
  int rider = 0;          // 1 to 3
  bool finished = false;  // at or past the end distance when the race ended
};
using FinishOrder = std::array<FinishPlace, kRiderCount>;

// Riders at or past the end distance first, by race time; equal times go by
// the distance ridden (the longer first), then by rider number. Then the
// riders short of the end, the one farthest along the route first, equal
// positions by rider number.
FinishOrder finishOrder(const RiderTable& riders, double endDistance);

// The human rider who finished faster than bestStoredTime (s), the route's
// fastest stored ride, and fastest of those who did; 0 for none, and with no
// stored time (NaN).
int newRouteRecord(const RiderTable& riders, double endDistance, const RiderFlags& human, double bestStoredTime);

// When each rider passed each route point, for the gaps.
struct RaceGaps {
  std::array<std::array<double, kMaxPoints + 1>, kRiderSlots> passedAt{};  // s of race time
};

// A rider has just passed the point before its next one, at race time elapsed.
inline void notePointPassed(RaceGaps& gaps, int r, const Rider& rider, double elapsed) {
  const std::int32_t passed = rider.nextPoint - 1;
  assert(passed >= 0 && passed <= kMaxPoints);
  gaps.passedAt[static_cast<std::size_t>(r)][static_cast<std::size_t>(passed)] = elapsed;
}

// The leader: the rider heading for the farthest point, the first there of
// those (rider numbers break ties).
inline int raceLeader(const RiderTable& riders, const RaceGaps& gaps) {
  int leader = 1;
  for (int other = 2; other <= kRiderCount; ++other) {
    const Rider& a = riders[static_cast<std::size_t>(other)];
    const Rider& b = riders[static_cast<std::size_t>(leader)];
    if (a.nextPoint > b.nextPoint ||
        (a.nextPoint == b.nextPoint && a.nextPoint >= 1 &&
         gaps.passedAt[static_cast<std::size_t>(other)][static_cast<std::size_t>(a.nextPoint - 1)] <
             gaps.passedAt[static_cast<std::size_t>(leader)][static_cast<std::size_t>(b.nextPoint - 1)])) {
      leader = other;
    }
  }
  return leader;
}

// Rider r's gap (s, not yet rounded, may be negative) behind the leader at
// race time elapsed: how much later than the leader it passed the last point
// it passed, or, once the leader has passed the rider's next point, at least
// the time since then. The rider has passed its first point.
inline double gapToLeader(int r, int leader, const RiderTable& riders, const RaceGaps& gaps, double elapsed) {
  const Rider& rider = riders[static_cast<std::size_t>(r)];
  const auto passed = static_cast<std::size_t>(rider.nextPoint - 1);
  const auto& leaderAt = gaps.passedAt[static_cast<std::size_t>(leader)];
  double gap = gaps.passedAt[static_cast<std::size_t>(r)][passed] - leaderAt[passed];
  // A rider that stalls falls behind by the second, not only at its next point.
  if (riders[static_cast<std::size_t>(leader)].nextPoint > rider.nextPoint) {
    gap = std::max(gap, elapsed - leaderAt[static_cast<std::size_t>(rider.nextPoint)]);
  }
  return gap;
}

inline constexpr double kKmhPerMs = 3.6;

// Race time (s) from which a rider's average speed is shown: the odometer
// starts at 0.1 m, which over less time gives a speed far too high.
inline constexpr double kAverageSpeedFromSeconds = 1;

// km/h over the rider's own distance and race time; 0 before the rider's
// first second of race time.
inline double averageSpeedKmh(const Rider& rider) {
  return rider.riderTime >= kAverageSpeedFromSeconds ? rider.odometer / rider.riderTime * kKmhPerMs : 0;
}

}  // namespace korbalin
