#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "ridefile/ridefile.h"

namespace korbalin {
namespace {

// A day's trace of seconds, and a limit far past it that keeps the sums in range for any stored time.
constexpr double kLatestSecond = 1e12;
constexpr double kLapDistance = 1000;  // m, a lap per kilometre

// A figure carried into a lap's mark: within what came before and the ride's end.
double between(double value, double low, double high) {
  if (!std::isfinite(value)) return low;
  return std::clamp(value, low, std::max(low, high));
}

// The totals of the samples [first, end) between two marks of the ride.
RideTotals totalsBetween(const RiderRecord& rider, std::size_t first, std::size_t end, const LapMark& from,
                         const LapMark& to) {
  RideTotals totals;
  totals.elapsedTime = to.time - from.time;
  totals.timerTime = totals.elapsedTime;
  totals.distance = to.distance - from.distance;
  totals.work = to.work - from.work;
  totals.ascent = to.ascent - from.ascent;
  totals.descent = to.descent - from.descent;
  if (totals.timerTime > 0) {
    totals.averageSpeed = totals.distance / totals.timerTime;
    totals.averagePower = totals.work / totals.timerTime;
  }
  long long heartRateSum = 0, heartRates = 0, cadenceSum = 0, cadences = 0;
  for (std::size_t i = first; i < end; ++i) {
    const TraceSample& sample = rider.trace[i];
    totals.maxSpeed = std::max(totals.maxSpeed, sample.speed);
    totals.maxPower = std::max(totals.maxPower, static_cast<double>(sample.power));
    if (sample.heartRate != kNoReading) {
      heartRateSum += sample.heartRate;
      ++heartRates;
      totals.maxHeartRate = std::max<int>(totals.maxHeartRate, sample.heartRate);
    }
    if (sample.cadence != kNoReading) {
      cadenceSum += sample.cadence;
      ++cadences;
      totals.maxCadence = std::max<int>(totals.maxCadence, sample.cadence);
    }
  }
  if (first == end) {
    totals.maxSpeed = NAN;
    totals.maxPower = NAN;
  } else {
    // The samples are a second apart and may miss the peak between them.
    totals.maxSpeed = std::max(totals.maxSpeed, totals.averageSpeed);
    totals.maxPower = std::max(totals.maxPower, totals.averagePower);
  }
  if (heartRates > 0)
    totals.averageHeartRate = static_cast<int>(std::llround(double(heartRateSum) / double(heartRates)));
  if (cadences > 0) totals.averageCadence = static_cast<int>(std::llround(double(cadenceSum) / double(cadences)));
  return totals;
}

// The ride's figures at each sample, from its start: the time and path as
// sampled, the work as the power between samples adds it up (a sample holds
// no energy), the climbs and descents between samples; each within the
// ride's own totals and never going back.
std::vector<LapMark> sampleMarks(const RiderRecord& rider) {
  std::vector<LapMark> marks;
  marks.reserve(rider.trace.size());
  LapMark mark;
  for (std::size_t i = 0; i < rider.trace.size(); ++i) {
    const TraceSample& sample = rider.trace[i];
    LapMark next = mark;
    if (i > 0) {
      const TraceSample& before = rider.trace[i - 1];
      const double step = sample.time - before.time;
      const double work = 0.5 * (before.power + sample.power) * step;
      next.work = between(mark.work + work, mark.work, rider.energy);
      const double climb = sample.altitude - before.altitude;
      if (std::isfinite(climb)) (climb > 0 ? next.ascent : next.descent) += std::fabs(climb);
    }
    next.time = between(sample.time, mark.time, rider.raceTime);
    next.distance = between(sample.distance, mark.distance, rider.distance);
    marks.push_back(next);
    mark = next;
  }
  return marks;
}

}  // namespace

std::vector<std::int64_t> recordSeconds(std::span<const TraceSample> trace) {
  std::vector<std::int64_t> seconds;
  seconds.reserve(trace.size());
  for (const TraceSample& sample : trace) {
    const double taken = std::floor(sample.time);
    std::int64_t second = std::isfinite(taken) ? static_cast<std::int64_t>(std::clamp(taken, 0.0, kLatestSecond)) : 0;
    if (!seconds.empty()) second = std::max(second, seconds.back() + 1);
    seconds.push_back(second);
  }
  return seconds;
}

std::int64_t endSecond(const RiderRecord& rider, std::span<const std::int64_t> seconds) {
  const double reached = std::ceil(rider.raceTime);
  const std::int64_t end =
      std::isfinite(reached) && reached > 0 ? static_cast<std::int64_t>(std::min(reached, kLatestSecond)) : 0;
  return seconds.empty() ? end : std::max(end, seconds.back());
}

std::vector<RideLap> rideLaps(const RiderRecord& rider, LapSplit split, std::span<const WorkoutStepRecord> steps) {
  const std::vector<std::int64_t> seconds = recordSeconds(rider.trace);
  const std::vector<LapMark> marks = sampleMarks(rider);
  const std::size_t samples = rider.trace.size();

  // The ride's end: its own T, S and E; the climbs as its samples add them up.
  LapMark finish;
  finish.time = rider.raceTime;
  finish.distance = rider.distance;
  finish.work = rider.energy;
  if (!marks.empty()) {
    finish.ascent = marks.back().ascent;
    finish.descent = marks.back().descent;
  }

  std::vector<RideLap> laps;
  RideLap lap;
  auto close = [&](std::size_t end, const LapMark& to, std::int64_t second, bool atKilometre) {
    lap.endSample = end;
    lap.end = to;
    lap.endSecond = second;
    lap.atKilometre = atKilometre && steps.empty();
    lap.atStepEnd = atKilometre && !steps.empty();
    lap.totals = totalsBetween(rider, lap.firstSample, end, lap.start, to);
    laps.push_back(lap);
    lap = RideLap{};
    lap.firstSample = end;
    lap.start = to;
    lap.startSecond = second;
  };
  if (split == LapSplit::Kilometre && !steps.empty()) {
    std::size_t step = 0;
    const auto stepEnd = [&steps](std::size_t i) { return steps[i].startSeconds + steps[i].durationSeconds; };
    for (std::size_t i = 0; i + 1 < samples && step < steps.size(); ++i) {
      const double time = rider.trace[i].time;
      if (!(time >= stepEnd(step))) continue;
      lap.step = step;
      close(i + 1, marks[i], seconds[i], true);
      // A sample past several short steps' ends closes one lap for them.
      while (step < steps.size() && time >= stepEnd(step)) ++step;
    }
    lap.step = std::min(step, steps.size() - 1);
  } else if (split == LapSplit::Kilometre) {
    double nextMark = kLapDistance;
    // The last sample ends the last lap whatever it reached.
    for (std::size_t i = 0; i + 1 < samples; ++i) {
      const double distance = rider.trace[i].distance;
      if (!(distance >= nextMark)) continue;
      close(i + 1, marks[i], seconds[i], true);
      nextMark = (std::floor(distance / kLapDistance) + 1) * kLapDistance;
    }
  }
  close(samples, finish, endSecond(rider, seconds), false);
  return laps;
}

RideTotals rideTotals(const RiderRecord& rider) {
  return rideLaps(rider, LapSplit::Whole).front().totals;
}

bool ranInRealTime(const RaceRecord& race) {
  return race.pace == 1;
}

std::string paceWords(const RaceRecord& race) {
  if (!(race.pace > 0)) return "flat out";
  char text[64];
  std::snprintf(text, sizeof text, "at pace %g", race.pace);
  return text;
}

std::string rideName(const RaceRecord& race) {
  std::string name = std::string(kCreatorName) + ": " + race.routeName;
  if (!race.workoutName.empty()) name += ", trening " + race.workoutName;
  if (ranInRealTime(race)) return name;
  if (!(race.pace > 0)) return name + ", czas symulowany (bez tempa)";
  char pace[64];
  std::snprintf(pace, sizeof pace, "%g", race.pace);
  return name + ", czas symulowany (tempo " + pace + ")";
}

std::int32_t localUtcOffset(std::int64_t utc) {
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace korbalin
