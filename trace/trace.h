// Race trace: each rider's samples every simulated second and at the finish, in buffers reserved before the race.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "history/history.h"
#include "riding/feeds.h"
#include "riding/riding.h"
#include "route/route.h"

namespace korbalin {

// Samples a rider keeps: a day of whole seconds, the start and the finish.
inline constexpr std::size_t kTraceCapacity = 24 * 3600 + 2;

struct TraceRecorder {
  std::array<std::vector<TraceSample>, kRiderSlots> samples;  // slot 0 unused
  std::array<bool, kRiderSlots> finished{};                   // the rider's finish sample is taken
  double nextSecond = 1;                                      // s, when the next samples are due
  std::size_t capacity = 0;                                   // samples per rider
  std::size_t dropped = 0;                                    // samples past the capacity, not kept
  // Heart rate (bpm) and cadence (rpm) of riders whose devices give them,
  // taken into each sample as it is kept.
  ReadingFeeds heartRateFeeds{};
  ReadingFeeds cadenceFeeds{};
  // The route raced, whose points' places (when it has them) give each
  // sample's; null for none.
  const RouteTable* route = nullptr;
  // The watts of riders on power devices: their start sample holds what the device gives, not a start power.
  PowerFeeds powerFeeds{};
  // W, each rider's workout target and its trainer's, as the race last set them (kNoReading for none), taken into
  // each sample as it is kept.
  std::array<std::int16_t, kRiderSlots> targets{kNoReading, kNoReading, kNoReading, kNoReading};
  std::array<std::int16_t, kRiderSlots> trainerTargets{kNoReading, kNoReading, kNoReading, kNoReading};
};

// The only allocation: every rider's buffer, once before the first race.
void reserveTrace(TraceRecorder& recorder, std::size_t capacity = kTraceCapacity);

// Empties the buffers (keeping their room), clears the targets and takes every rider's sample at the start.
void startTrace(TraceRecorder& recorder, const RiderTable& riders, const RaceState& race);

// Once per pass, after the riders' steps: on the first pass at or past each
// whole simulated second a sample of every rider short of the end, and a
// rider's finish sample on the pass it reaches the end. Neither allocates.
void recordPass(TraceRecorder& recorder, const RiderTable& riders, const RaceState& race, double endDistance);

// When the race ends short of the finish (Esc, the window closed): a last
// sample of each rider still riding, where it stopped.
void endTrace(TraceRecorder& recorder, const RiderTable& riders, const RaceState& race);

// The sample a rider gives now: its own race time, its S, where it is.
TraceSample sampleOf(const Rider& rider);

}  // namespace korbalin
