// Feeds between the race and the riders' devices, which another thread serves: the power each device gives, the
// gradient of the segment under each rider, and each rider's heart rate and cadence.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "riding/riding.h"

namespace korbalin {

// A rider's power from a device: the latest watts, or null for a rider
// without one. Its writer holds it to the 16-bit range.
using PowerFeed = const std::atomic<std::int16_t>*;
using PowerFeeds = std::array<PowerFeed, kRiderSlots>;
inline constexpr PowerFeeds kNoPowerFeeds{};

// A rider's heart rate (bpm) or cadence (rpm) from its devices: the latest
// whole value, or kNoSensorReading while none comes; the feed is null for a
// rider without such a device. Its writer holds it to 0..32767.
inline constexpr std::int16_t kNoSensorReading = -1;
using ReadingFeed = const std::atomic<std::int16_t>*;
using ReadingFeeds = std::array<ReadingFeed, kRiderSlots>;

// Rider r's latest reading of the feeds, kNoSensorReading without one: no
// lock and no allocation, for the race loop and the trace.
inline std::int16_t latestReading(const ReadingFeeds& feeds, int r) {
  const ReadingFeed feed = feeds[static_cast<std::size_t>(r)];
  return feed ? feed->load(std::memory_order_relaxed) : kNoSensorReading;
}

// Where the race stores the gradient (%) of a rider's segment for its
// device; null for none.
using GradeFeed = std::atomic<double>*;
using GradeFeeds = std::array<GradeFeed, kRiderSlots>;

// The power (W) the race asks a rider's trainer to hold, kNoPowerTarget while
// it rides the route's gradient instead; null for a rider without a trainer.
// The race writes it, the device side sends it when it changes.
inline constexpr std::int16_t kNoPowerTarget = -1;
using TargetFeed = std::atomic<std::int16_t>*;
using TargetFeeds = std::array<TargetFeed, kRiderSlots>;

// The gradient (%) of a segment from its unit direction vector; a vertical
// segment gives an infinite gradient, which the trainer message holds to its range.
inline double segmentGradePercent(double dirSin, double dirCos) {
  return 100 * dirSin / dirCos;
}

}  // namespace korbalin
