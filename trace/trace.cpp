#include "trace/trace.h"

#include <cassert>
#include <cmath>

namespace korbalin {
namespace {

static_assert(kNoSensorReading == kNoReading, "a device's missing reading is a sample's");
static_assert(kNoPowerTarget == kNoReading, "a trainer riding the gradient has a sample's missing target");

void keep(TraceRecorder& recorder, int r, const Rider& rider, TraceSample sample) {
  std::vector<TraceSample>& samples = recorder.samples[static_cast<std::size_t>(r)];
  // Within the room reserved, push_back never allocates.
  if (samples.size() < recorder.capacity) {
    assert(samples.capacity() >= recorder.capacity);
    sample.heartRate = latestReading(recorder.heartRateFeeds, r);
    sample.cadence = latestReading(recorder.cadenceFeeds, r);
    sample.target = recorder.targets[static_cast<std::size_t>(r)];
    sample.trainerTarget = recorder.trainerTargets[static_cast<std::size_t>(r)];
    if (recorder.route != nullptr) {
      if (const std::optional<GeoPosition> at = positionAt(*recorder.route, rider.posX, rider.nextPoint)) {
        sample.latitude = at->latitude;
        sample.longitude = at->longitude;
      }
    }
    samples.push_back(sample);
  } else {
    ++recorder.dropped;
  }
}

}  // namespace

TraceSample sampleOf(const Rider& rider) {
  TraceSample sample;
  sample.time = rider.riderTime;
  sample.distance = rider.odometer;
  sample.altitude = rider.posY;
  sample.speed = std::sqrt(rider.velX * rider.velX + rider.velY * rider.velY);
  sample.power = rider.power;
  return sample;
}

void reserveTrace(TraceRecorder& recorder, std::size_t capacity) {
  recorder.capacity = capacity;
  for (std::vector<TraceSample>& samples : recorder.samples) samples.reserve(capacity);
}

void startTrace(TraceRecorder& recorder, const RiderTable& riders, const RaceState& race) {
  for (std::vector<TraceSample>& samples : recorder.samples) samples.clear();
  recorder.finished = {};
  recorder.dropped = 0;
  recorder.targets.fill(kNoReading);
  recorder.trainerTargets.fill(kNoReading);
  recorder.nextSecond = std::floor(race.elapsed) + 1;
  for (int r = 1; r <= kRiderCount; ++r) {
    const Rider& rider = riders[static_cast<std::size_t>(r)];
    TraceSample sample = sampleOf(rider);
    sample.time = race.elapsed;
    // Before its first step a rider on a device holds the start power it never rode at.
    if (const PowerFeed feed = recorder.powerFeeds[static_cast<std::size_t>(r)]) {
      sample.power = feed->load(std::memory_order_relaxed);
    }
    keep(recorder, r, rider, sample);
  }
}

void recordPass(TraceRecorder& recorder, const RiderTable& riders, const RaceState& race, double endDistance) {
  const bool due = race.elapsed >= recorder.nextSecond;
  if (due) recorder.nextSecond = std::floor(race.elapsed) + 1;
  for (int r = 1; r <= kRiderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    if (recorder.finished[slot]) continue;
    const Rider& rider = riders[slot];
    if (rider.posX >= endDistance) {
      // The counters stopped on the pass before: the finish is where they stand.
      recorder.finished[slot] = true;
      keep(recorder, r, rider, sampleOf(rider));
    } else if (due) {
      TraceSample sample = sampleOf(rider);
      sample.time = race.elapsed;
      keep(recorder, r, rider, sample);
    }
  }
}

void endTrace(TraceRecorder& recorder, const RiderTable& riders, const RaceState& race) {
  for (int r = 1; r <= kRiderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    if (recorder.finished[slot]) continue;
    const std::vector<TraceSample>& samples = recorder.samples[slot];
    TraceSample sample = sampleOf(riders[slot]);
    sample.time = race.elapsed;
    if (samples.empty() || samples.back().time < sample.time) keep(recorder, r, riders[slot], sample);
  }
}

}  // namespace korbalin
