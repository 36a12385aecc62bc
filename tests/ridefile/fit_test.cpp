#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// The file read by hand, without any outside decoder: a little-endian number
// of `size` bytes at `at`.
std::uint64_t littleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes.at(at + i)} << (8 * i);
  return value;
}

// CRC-16 with the reflected polynomial 0x8005 (0xA001), a bit at a time, kept
// apart from the writer's nibble table. Run over bytes followed by their own
// CRC, low byte first, it leaves the remainder 0.
std::uint16_t crcBitwise(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  std::uint16_t crc = 0;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= bytes.at(i);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

struct FieldDefinition {
  std::uint8_t number;
  std::uint8_t size;  // bytes
  std::uint8_t baseType;
};

struct DataMessage {
  std::uint16_t global;
  std::vector<FieldDefinition> fields;
  std::size_t at;  // where its field values start
};

// Every data message of the records between the header and the file's CRC,
// walked by their headers; a header or definition the writer never makes
// (compressed timestamps, developer fields, big-endian values, an undefined
// local type) or a message running past the records is a failure.
std::vector<DataMessage> dataMessages(const std::vector<std::uint8_t>& bytes) {
  std::vector<DataMessage> messages;
  std::map<int, DataMessage> definitions;
  const std::size_t end = bytes.size() - 2;
  std::size_t at = bytes.at(0);
  while (at < end) {
    const std::uint8_t header = bytes[at++];
    EXPECT_EQ(header & 0xB0, 0) << "record header 0x" << std::hex << int{header} << " at " << std::dec << at - 1;
    if ((header & 0xB0) != 0) return messages;
    const int local = header & 0x0F;
    if (header & 0x40) {
      EXPECT_EQ(bytes.at(at + 1), 0) << "not little-endian at " << at;
      DataMessage& definition = definitions[local];
      definition.global = static_cast<std::uint16_t>(littleEndian(bytes, at + 2, 2));
      definition.fields.clear();
      const std::size_t count = bytes.at(at + 4);
      at += 5;
      for (std::size_t i = 0; i < count; ++i, at += 3) {
        definition.fields.push_back({bytes.at(at), bytes.at(at + 1), bytes.at(at + 2)});
      }
      continue;
    }
    const auto found = definitions.find(local);
    EXPECT_NE(found, definitions.end()) << "data of local type " << local << " before its definition";
    if (found == definitions.end()) return messages;
    DataMessage message = found->second;
    message.at = at;
    for (const FieldDefinition& field : message.fields) at += field.size;
    messages.push_back(message);
  }
  EXPECT_EQ(at, end) << "the last message runs into the file's CRC";
  return messages;
}

TEST(FitActivity, HeaderDataSizeAndBothCrcsFrameTheRecords) {
  const RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  for (const RiderRecord& rider : race.riders) {
    SCOPED_TRACE(rider.number);
    const std::vector<std::uint8_t> fit = fitActivity(race, rider);
    ASSERT_GT(fit.size(), 16u);
    // A 14-byte header: protocol 1.0, the profile version, the records'
    // size, ".FIT", the header's own CRC.
    EXPECT_EQ(fit[0], 14);
    EXPECT_EQ(fit[1], 0x10);
    EXPECT_GE(littleEndian(fit, 2, 2), 2000u);
    EXPECT_EQ(littleEndian(fit, 4, 4), fit.size() - 14 - 2);
    EXPECT_EQ(std::string(fit.begin() + 8, fit.begin() + 12), ".FIT");
    EXPECT_EQ(littleEndian(fit, 12, 2), crcBitwise(fit, 0, 12));
    // The header with its CRC, and the whole file with the file's CRC after
    // it, each leave the remainder 0; a CRC written high byte first does not.
    EXPECT_EQ(crcBitwise(fit, 0, 14), 0);
    EXPECT_EQ(crcBitwise(fit, 0, fit.size()), 0);
    EXPECT_EQ(littleEndian(fit, fit.size() - 2, 2), crcBitwise(fit, 0, fit.size() - 2));
    // The records end exactly where the header says, the file id first.
    const std::vector<DataMessage> messages = dataMessages(fit);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().global, 0);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const DataMessage& m) { return m.global == 20; }),
              static_cast<long>(rider.trace.size()));
  }
}

// One record message, its bytes read field by field and turned into the
// field's units with the profile's scale and offset.
TEST(FitActivity, ARecordsBytesHoldTheSampleInTheFieldsUnits) {
  const RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  struct Expected {
    const char* name;
    std::uint8_t number;
    std::uint8_t baseType;  // the profile's
    std::uint8_t size;      // bytes
    std::uint64_t raw;
    double scale;
    double offset;
    double value;  // in the field's unit
  };
  // Rider 1 at 42 s, the sprint: 0.1 + 10 * 42 m, 100 + 0.2 * 22 m up,
  // 15.25 m/s, 200 + 2 W, 120 + 42 % 30 bpm, 80 + 42 % 11 rpm; its time
  // 1700000000 + 42 s since 1970, less the 631065600 s up to the FIT epoch.
  const Expected expected[] = {
      {"timestamp (s since 1989-12-31)", 253, 0x86, 4, 1068934442, 1, 0, 1068934442},
      {"distance (m)", 5, 0x86, 4, 42010, 100, 0, 420.1},
      {"altitude (m)", 2, 0x84, 2, 3022, 5, 500, 104.4},
      {"speed (m/s)", 6, 0x84, 2, 15250, 1000, 0, 15.25},
      {"power (W)", 7, 0x84, 2, 202, 1, 0, 202},
      {"heart rate (bpm)", 3, 0x02, 1, 132, 1, 0, 132},
      {"cadence (rpm)", 4, 0x02, 1, 89, 1, 0, 89},
  };
  const std::vector<std::uint8_t> fit = fitActivity(race, race.riders[0]);
  std::vector<DataMessage> records;
  for (const DataMessage& m : dataMessages(fit)) {
    if (m.global == 20) records.push_back(m);
  }
  ASSERT_GT(records.size(), 42u);
  const DataMessage& record = records[42];
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    std::size_t at = record.at;
    const FieldDefinition* field = nullptr;
    for (const FieldDefinition& f : record.fields) {
      if (f.number == e.number) {
        field = &f;
        break;
      }
      at += f.size;
    }
    ASSERT_NE(field, nullptr) << "no field " << int{e.number};
    EXPECT_EQ(field->baseType, e.baseType);
    ASSERT_EQ(field->size, e.size);
    const std::uint64_t raw = littleEndian(fit, at, field->size);
    EXPECT_EQ(raw, e.raw);
    EXPECT_NEAR(static_cast<double>(raw) / e.scale - e.offset, e.value, 1e-9);
  }
  // Rider 2 has no heart rate or cadence: its records have no such fields.
  for (const DataMessage& m : dataMessages(fitActivity(race, race.riders[1]))) {
    if (m.global != 20) continue;
    for (const FieldDefinition& f : m.fields) EXPECT_TRUE(f.number != 3 && f.number != 4) << int{f.number};
  }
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
