// Test races for the history, the ride files and the results tool: known figures and traces.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "history/history.h"
#include "tests/temp_dir.h"

namespace korbalin::test {

inline constexpr std::int64_t kStart = 1700000000;  // 2023-11-14 22:13:20 UTC

// A trace of whole seconds 0..seconds and a last sample 0.37 s later: 10 m/s
// on the flat, then 50 s climbing 0.2 m/s, then 30 s down 0.5 m/s (so 10 m up
// and 15 m down in all), power 200 W plus the second's ones digit.
inline std::vector<TraceSample> makeTrace(int seconds, bool withReadings) {
  std::vector<TraceSample> trace;
  for (int t = 0; t <= seconds; ++t) {
    TraceSample s;
    s.time = t;
    s.distance = 0.1 + 10.0 * t;
    s.altitude = 100.0;
    if (t > 20) s.altitude += 0.2 * std::min(t - 20, 50);
    if (t > 70) s.altitude -= 0.5 * std::min(t - 70, 30);
    s.speed = 10.0 + (t == 42 ? 5.25 : 0.0);
    s.power = static_cast<std::int16_t>(200 + t % 10);
    if (withReadings) {
      s.heartRate = static_cast<std::int16_t>(t < 5 ? kNoReading : 120 + t % 30);
      s.cadence = static_cast<std::int16_t>(80 + t % 11);
      // Where the rider was: northwards from Warsaw, about 10 m a second.
      s.latitude = 52.2297 + 0.00009 * t;
      s.longitude = 21.0122;
    }
    trace.push_back(s);
  }
  TraceSample last = trace.back();
  last.time += 0.37;
  last.distance += 3.7;
  trace.push_back(last);
  return trace;
}

inline RiderRecord makeRider(int number, RiderKind kind, double raceTime, bool finished, int place) {
  RiderRecord r;
  r.number = number;
  r.mass = 70.0 + 10.0 * number;
  r.kind = kind;
  if (kind == RiderKind::Device) {
    r.deviceAddress = "AA:BB:CC:00:00:0" + std::to_string(number);
    r.devices.push_back({DeviceRole::Power, r.deviceAddress, "KICKR CORE 5A1B"});
  }
  // Rider 1 wears a strap that gave no name.
  if (number == 1) r.devices.push_back({DeviceRole::HeartRate, "AA:BB:CC:00:00:11", ""});
  r.raceTime = raceTime;
  r.distance = finished ? 1203.8 : 1100.25;
  r.energy = 205.5 * raceTime;
  r.averageSpeed = r.distance / raceTime * 3.6;
  r.finished = finished;
  r.place = place;
  r.trace = makeTrace(static_cast<int>(raceTime), number == 1);
  return r;
}

inline RaceRecord makeRace(std::int64_t start, const std::string& route, const std::string& sha) {
  RaceRecord race;
  race.startUtc = start;
  race.end = RaceEnd::Finish;
  race.routeName = route;
  race.routeSha256 = sha;
  race.routeLength = 1200;
  race.timeStep = 0.01;
  race.pace = 1;  // real time
  race.riders.push_back(makeRider(1, RiderKind::Joystick, 120.37, true, 1));
  race.riders.push_back(makeRider(2, RiderKind::Device, 130.5, true, 2));
  race.riders.push_back(makeRider(3, RiderKind::ConstantPower, 130.5, false, 3));
  return race;
}

inline const std::string kShaA(64, 'a');
inline const std::string kShaB(64, 'b');

}  // namespace korbalin::test
