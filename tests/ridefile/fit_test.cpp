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

using test::kShaA;
using test::kStart;
using test::makeRace;
using test::TempDir;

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
  TempDir folder;
  const std::string path = folder / "ride.fit";
  test::writeBytes(path, std::string(bytes.begin(), bytes.end()));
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
    const std::vector<std::uint8_t> bytes = fitActivity(race, rider, {LapSplit::Whole, 0});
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
      // The place in semicircles, 2^31 to 180 degrees: under a centimetre.
      if (!std::isnan(s.latitude)) {
        EXPECT_NEAR(number(fit, key + "positionLat") * 180 / 2147483648.0, s.latitude, 1e-7) << i;
        EXPECT_NEAR(number(fit, key + "positionLong") * 180 / 2147483648.0, s.longitude, 1e-7) << i;
      } else {
        EXPECT_EQ(fit.count(key + "positionLat"), 0u) << i;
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
            std::string("KORBALIN\0", 9));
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

// The record's place as FIT keeps it: fields 0 and 1, sint32 semicircles
// (2^31 to 180 degrees), read by hand and by the SDK; a sample without a
// place has the invalid 0x7FFFFFFF, and a ride without places no such fields.
TEST(FitActivity, EachRecordsPlaceInSemicircles) {
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  RiderRecord rider = race.riders[2];  // on no device: one definition, one message before the records
  rider.trace.resize(5);
  const struct {
    double latitude, longitude;
    std::uint32_t lat, lon;
  } cases[] = {
      {45.0, 22.5, 0x20000000, 0x10000000},
      {-90.0, -180.0, 0xC0000000, 0x80000000},
      {0.0, 180.0, 0, 0x80000000},         // the same meridian as -180
      {-0.00000004, 90.0, 0, 0x40000000},  // under half a semicircle south: on the equator
      {kNoPosition, kNoPosition, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    rider.trace[i].latitude = cases[i].latitude;
    rider.trace[i].longitude = cases[i].longitude;
  }
  const std::vector<std::uint8_t> bytes = fitActivity(race, rider);
  const auto [at, size] = firstMessage(bytes, 20);
  const std::size_t fields = bytes[at + 5];
  std::size_t latAt = 0, lonAt = 0;
  for (std::size_t f = 0, offset = 0; f < fields; ++f) {
    const std::uint8_t* field = &bytes[at + 6 + 3 * f];
    if (field[0] == 0 || field[0] == 1) {
      EXPECT_EQ(field[1], 4);
      EXPECT_EQ(field[2], 0x85);  // sint32
      (field[0] == 0 ? latAt : lonAt) = offset;
    }
    offset += field[1];
  }
  ASSERT_NE(latAt, lonAt);
  const auto word = [&](std::size_t from) {
    return static_cast<std::uint32_t>(bytes[from] | bytes[from + 1] << 8 | bytes[from + 2] << 16 |
                                      static_cast<std::uint32_t>(bytes[from + 3]) << 24);
  };
  const auto fit = decodeWithSdk(bytes);
  EXPECT_EQ(fit.at("errors"), "0");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::size_t data = at + 6 + 3 * fields + i * (1 + size) + 1;
    EXPECT_EQ(word(data + latAt), cases[i].lat) << i;
    EXPECT_EQ(word(data + lonAt), cases[i].lon) << i;
    const std::string key = "recordMesgs." + std::to_string(i) + ".";
    if (cases[i].lat != 0x7FFFFFFF) {
      EXPECT_EQ(number(fit, key + "positionLat"), static_cast<std::int32_t>(cases[i].lat)) << i;
      EXPECT_EQ(number(fit, key + "positionLong"), static_cast<std::int32_t>(cases[i].lon)) << i;
    } else {
      EXPECT_EQ(fit.count(key + "positionLat"), 0u) << i;
    }
  }

  // Without a place in any sample the records have no such fields.
  const std::vector<std::uint8_t> plain = fitActivity(race, race.riders[2]);
  const auto [plainAt, plainSize] = firstMessage(plain, 20);
  for (std::size_t f = 0; f < plain[plainAt + 5]; ++f) EXPECT_GT(plain[plainAt + 6 + 3 * f], 1) << f;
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

std::int64_t units(const std::map<std::string, std::string>& fit, const std::string& key, double scale) {
  return std::llround(number(fit, key) * scale);
}

// A lap a kilometre, each with its totals, and the laps' totals add up to
// the session's to the last unit the fields hold.
TEST(FitActivity, LapsPerKilometreAddUpToTheSession) {
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  // Rider 1: 120.37 s, 1203.8 m, 10 m a second from 0.1 m; rider 2 a longer ride, 3.6 km.
  RiderRecord& longer = race.riders[1];
  longer.trace = test::makeTrace(360, false);
  longer.raceTime = 360.37;
  longer.distance = longer.trace.back().distance;
  longer.energy = 205.5 * longer.raceTime;
  const struct {
    const RiderRecord& rider;
    std::vector<std::size_t> lapEnds;  // the sample each lap ends with
  } cases[] = {{race.riders[0], {100, 121}}, {longer, {100, 200, 300, 361}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rider.number);
    auto fit = decodeWithSdk(fitActivity(race, c.rider, {LapSplit::Kilometre, 0}));
    EXPECT_EQ(fit["errors"], "0") << fit["error"];
    const std::size_t laps = c.lapEnds.size();
    ASSERT_EQ(fit["lapMesgs"], std::to_string(laps));
    EXPECT_EQ(number(fit, "sessionMesgs.0.numLaps"), laps);
    std::int64_t time = 0, distance = 0, work = 0, calories = 0, ascent = 0, descent = 0;
    for (std::size_t i = 0; i < laps; ++i) {
      const std::string lap = "lapMesgs." + std::to_string(i) + ".";
      EXPECT_EQ(fit[lap + "lapTrigger"], i + 1 < laps ? "distance" : "sessionEnd") << i;
      EXPECT_EQ(number(fit, lap + "messageIndex"), i);
      const TraceSample& end = c.rider.trace[c.lapEnds[i]];
      if (i + 1 < laps) {
        // Ended by the first sample at or past its kilometre, at that sample's second.
        EXPECT_NEAR(number(fit, lap + "totalDistance"),
                    end.distance - (i == 0 ? 0 : c.rider.trace[c.lapEnds[i - 1]].distance), 0.005);
        EXPECT_EQ(number(fit, lap + "timestamp"), kStart + end.time);
        EXPECT_EQ(number(fit, lap + "totalElapsedTime"), 100);
        EXPECT_NEAR(number(fit, lap + "avgSpeed"), number(fit, lap + "totalDistance") / 100, 0.0005);
      }
      if (i > 0) {
        EXPECT_EQ(fit[lap + "startTime"], fit["lapMesgs." + std::to_string(i - 1) + ".timestamp"]);
      }
      time += units(fit, lap + "totalTimerTime", 1000);
      distance += units(fit, lap + "totalDistance", 100);
      work += units(fit, lap + "totalWork", 1);
      calories += units(fit, lap + "totalCalories", 1);
      ascent += units(fit, lap + "totalAscent", 1);
      descent += units(fit, lap + "totalDescent", 1);
    }
    EXPECT_EQ(fit["lapMesgs.0.startTime"], fit["sessionMesgs.0.startTime"]);
    EXPECT_EQ(fit["lapMesgs." + std::to_string(laps - 1) + ".timestamp"], fit["sessionMesgs.0.timestamp"]);
    EXPECT_EQ(time, units(fit, "sessionMesgs.0.totalTimerTime", 1000));
    EXPECT_EQ(time, std::llround(c.rider.raceTime * 1000));
    EXPECT_EQ(distance, units(fit, "sessionMesgs.0.totalDistance", 100));
    EXPECT_EQ(work, units(fit, "sessionMesgs.0.totalWork", 1));
    EXPECT_EQ(work, std::llround(c.rider.energy));
    EXPECT_EQ(calories, units(fit, "sessionMesgs.0.totalCalories", 1));
    EXPECT_EQ(ascent, units(fit, "sessionMesgs.0.totalAscent", 1));
    EXPECT_EQ(descent, units(fit, "sessionMesgs.0.totalDescent", 1));
  }
  // The first kilometre's figures: 100 s from the start; the power 200 W
  // plus the second's ones digit, 204.5 W on average between samples.
  auto fit = decodeWithSdk(fitActivity(race, race.riders[0], {LapSplit::Kilometre, 0}));
  EXPECT_EQ(number(fit, "lapMesgs.0.totalWork"), 20450);
  EXPECT_EQ(number(fit, "lapMesgs.0.avgPower"), 205);
  EXPECT_EQ(number(fit, "lapMesgs.0.maxPower"), 209);
  EXPECT_NEAR(number(fit, "lapMesgs.0.maxSpeed"), 15.25, 0.0005);  // the sprint at 42 s
  EXPECT_NEAR(number(fit, "lapMesgs.1.maxSpeed"), 10, 0.0005);
  EXPECT_EQ(number(fit, "lapMesgs.0.maxHeartRate"), 149);
  EXPECT_EQ(number(fit, "lapMesgs.0.totalAscent"), 10);  // the climb from 20 s to 70 s
  EXPECT_EQ(number(fit, "lapMesgs.0.totalDescent"), 15);
  EXPECT_EQ(number(fit, "lapMesgs.1.totalDescent"), 0);
}

// The rider's mass for the power per kilogram, and the ride's end in the
// machine's local time beside its UTC.
// A ride on simulated time is filed as another activity than a ride, and
// its name says what it was; a ride in real time is a virtual ride.
TEST(FitActivity, ARideOnSimulatedTimeSaysSo) {
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  const struct {
    double pace;
    const char* sport;
    const char* subSport;
    const char* name;
  } cases[] = {
      {1, "cycling", "virtualActivity", "KORBALIN: TRASA4.CSV"},
      {10, "generic", "generic", "KORBALIN: TRASA4.CSV, czas symulowany (tempo 10)"},
      {0.25, "generic", "generic", "KORBALIN: TRASA4.CSV, czas symulowany (tempo 0.25)"},
      {0, "generic", "generic", "KORBALIN: TRASA4.CSV, czas symulowany (bez tempa)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pace);
    race.pace = c.pace;
    auto fit = decodeWithSdk(fitActivity(race, race.riders[0]));
    EXPECT_EQ(fit["errors"], "0") << fit["error"];
    for (const std::string message : {"sessionMesgs.0.", "lapMesgs.0.", "lapMesgs.1.", "sportMesgs.0."}) {
      EXPECT_EQ(fit[message + "sport"], c.sport) << message;
      EXPECT_EQ(fit[message + "subSport"], c.subSport) << message;
    }
    EXPECT_EQ(fit["sportMesgs.0.name"], c.name);
    EXPECT_EQ(fit["sessionMesgs.0.sportProfileName"], c.name);
  }
}

TEST(FitActivity, StatesTheRidersMassAndTheLocalTime) {
  const RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  const std::vector<std::uint8_t> bytes = fitActivity(race, race.riders[1], {LapSplit::Whole, 3600});
  auto fit = decodeWithSdk(bytes);
  ASSERT_EQ(fit["userProfileMesgs"], "1");
  EXPECT_EQ(number(fit, "userProfileMesgs.0.weight"), 90);  // rider 2: 90 kg
  const double end = number(fit, "activityMesgs.0.timestamp");
  EXPECT_EQ(end, kStart + 131);
  // The local time is a count of seconds like a timestamp's, in the zone's clock.
  EXPECT_EQ(number(fit, "activityMesgs.0.localTimestamp"), end - kFitEpochUnix + 3600);

  // By hand: the weight is a uint16 in tenths of a kilogram, field 4.
  const auto [at, size] = firstMessage(bytes, 3);
  EXPECT_EQ(size, 4u);
  const std::size_t fields = bytes[at + 5];
  const std::size_t data = at + 6 + 3 * fields + 1;
  for (std::size_t f = 0, offset = 0; f < fields; offset += bytes[at + 6 + 3 * f + 1], ++f) {
    if (bytes[at + 6 + 3 * f] != 4) continue;
    EXPECT_EQ(bytes[at + 6 + 3 * f + 2], 0x84);
    EXPECT_EQ(bytes[data + offset] | bytes[data + offset + 1] << 8, 900);
  }
}

TEST(LocalUtcOffset, IsTheZonesOffsetAtThatMoment) {
  const char* before = std::getenv("TZ");
  const std::string saved = before != nullptr ? before : "";
  setenv("TZ", "Europe/Warsaw", 1);
  tzset();
  EXPECT_EQ(localUtcOffset(kStart), 3600);      // November: winter time
  EXPECT_EQ(localUtcOffset(1689000000), 7200);  // July: summer time
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(localUtcOffset(kStart), 0);
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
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

namespace korbalin {
namespace {

// A ride of a three-step workout (40 s at 150 W, 20 s free, 60,5 s at 262,5 W) over rider 1's 120,37 s.
RaceRecord workoutRace() {
  RaceRecord race = test::makeRace(test::kStart, "TRASA4.CSV", test::kShaA);
  race.pace = 1;
  race.workoutName = "Interwaly 3x";
  race.workoutSteps = {{0, 40, false}, {40, 20, true}, {60, 60.5, false}};
  race.riders[0].steps = {{150, 148.5, 40, 40, 31.25}, {0, 180, 20, 0, 0}, {262.5, 240, 60.37, 60.37, 30}};
  return race;
}

// The nth data message of the global number.
DataMessage nthMessage(const std::vector<std::uint8_t>& bytes, std::uint16_t global, std::size_t nth) {
  std::size_t seen = 0;
  for (const DataMessage& m : dataMessages(bytes)) {
    if (m.global == global && seen++ == nth) return m;
  }
  ADD_FAILURE() << "no message " << global << " #" << nth;
  return {global, {}, 0};
}

// A field's value in a data message, read by hand: little-endian, of the field's size as its definition gives it.
std::uint64_t fieldValue(const std::vector<std::uint8_t>& bytes, const DataMessage& message, std::uint8_t number) {
  std::size_t offset = message.at;
  for (const FieldDefinition& field : message.fields) {
    if (field.number == number) return littleEndian(bytes, offset, field.size);
    offset += field.size;
  }
  ADD_FAILURE() << "no field " << int(number) << " in the message at " << message.at;
  return 0;
}

TEST(FitActivity, AWorkoutsRideHasALapAStepNamingItsStepWithTheWorkoutsTargets) {
  const RaceRecord race = workoutRace();
  const RiderRecord& rider = race.riders[0];
  const std::vector<std::uint8_t> bytes = fitActivity(race, rider);
  auto fit = decodeWithSdk(bytes);
  EXPECT_EQ(fit["errors"], "0") << fit["error"];
  EXPECT_EQ(fit["integrity"], "true");
  // The laps end at the steps' ends, 40 s and 60 s, and the last with the ride; each names its step.
  ASSERT_EQ(fit["lapMesgs"], "3");
  const char* triggers[] = {"time", "time", "sessionEnd"};
  const double lengths[] = {40, 20, 60.37};
  std::int64_t time = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string lap = "lapMesgs." + std::to_string(i) + ".";
    EXPECT_EQ(fit[lap + "lapTrigger"], triggers[i]) << i;
    EXPECT_EQ(number(fit, lap + "wktStepIndex"), i);
    EXPECT_NEAR(number(fit, lap + "totalTimerTime"), lengths[i], 0.0005) << i;
    time += units(fit, lap + "totalTimerTime", 1000);
  }
  EXPECT_EQ(time, std::llround(rider.raceTime * 1000));
  EXPECT_EQ(number(fit, "lapMesgs.1.timestamp"), test::kStart + 60);
  // The workout: its name, its steps' times and this rider's targets, in watts (a free ride has none).
  EXPECT_EQ(fit["workoutMesgs.0.wktName"], "Interwaly 3x");
  EXPECT_EQ(number(fit, "workoutMesgs.0.numValidSteps"), 3);
  ASSERT_EQ(fit["workoutStepMesgs"], "3");
  EXPECT_EQ(fit["workoutStepMesgs.0.targetType"], "power");
  EXPECT_EQ(fit["workoutStepMesgs.1.targetType"], "open");
  EXPECT_EQ(fit["workoutStepMesgs.2.targetType"], "power");
  EXPECT_EQ(number(fit, "workoutStepMesgs.2.messageIndex"), 2);
  EXPECT_NE(fit["sportMesgs.0.name"].find("trening Interwaly 3x"), std::string::npos) << fit["sportMesgs.0.name"];

  // By hand: each lap's field 71 (wkt_step_index, uint16) is its step, its trigger (field 24) time (1) but the
  // last's, session end (7); the steps' durations (field 2) are in ms, their custom power low and high (fields 5,
  // 6) watts + 1000, none for the free ride, whose target type (field 3) is open (2).
  const std::uint64_t lapTriggers[] = {1, 1, 7};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const DataMessage lap = nthMessage(bytes, 19, i);
    EXPECT_EQ(fieldValue(bytes, lap, 71), i);
    EXPECT_EQ(fieldValue(bytes, lap, 24), lapTriggers[i]);
    EXPECT_EQ(fieldValue(bytes, lap, 254), i);
  }
  const std::uint64_t durations[] = {40000, 20000, 60500};
  const std::uint64_t types[] = {4, 2, 4};
  const std::uint64_t powers[] = {1150, 0, 1263};  // 262,5 W rounds to 263
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const DataMessage step = nthMessage(bytes, 27, i);
    EXPECT_EQ(fieldValue(bytes, step, 254), i);
    EXPECT_EQ(fieldValue(bytes, step, 1), 0u);  // by time
    EXPECT_EQ(fieldValue(bytes, step, 2), durations[i]);
    EXPECT_EQ(fieldValue(bytes, step, 3), types[i]);
    EXPECT_EQ(fieldValue(bytes, step, 5), powers[i]);
    EXPECT_EQ(fieldValue(bytes, step, 6), powers[i]);
  }
  const DataMessage workout = nthMessage(bytes, 26, 0);
  EXPECT_EQ(fieldValue(bytes, workout, 4), 2u);  // cycling
  EXPECT_EQ(fieldValue(bytes, workout, 6), 3u);
  const std::string name(bytes.begin() + static_cast<std::ptrdiff_t>(workout.at + 1 + 2),
                         bytes.begin() + static_cast<std::ptrdiff_t>(workout.at + 1 + 2 + 13));
  // The name and its terminating NUL, as the field holds it.
  EXPECT_EQ(name, std::string("Interwaly 3x\0", 13));

  // --laps none: one lap, naming no step; a race without a workout has no workout message.
  fit = decodeWithSdk(fitActivity(race, rider, {LapSplit::Whole, 0}));
  EXPECT_EQ(fit["lapMesgs"], "1");
  EXPECT_EQ(fit.count("lapMesgs.0.wktStepIndex"), 0u);
  fit = decodeWithSdk(fitActivity(test::makeRace(test::kStart, "TRASA4.CSV", test::kShaA), rider));
  EXPECT_EQ(fit.count("workoutMesgs"), 0u);
  EXPECT_EQ(fit.count("lapMesgs.0.wktStepIndex"), 0u);
}

}  // namespace
}  // namespace korbalin
