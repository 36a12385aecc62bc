#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// What Garmin's FIT SDK reads from the file: "key value" per line.
std::map<std::string, std::string> decodeWithSdk(const std::vector<std::uint8_t>& bytes) {
  TempFolder folder;
  const std::string path = folder / "ride.fit";
  EXPECT_EQ(writeRideFile(path, bytes, false), "");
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
    EXPECT_EQ(fit["deviceInfoMesgs"], std::to_string(1 + rider.devices.size()));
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

    // One record per sample, at the race start plus its simulated second;
    // the finish, 0.37 s into the last whole second's, stands a second on.
    const std::size_t samples = rider.trace.size();
    ASSERT_EQ(fit["recordMesgs"], std::to_string(samples));
    for (std::size_t i = 1; i < samples; ++i) {
      const std::string key = "recordMesgs." + std::to_string(i) + ".timestamp";
      EXPECT_EQ(number(fit, key), number(fit, "recordMesgs." + std::to_string(i - 1) + ".timestamp") + 1) << i;
    }
    const double lastSecond = std::floor(rider.raceTime) + 1;
    EXPECT_EQ(number(fit, "recordMesgs." + std::to_string(samples - 1) + ".timestamp"), kStart + lastSecond);
    EXPECT_EQ(number(fit, "sessionMesgs.0.timestamp"), kStart + lastSecond);
    for (const std::size_t i : {std::size_t{0}, std::size_t{42}, std::size_t{90}, samples - 1}) {
      const TraceSample& s = rider.trace[i];
      const std::string key = "recordMesgs." + std::to_string(i) + ".";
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

// The offset of the first message of the global number in a file whose
// definitions each come right before their one data message, and the size
// of that message's data.
std::pair<std::size_t, std::size_t> firstMessage(const std::vector<std::uint8_t>& bytes, std::uint16_t global) {
  std::size_t at = bytes[0];
  while (at + 2 < bytes.size()) {
    EXPECT_EQ(bytes[at] & 0xF0, 0x40) << "a definition at " << at;
    const std::uint16_t number = static_cast<std::uint16_t>(bytes[at + 3] | bytes[at + 4] << 8);
    const std::size_t fields = bytes[at + 5];
    std::size_t size = 0;
    for (std::size_t f = 0; f < fields; ++f) size += bytes[at + 6 + 3 * f + 1];
    const std::size_t data = at + 6 + 3 * fields;
    if (number == global) return {at, size};
    at = data + 1 + size;
  }
  ADD_FAILURE() << "no message " << global;
  return {0, 0};
}

TEST(FitActivity, NamesTheProgramAndEachDeviceRidden) {
  const RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  const RiderRecord& rider = race.riders[1];  // on a trainer that named itself
  const std::vector<std::uint8_t> bytes = fitActivity(race, rider);
  auto fit = decodeWithSdk(bytes);
  EXPECT_EQ(fit["errors"], "0") << fit["error"];
  EXPECT_EQ(fit["fileIdMesgs.0.manufacturer"], "development");
  EXPECT_EQ(fit["fileIdMesgs.0.productName"], "KORBALIN");
  EXPECT_EQ(number(fit, "fileCreatorMesgs.0.softwareVersion"), creatorVersionNumber());
  ASSERT_EQ(fit["deviceInfoMesgs"], "2");
  EXPECT_EQ(fit["deviceInfoMesgs.0.deviceIndex"], "creator");
  EXPECT_EQ(fit["deviceInfoMesgs.0.productName"], "KORBALIN");
  EXPECT_EQ(fit["deviceInfoMesgs.0.sourceType"], "local");
  EXPECT_NEAR(number(fit, "deviceInfoMesgs.0.softwareVersion"), std::stod(creatorVersion()), 1e-9);
  EXPECT_EQ(number(fit, "deviceInfoMesgs.1.deviceIndex"), 1);
  EXPECT_EQ(fit["deviceInfoMesgs.1.sourceType"], "bluetoothLowEnergy");
  EXPECT_EQ(fit["deviceInfoMesgs.1.deviceType"], "2");  // a power meter among Bluetooth LE devices
  EXPECT_EQ(fit["deviceInfoMesgs.1.descriptor"], "AA:BB:CC:00:00:02");
  EXPECT_EQ(fit["deviceInfoMesgs.1.productName"], "KICKR CORE 5A1B");

  // Rider 1's strap gave no name: its address alone.
  fit = decodeWithSdk(fitActivity(race, race.riders[0]));
  ASSERT_EQ(fit["deviceInfoMesgs"], "2");
  EXPECT_EQ(fit["deviceInfoMesgs.1.deviceType"], "1");  // a heart-rate strap
  EXPECT_EQ(fit["deviceInfoMesgs.1.descriptor"], "AA:BB:CC:00:00:11");
  EXPECT_EQ(fit.count("deviceInfoMesgs.1.productName"), 0u);
  // A rider on no device: the program alone.
  EXPECT_EQ(decodeWithSdk(fitActivity(race, race.riders[2]))["deviceInfoMesgs"], "1");

  // By hand: the file creator is one uint16 field 0, the version; the file
  // id's last field is the product name, a zero-ended text of 9 bytes.
  const auto [creatorAt, creatorSize] = firstMessage(bytes, 49);
  const std::vector<std::uint8_t> creatorDefinition(bytes.begin() + static_cast<std::ptrdiff_t>(creatorAt),
                                                    bytes.begin() + static_cast<std::ptrdiff_t>(creatorAt) + 9);
  EXPECT_EQ(creatorDefinition, (std::vector<std::uint8_t>{0x41, 0, 0, 49, 0, 1, 0, 2, 0x84}));
  EXPECT_EQ(creatorSize, 2u);
  EXPECT_EQ(bytes[creatorAt + 10] | bytes[creatorAt + 11] << 8, creatorVersionNumber());
  const auto [idAt, idSize] = firstMessage(bytes, 0);
  const std::size_t fields = bytes[idAt + 5];
  const std::size_t last = idAt + 6 + 3 * (fields - 1);
  EXPECT_EQ(bytes[last], 8);         // product name
  EXPECT_EQ(bytes[last + 1], 9);     // "KORBALIN" and its zero
  EXPECT_EQ(bytes[last + 2], 0x07);  // a text
  const std::size_t text = idAt + 6 + 3 * fields + 1 + idSize - 9;
  EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(text),
                        bytes.begin() + static_cast<std::ptrdiff_t>(text) + 9),
            std::string("KORBALIN", 9));
}

