#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "ridefile/ridefile.h"
#include "tests/history/race_fixture.h"

namespace korbalin {
namespace {

using testing::kShaA;
using testing::kStart;
using testing::makeRace;
using testing::TempFolder;

// What is missing to run Garmin's FIT SDK, which scripts/install-deps.sh puts
// beside its script from npm; empty when nothing is.
std::string sdkMissing() {
  const std::string modules =
      std::filesystem::path(KORBALIN_TEST_DATA_DIR "/../ridefile/sdk/node_modules").lexically_normal().string();
  if (!std::filesystem::is_regular_file(modules + "/@garmin/fitsdk/package.json")) {
    return "Garmin's FIT SDK is not installed in " + modules;
  }
  int status = -1;
  test::commandOutput("node --version 2>&1", &status);
  return status == 0 ? "" : "node, which runs Garmin's FIT SDK, is not installed";
}

// What Garmin's FIT SDK reads from the file: "key value" per line; nothing,
// with a failure that says how to install it, when the SDK is missing.
std::map<std::string, std::string> decodeWithSdk(const std::vector<std::uint8_t>& bytes) {
  static const std::string missing = sdkMissing();
  if (!missing.empty()) {
    ADD_FAILURE() << missing << ": run bash scripts/install-deps.sh";
    return {};
  }
  TempFolder folder;
  const std::string path = folder / "ride.fit";
  testing::writeBytes(path, std::string(bytes.begin(), bytes.end()));
  const std::string command = "node " KORBALIN_TEST_DATA_DIR "/../ridefile/sdk/decode_fit.mjs '" + path + "' 2>&1";
  int status = -1;
  const std::string text = test::commandOutput(command, &status);
  EXPECT_NE(status, -1);
  EXPECT_EQ(status, 0) << text;
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return fields;
}

double number(const std::map<std::string, std::string>& fields, const std::string& key) {
  const auto it = fields.find(key);
  if (it == fields.end()) {
    ADD_FAILURE() << key << " missing";
    return NAN;
  }
  return std::stod(it->second);
}

TEST(FitCrc, MatchesTheCrc16ItIsBuiltOn) {
  // CRC-16/ARC (polynomial 0x8005 reflected, start 0): 0xBB3D for "123456789".
  const std::string check = "123456789";
  EXPECT_EQ(fitCrc(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0xBB3D);
  // Continued in two parts it is the same.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(check.data());
  EXPECT_EQ(fitCrc(std::span(bytes + 4, 5), fitCrc(std::span(bytes, 4))), 0xBB3D);
}

TEST(FitActivity, GarminsSdkReadsTheRideWithItsTotalsToTheFieldsResolution) {
  const RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  for (const RiderRecord& rider : race.riders) {
    SCOPED_TRACE(rider.number);
    const std::vector<std::uint8_t> bytes = fitActivity(race, rider);
    auto fit = decodeWithSdk(bytes);
    ASSERT_EQ(fit["isFit"], "true");
    EXPECT_EQ(fit["integrity"], "true");
    EXPECT_EQ(fit["errors"], "0") << fit["error"];

    EXPECT_EQ(fit["fileIdMesgs.0.type"], "activity");
    EXPECT_EQ(number(fit, "fileIdMesgs.0.timeCreated"), kStart);
    EXPECT_EQ(fit["deviceInfoMesgs"], "1");
    EXPECT_EQ(fit["eventMesgs"], "2");
    EXPECT_EQ(fit["eventMesgs.0.event"], "timer");
    EXPECT_EQ(fit["eventMesgs.0.eventType"], "start");
    EXPECT_EQ(fit["eventMesgs.1.eventType"], "stopAll");
    EXPECT_EQ(fit["lapMesgs"], "1");
    EXPECT_EQ(fit["sessionMesgs"], "1");
    EXPECT_EQ(fit["activityMesgs"], "1");
    EXPECT_EQ(fit["activityMesgs.0.numSessions"], "1");

    // The session's totals: T, S, E of the race; E / T is the average power.
    EXPECT_EQ(fit["sessionMesgs.0.sport"], "cycling");
    EXPECT_EQ(fit["sessionMesgs.0.subSport"], "virtualActivity");
    EXPECT_EQ(number(fit, "sessionMesgs.0.startTime"), kStart);
    EXPECT_NEAR(number(fit, "sessionMesgs.0.totalTimerTime"), rider.raceTime, 0.0005);
    EXPECT_NEAR(number(fit, "sessionMesgs.0.totalElapsedTime"), rider.raceTime, 0.0005);
    EXPECT_NEAR(number(fit, "sessionMesgs.0.totalDistance"), rider.distance, 0.005);
    EXPECT_NEAR(number(fit, "sessionMesgs.0.avgPower"), rider.energy / rider.raceTime, 0.5);
    EXPECT_NEAR(number(fit, "sessionMesgs.0.totalWork"), rider.energy, 0.5);
    EXPECT_NEAR(number(fit, "sessionMesgs.0.avgSpeed"), rider.distance / rider.raceTime, 0.0005);
    // From the trace: the sprint at 42 s, the best second's power, the hill.
    EXPECT_NEAR(number(fit, "sessionMesgs.0.maxSpeed"), 15.25, 0.0005);
    EXPECT_EQ(number(fit, "sessionMesgs.0.maxPower"), 209);
    EXPECT_EQ(number(fit, "sessionMesgs.0.totalAscent"), 10);
    EXPECT_EQ(number(fit, "sessionMesgs.0.totalDescent"), 15);
    EXPECT_EQ(fit["lapMesgs.0.totalWork"], fit["sessionMesgs.0.totalWork"]);
    EXPECT_EQ(fit["lapMesgs.0.totalDistance"], fit["sessionMesgs.0.totalDistance"]);

    // One record per sample, at the race start plus its simulated second.
    const std::size_t samples = rider.trace.size();
    ASSERT_EQ(fit["recordMesgs"], std::to_string(samples));
    for (const std::size_t i : {std::size_t{0}, std::size_t{42}, std::size_t{90}, samples - 1}) {
      const TraceSample& s = rider.trace[i];
      const std::string key = "recordMesgs." + std::to_string(i) + ".";
      EXPECT_EQ(number(fit, key + "timestamp"), kStart + std::round(s.time)) << i;
      EXPECT_NEAR(number(fit, key + "distance"), s.distance, 0.005) << i;
      EXPECT_NEAR(number(fit, key + "altitude"), s.altitude, 0.1) << i;
      EXPECT_NEAR(number(fit, key + "speed"), s.speed, 0.0005) << i;
      EXPECT_EQ(number(fit, key + "power"), s.power) << i;
      // Heart rate and cadence where the rider had them, never made up.
      if (s.heartRate != kNoReading) {
        EXPECT_EQ(number(fit, key + "heartRate"), s.heartRate) << i;
      } else {
        EXPECT_EQ(fit.count(key + "heartRate"), 0u) << i;
      }
      if (s.cadence != kNoReading) {
        EXPECT_EQ(number(fit, key + "cadence"), s.cadence) << i;
      } else {
        EXPECT_EQ(fit.count(key + "cadence"), 0u) << i;
      }
    }
    const bool readings = rider.number == 1;
    EXPECT_EQ(fit.count("sessionMesgs.0.avgHeartRate"), readings ? 1u : 0u);
    if (readings) {
      EXPECT_EQ(number(fit, "sessionMesgs.0.maxHeartRate"), 149);
      EXPECT_EQ(number(fit, "sessionMesgs.0.maxCadence"), 90);
    }
  }
}

TEST(FitActivity, FiguresOutsideTheirFieldsAreLeftUnknown) {
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  RiderRecord& rider = race.riders[1];
  rider.trace.resize(3);
  rider.trace[1].altitude = -600;  // below the field's -500 m
  rider.trace[2].speed = 70;       // beyond its 65.535 m/s
  auto fit = decodeWithSdk(fitActivity(race, rider));
  EXPECT_EQ(fit["errors"], "0");
  EXPECT_EQ(fit["integrity"], "true");
  EXPECT_EQ(fit.count("recordMesgs.1.altitude"), 0u);
  EXPECT_EQ(fit.count("recordMesgs.2.speed"), 0u);
  EXPECT_NEAR(number(fit, "recordMesgs.2.altitude"), 100, 0.1);
}

}  // namespace
}  // namespace korbalin