TEST(FitActivity, ANameLongerThanAFieldIsCutBetweenLetters) {
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  RiderRecord& rider = race.riders[1];
  std::string name;
  while (name.size() < 300) name += "\xC5\x81";  // "Ł", two bytes each
  rider.devices[0].name = "x" + name;            // odd: byte 254 is the middle of a letter
  auto fit = decodeWithSdk(fitActivity(race, rider));
  EXPECT_EQ(fit["errors"], "0") << fit["error"];
  EXPECT_EQ(fit["deviceInfoMesgs.1.productName"], ("x" + name).substr(0, 253));
}

TEST(RecordSeconds, EachRecordHasASecondOfItsOwnAtOrAfterTheSecondItWasTakenIn) {
  const double nan = std::nan("");
  const struct {
    const char* what;
    std::vector<double> times;
    std::vector<std::int64_t> seconds;
  } cases[] = {
      {"whole seconds, each taken a step late", {0, 1.004, 2.01, 3.0}, {0, 1, 2, 3}},
      {"a finish 0.37 s into the last second's", {0, 1.01, 2.01, 2.37}, {0, 1, 2, 3}},
      {"a finish in a second of its own", {0, 1.01, 2.6}, {0, 1, 2}},
      {"steps of 0.7 s: a sample in each second", {0, 1.4, 2.1, 3.5, 4.2}, {0, 1, 2, 3, 4}},
      {"steps longer than a second", {0, 2.5, 5.0, 7.5}, {0, 2, 5, 7}},
      {"a finish at the time of the sample before", {0, 5, 5}, {0, 5, 6}},
      {"a second just short of the next", {0, 0.9999999}, {0, 1}},
      {"a time that is no number", {0, nan, 2}, {0, 1, 2}},
      {"no samples", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<TraceSample> trace;
    for (const double t : c.times) trace.push_back(TraceSample{.time = t});
    EXPECT_EQ(recordSeconds(trace), c.seconds) << c.what;
  }
}

TEST(RecordSeconds, TheRideEndsAtItsLastRecordOrAtTheSecondItsTimeReaches) {
  RiderRecord rider;
  rider.raceTime = 120.37;
  EXPECT_EQ(endSecond(rider, std::vector<std::int64_t>{0, 120, 121}), 121);
  EXPECT_EQ(endSecond(rider, std::vector<std::int64_t>{0, 120}), 121);  // stopped before its last sample was kept
  EXPECT_EQ(endSecond(rider, std::vector<std::int64_t>{}), 121);
  rider.raceTime = 120;
  EXPECT_EQ(endSecond(rider, std::vector<std::int64_t>{0, 120}), 120);
  rider.raceTime = 0;
  EXPECT_EQ(endSecond(rider, std::vector<std::int64_t>{0}), 0);
}

TEST(FitActivity, AMaximumIsNeverBelowItsAverageAndUnstatedWithoutSamples) {
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  RiderRecord& rider = race.riders[1];  // 130.5 s, 1203.8 m, 205.5 W on average
  rider.trace.clear();
  auto fit = decodeWithSdk(fitActivity(race, rider));
  EXPECT_EQ(fit["errors"], "0");
  for (const std::string message : {"sessionMesgs.0.", "lapMesgs.0."}) {
    EXPECT_EQ(fit.count(message + "maxSpeed"), 0u) << message;
    EXPECT_EQ(fit.count(message + "maxPower"), 0u) << message;
    EXPECT_NEAR(number(fit, message + "avgSpeed"), 1203.8 / 130.5, 0.0005) << message;
    EXPECT_EQ(number(fit, message + "avgPower"), 206) << message;
  }

  // Samples a second apart that missed the sprint between them.
  rider.trace = {TraceSample{.time = 0, .speed = 0, .power = 0}, TraceSample{.time = 1, .speed = 5, .power = 150}};
  fit = decodeWithSdk(fitActivity(race, rider));
  EXPECT_EQ(number(fit, "sessionMesgs.0.maxPower"), 206);
  EXPECT_NEAR(number(fit, "sessionMesgs.0.maxSpeed"), 1203.8 / 130.5, 0.0005);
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
