#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "ridefile/ridefile.h"

namespace korbalin {
namespace {

constexpr std::uint8_t kHeaderSize = 14;
constexpr std::uint8_t kProtocolVersion = 0x10;  // 1.0: no developer fields
constexpr std::uint16_t kProfileVersion = 2140;  // 21.40, which holds every field written
// A program with no manufacturer's number of its own names itself in the
// product name beside the development manufacturer.
constexpr std::uint16_t kManufacturerDevelopment = 255;
constexpr std::uint16_t kProduct = 1;
constexpr std::uint32_t kSerialNumber = 1;
// The longest text a field holds: its size is a byte, with the closing zero.
constexpr std::size_t kLongestText = 254;

// Global message numbers.
constexpr std::uint16_t kFileIdMesg = 0;
constexpr std::uint16_t kSportMesg = 12;
constexpr std::uint16_t kUserProfileMesg = 3;
constexpr std::uint16_t kSessionMesg = 18;
constexpr std::uint16_t kLapMesg = 19;
constexpr std::uint16_t kRecordMesg = 20;
constexpr std::uint16_t kEventMesg = 21;
constexpr std::uint16_t kDeviceInfoMesg = 23;
constexpr std::uint16_t kActivityMesg = 34;
constexpr std::uint16_t kFileCreatorMesg = 49;
constexpr std::uint16_t kWorkoutMesg = 26;
constexpr std::uint16_t kWorkoutStepMesg = 27;

// Base types: the number says the size and how an invalid value looks.
constexpr std::uint8_t kEnum = 0x00;
constexpr std::uint8_t kUint8 = 0x02;
constexpr std::uint8_t kString = 0x07;
constexpr std::uint8_t kUint16 = 0x84;
constexpr std::uint8_t kSint32 = 0x85;
constexpr std::uint8_t kUint32 = 0x86;
constexpr std::uint8_t kUint32z = 0x8C;

// Enum values of the profile.
constexpr std::uint64_t kFileActivity = 4;
constexpr std::uint64_t kEventTimer = 0;
constexpr std::uint64_t kEventSession = 8;
constexpr std::uint64_t kEventLap = 9;
constexpr std::uint64_t kEventActivity = 26;
constexpr std::uint64_t kEventTypeStart = 0;
constexpr std::uint64_t kEventTypeStop = 1;
constexpr std::uint64_t kEventTypeStopAll = 4;
constexpr std::uint64_t kLapTriggerTime = 1;
constexpr std::uint64_t kLapTriggerDistance = 2;
constexpr std::uint64_t kLapTriggerSessionEnd = 7;
constexpr std::uint64_t kSessionTriggerActivityEnd = 0;
constexpr std::uint64_t kActivityManual = 0;
constexpr std::uint64_t kSportGeneric = 0;
constexpr std::uint64_t kSportCycling = 2;
constexpr std::uint64_t kSubSportGeneric = 0;
constexpr std::uint64_t kSubSportVirtualActivity = 58;
constexpr std::uint64_t kDeviceIndexCreator = 0;
// A workout step lasts a time and holds a power (custom: watts + 1000) or none (open).
constexpr std::uint64_t kStepDurationTime = 0;
constexpr std::uint64_t kStepTargetOpen = 2;
constexpr std::uint64_t kStepTargetPower = 4;
constexpr std::uint64_t kCustomPowerWatts = 1000;
constexpr std::uint64_t kIntensityActive = 0;
constexpr std::uint64_t kSourceBluetoothLowEnergy = 3;
constexpr std::uint64_t kSourceLocal = 5;
// A device's kind among Bluetooth LE devices (the device type of such a source).
constexpr std::uint64_t kBleHeartRate = 1;
constexpr std::uint64_t kBleBikePower = 2;
constexpr std::uint64_t kBleBikeCadence = 5;

// Field numbers shared by several messages.
constexpr std::uint8_t kTimestampField = 253;
constexpr std::uint8_t kMessageIndexField = 254;

// Scales and offsets of the fields written.
constexpr double kTimeScale = 1000;     // ms
constexpr double kDistanceScale = 100;  // cm
constexpr double kSpeedScale = 1000;    // mm/s
constexpr double kAltitudeScale = 5;
constexpr double kAltitudeOffset = 500;  // m
constexpr double kWeightScale = 10;      // 0.1 kg

constexpr std::uint8_t kDefinitionHeader = 0x40;

// The FIT CRC works a nibble at a time with this table.
constexpr std::array<std::uint16_t, 16> kCrcTable = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
                                                     0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400};

struct Field {
  std::uint8_t number;
  std::uint8_t baseType;
  std::uint64_t value;
  std::string_view text = {};  // of a kString field, at most kLongestText bytes
};

std::size_t sizeOf(const Field& field) {
  switch (field.baseType) {
    case kString:
      return field.text.size() + 1;
    case kUint16:
      return 2;
    case kSint32:
    case kUint32:
    case kUint32z:
      return 4;
    default:
      return 1;
  }
}

std::uint64_t invalidOf(std::uint8_t baseType) {
  switch (baseType) {
    case kSint32:
      return 0x7FFFFFFF;
    case kUint16:
      return 0xFFFF;
    case kUint32:
      return 0xFFFFFFFF;
    case kUint32z:
      return 0;
    default:
      return 0xFF;
  }
}

// A physical value as the field's whole number, or the field's invalid value
// when it is unknown or does not fit.
std::uint64_t scaled(double value, std::uint8_t baseType, double scale = 1, double offset = 0) {
  const double raw = std::round((value + offset) * scale);
  const std::uint64_t invalid = invalidOf(baseType);
  const double largest = static_cast<double>(baseType == kUint32z ? 0xFFFFFFFF : invalid - 1);
  if (!std::isfinite(raw) || raw < 0 || raw > largest) return invalid;
  return static_cast<std::uint64_t>(raw);
}

// Degrees as semicircles (2^31 to 180 degrees) in a sint32 field, its two's
// complement bits; invalid for NaN. 180 degrees east is 180 west, -2^31: the
// field holds no +2^31.
std::uint64_t semicircles(double degrees) {
  double raw = std::round(degrees * (2147483648.0 / 180.0));
  if (raw == 2147483648.0) raw = -2147483648.0;
  if (!std::isfinite(raw) || raw < -2147483648.0 || raw > 2147483646.0) return 0x7FFFFFFF;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(raw));
}

// The whole number a field holds for the figure between two marks: the
// difference of each mark as the field rounds it, so that consecutive
// differences add up to the last mark's figure; invalid when it does not fit.
std::uint64_t difference(double from, double to, std::uint8_t baseType, double scale = 1) {
  const double raw = std::round(to * scale) - std::round(from * scale);
  const std::uint64_t invalid = invalidOf(baseType);
  if (!std::isfinite(raw) || raw < 0 || raw > static_cast<double>(invalid - 1)) return invalid;
  return static_cast<std::uint64_t>(raw);
}

std::uint64_t timestampAt(const RaceRecord& race, std::int64_t second) {
  return scaled(static_cast<double>(race.startUtc - kFitEpochUnix + second), kUint32);
}

class FitWriter {
 public:
  FitWriter() { bytes_.resize(kHeaderSize); }

  void define(std::uint8_t local, std::uint16_t global, std::span<const Field> fields) {
    bytes_.push_back(static_cast<std::uint8_t>(kDefinitionHeader | local));
    bytes_.push_back(0);  // reserved
    bytes_.push_back(0);  // little-endian values
    put(global, 2);
    bytes_.push_back(static_cast<std::uint8_t>(fields.size()));
    for (const Field& field : fields) {
      bytes_.push_back(field.number);
      bytes_.push_back(static_cast<std::uint8_t>(sizeOf(field)));
      bytes_.push_back(field.baseType);
    }
  }

  void data(std::uint8_t local, std::span<const Field> fields) {
    bytes_.push_back(local);
    for (const Field& field : fields) {
      if (field.baseType == kString) {
        bytes_.insert(bytes_.end(), field.text.begin(), field.text.end());
        bytes_.push_back(0);
      } else {
        put(field.value, sizeOf(field));
      }
    }
  }

  // Defines the message on first use of its local type, then writes it.
  void message(std::uint8_t local, std::uint16_t global, std::span<const Field> fields) {
    define(local, global, fields);
    data(local, fields);
  }

  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }

  std::vector<std::uint8_t> finish() {
    const std::size_t dataSize = bytes_.size() - kHeaderSize;
    std::vector<std::uint8_t> records;
    records.swap(bytes_);
    std::uint8_t* header = records.data();
    header[0] = kHeaderSize;
    header[1] = kProtocolVersion;
    header[2] = static_cast<std::uint8_t>(kProfileVersion & 0xFF);
    header[3] = static_cast<std::uint8_t>(kProfileVersion >> 8);
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(dataSize >> (8 * i));
    header[8] = '.';
    header[9] = 'F';
    header[10] = 'I';
    header[11] = 'T';
    const std::uint16_t headerCrc = fitCrc(std::span<const std::uint8_t>(header, 12));
    header[12] = static_cast<std::uint8_t>(headerCrc & 0xFF);
    header[13] = static_cast<std::uint8_t>(headerCrc >> 8);
    // The file's CRC covers the header and every record.
    const std::uint16_t fileCrc = fitCrc(records);
    records.push_back(static_cast<std::uint8_t>(fileCrc & 0xFF));
    records.push_back(static_cast<std::uint8_t>(fileCrc >> 8));
    return records;
  }

 private:
  void put(std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  std::vector<std::uint8_t> bytes_;
};

// Local message types, one per kind of message.
enum Local : std::uint8_t {
  kLocalFileId,
  kLocalFileCreator,
  kLocalDeviceInfo,
  kLocalUserProfile,
  kLocalSport,
  kLocalEvent,
  kLocalRecord,
  kLocalLap,
  kLocalSession,
  kLocalActivity,
  kLocalWorkout,
  kLocalWorkoutStep
};

// A text cut to what a field holds, never inside a UTF-8 letter.
std::string_view fieldText(std::string_view text) {
  if (text.size() <= kLongestText) return text;
  std::size_t size = kLongestText;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

std::uint64_t bleDeviceType(DeviceRole role) {
  switch (role) {
    case DeviceRole::Power:
      return kBleBikePower;
    case DeviceRole::HeartRate:
      return kBleHeartRate;
    case DeviceRole::Cadence:
      return kBleBikeCadence;
  }
  return kBleBikePower;
}

bool carries(const RiderRecord& rider, std::int16_t TraceSample::*reading) {
  return std::any_of(rider.trace.begin(), rider.trace.end(),
                     [reading](const TraceSample& s) { return s.*reading != kNoReading; });
}

}  // namespace

const char* creatorVersion() {
  return KORBALIN_VERSION;
}

std::uint16_t creatorVersionNumber() {
  // The version read as a decimal number: 0.1 is 0.10, 1.12 is 1.12.
  static_assert(KORBALIN_VERSION_MINOR < 100, "a minor version of two digits at most");
  constexpr int kMinorHundredths = KORBALIN_VERSION_MINOR < 10 ? KORBALIN_VERSION_MINOR * 10 : KORBALIN_VERSION_MINOR;
  return KORBALIN_VERSION_MAJOR * 100 + kMinorHundredths;
}

std::uint16_t fitCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  for (const std::uint8_t byte : bytes) {
    std::uint16_t tmp = kCrcTable[crc & 0xF];
    crc = static_cast<std::uint16_t>((crc >> 4) & 0x0FFF);
    crc = static_cast<std::uint16_t>(crc ^ tmp ^ kCrcTable[byte & 0xF]);
    tmp = kCrcTable[crc & 0xF];
    crc = static_cast<std::uint16_t>((crc >> 4) & 0x0FFF);
    crc = static_cast<std::uint16_t>(crc ^ tmp ^ kCrcTable[(byte >> 4) & 0xF]);
  }
  return crc;
}

std::vector<std::uint8_t> fitActivity(const RaceRecord& race, const RiderRecord& rider,
                                      const RideFileOptions& options) {
  const std::vector<RideLap> laps = rideLaps(rider, options.laps, race.workoutSteps);
  const RideTotals totals = rideTotals(rider);
  const bool heartRate = carries(rider, &TraceSample::heartRate);
  const bool cadence = carries(rider, &TraceSample::cadence);
  const bool placed =
      std::any_of(rider.trace.begin(), rider.trace.end(), [](const TraceSample& s) { return !std::isnan(s.latitude); });
  const std::vector<std::int64_t> seconds = recordSeconds(rider.trace);
  const std::uint64_t start = timestampAt(race, 0);
  const std::uint64_t end = timestampAt(race, endSecond(rider, seconds));
  FitWriter fit;
  constexpr std::size_t kRecordBytes = 24;
  fit.reserve(512 + rider.trace.size() * kRecordBytes);

  const std::array<Field, 6> fileId = {{{0, kEnum, kFileActivity},
                                        {1, kUint16, kManufacturerDevelopment},
                                        {2, kUint16, kProduct},
                                        {3, kUint32z, kSerialNumber},
                                        {4, kUint32, start},
                                        {8, kString, 0, kCreatorName}}};
  fit.message(kLocalFileId, kFileIdMesg, fileId);
  const std::array<Field, 1> fileCreator = {{{0, kUint16, creatorVersionNumber()}}};
  fit.message(kLocalFileCreator, kFileCreatorMesg, fileCreator);

  const std::array<Field, 7> creator = {{{kTimestampField, kUint32, start},
                                         {0, kUint8, kDeviceIndexCreator},
                                         {2, kUint16, kManufacturerDevelopment},
                                         {4, kUint16, kProduct},
                                         {5, kUint16, creatorVersionNumber()},  // at scale 100
                                         {25, kEnum, kSourceLocal},
                                         {27, kString, 0, kCreatorName}}};
  fit.message(kLocalDeviceInfo, kDeviceInfoMesg, creator);
  // The devices ridden, by the address and the name the history keeps.
  for (std::size_t i = 0; i < rider.devices.size(); ++i) {
    const DeviceRecord& device = rider.devices[i];
    std::array<Field, 6> deviceInfo = {{{kTimestampField, kUint32, start},
                                        {0, kUint8, i + 1},
                                        {1, kUint8, bleDeviceType(device.role)},
                                        {25, kEnum, kSourceBluetoothLowEnergy},
                                        {19, kString, 0, fieldText(device.address)},
                                        {27, kString, 0, fieldText(device.name)}}};
    fit.message(kLocalDeviceInfo, kDeviceInfoMesg,
                std::span<const Field>(deviceInfo.data(), device.name.empty() ? 5 : 6));
  }

  // The rider's mass, for the power per kilogram.
  const std::array<Field, 2> userProfile = {
      {{kMessageIndexField, kUint16, 0}, {4, kUint16, scaled(rider.mass, kUint16, kWeightScale)}}};
  fit.message(kLocalUserProfile, kUserProfileMesg, userProfile);

  // A ride on simulated time is no ride of its length: a log files it as
  // another activity, named for what it was.
  const bool realTime = ranInRealTime(race);
  const std::uint64_t sport = realTime ? kSportCycling : kSportGeneric;
  const std::uint64_t subSport = realTime ? kSubSportVirtualActivity : kSubSportGeneric;
  const std::string name = rideName(race);
  const std::array<Field, 3> sportMessage = {
      {{0, kEnum, sport}, {1, kEnum, subSport}, {3, kString, 0, fieldText(name)}}};
  fit.message(kLocalSport, kSportMesg, sportMessage);

  // The workout ridden: its name and steps, each step's time and this rider's target, which the laps name.
  if (!race.workoutSteps.empty()) {
    const std::array<Field, 3> workout = {{{4, kEnum, kSportCycling},
                                           {6, kUint16, scaled(static_cast<double>(race.workoutSteps.size()), kUint16)},
                                           {8, kString, 0, fieldText(race.workoutName)}}};
    // A text field holds at least its terminator: a workout without a name states none.
    fit.message(kLocalWorkout, kWorkoutMesg, std::span<const Field>(workout.data(), race.workoutName.empty() ? 2 : 3));
    std::array<Field, 8> step = {{{kMessageIndexField, kUint16, 0},
                                  {1, kEnum, kStepDurationTime},
                                  {2, kUint32, 0},
                                  {3, kEnum, kStepTargetPower},
                                  {4, kUint32, 0},
                                  {5, kUint32, 0},
                                  {6, kUint32, 0},
                                  {7, kEnum, kIntensityActive}}};
    fit.define(kLocalWorkoutStep, kWorkoutStepMesg, step);
    for (std::size_t i = 0; i < race.workoutSteps.size(); ++i) {
      const WorkoutStepRecord& stepRecord = race.workoutSteps[i];
      const double target = i < rider.steps.size() ? rider.steps[i].targetWatts : 0;
      step[0].value = scaled(static_cast<double>(i), kUint16);
      step[2].value = scaled(stepRecord.durationSeconds, kUint32, kTimeScale);
      step[3].value = stepRecord.freeRide ? kStepTargetOpen : kStepTargetPower;
      // A power step's own target, in watts; none for free ride.
      const std::uint64_t watts =
          stepRecord.freeRide ? 0 : scaled(target + static_cast<double>(kCustomPowerWatts), kUint32);
      step[5].value = watts;
      step[6].value = watts;
      fit.data(kLocalWorkoutStep, step);
    }
  }

  std::array<Field, 4> event = {
      {{kTimestampField, kUint32, start}, {0, kEnum, kEventTimer}, {1, kEnum, kEventTypeStart}, {4, kUint8, 0}}};
  fit.message(kLocalEvent, kEventMesg, event);

  // Heart rate, cadence and the place only when some sample has them.
  std::array<Field, 9> record = {
      {{kTimestampField, kUint32, 0}, {5, kUint32, 0}, {2, kUint16, 0}, {6, kUint16, 0}, {7, kUint16, 0}}};
  std::size_t recordFields = 5;
  if (heartRate) record[recordFields++] = {3, kUint8, 0};
  if (cadence) record[recordFields++] = {4, kUint8, 0};
  if (placed) {
    record[recordFields++] = {0, kSint32, 0};
    record[recordFields++] = {1, kSint32, 0};
  }
  const std::span<const Field> recordSpan(record.data(), recordFields);
  fit.define(kLocalRecord, kRecordMesg, recordSpan);
  for (std::size_t i = 0; i < rider.trace.size(); ++i) {
    const TraceSample& sample = rider.trace[i];
    record[0].value = timestampAt(race, seconds[i]);
    record[1].value = scaled(sample.distance, kUint32, kDistanceScale);
    record[2].value = scaled(sample.altitude, kUint16, kAltitudeScale, kAltitudeOffset);
    record[3].value = scaled(sample.speed, kUint16, kSpeedScale);
    record[4].value = scaled(sample.power, kUint16);
    std::size_t next = 5;
    if (heartRate) record[next++].value = scaled(sample.heartRate, kUint8);
    if (cadence) record[next++].value = scaled(sample.cadence, kUint8);
    if (placed) {
      record[next++].value = semicircles(sample.latitude);
      record[next++].value = semicircles(sample.longitude);
    }
    fit.data(kLocalRecord, recordSpan);
  }

  event[0].value = end;
  event[2].value = kEventTypeStopAll;
  fit.data(kLocalEvent, event);

  // The figures a lap and the session both state, in the order written;
  // the two messages number them differently. Those that add up are written
  // as differences of the ride's marks, so the laps' add up to the session's.
  struct Figure {
    std::uint8_t lapField;
    std::uint8_t sessionField;
    std::uint8_t baseType;
    std::uint64_t value;
    bool written;
  };
  constexpr std::size_t kFigures = 11;
  // Each message's own fields come between the descent and the work.
  constexpr std::size_t kFiguresBeforeOwn = 6;
  auto figuresOf = [&](const RideTotals& t, const LapMark& from, const LapMark& to) {
    return std::array<Figure, kFigures>{{
        {13, 14, kUint16, scaled(t.averageSpeed, kUint16, kSpeedScale), true},
        {14, 15, kUint16, scaled(t.maxSpeed, kUint16, kSpeedScale), std::isfinite(t.maxSpeed)},
        {19, 20, kUint16, scaled(t.averagePower, kUint16), true},
        {20, 21, kUint16, scaled(t.maxPower, kUint16), std::isfinite(t.maxPower)},
        {21, 22, kUint16, difference(from.ascent, to.ascent, kUint16), true},
        {22, 23, kUint16, difference(from.descent, to.descent, kUint16), true},
        {41, 48, kUint32, difference(from.work, to.work, kUint32), true},
        {15, 16, kUint8, scaled(t.averageHeartRate, kUint8), heartRate},
        {16, 17, kUint8, scaled(t.maxHeartRate, kUint8), heartRate},
        {17, 18, kUint8, scaled(t.averageCadence, kUint8), cadence},
        {18, 19, kUint8, scaled(t.maxCadence, kUint8), cadence},
    }};
  };
  auto summarize = [&](std::uint8_t local, std::uint16_t global, std::uint8_t Figure::*field, std::uint64_t ends,
                       std::uint16_t index, const RideTotals& t, const LapMark& from, const LapMark& to,
                       std::int64_t startSecond, std::int64_t endSecond, std::span<const Field> own) {
    std::array<Field, 26> summary = {{{kTimestampField, kUint32, timestampAt(race, endSecond)},
                                      {kMessageIndexField, kUint16, index},
                                      {0, kEnum, ends},
                                      {1, kEnum, kEventTypeStop},
                                      {2, kUint32, timestampAt(race, startSecond)},
                                      {7, kUint32, difference(from.time, to.time, kUint32, kTimeScale)},
                                      {8, kUint32, difference(from.time, to.time, kUint32, kTimeScale)},
                                      {9, kUint32, difference(from.distance, to.distance, kUint32, kDistanceScale)},
                                      // A food calorie per kilojoule of work: a rider turns about a quarter of
                                      // what it burns into work, and 1 kcal is 4.184 kJ.
                                      {11, kUint16, difference(from.work / 1000, to.work / 1000, kUint16)}}};
    std::size_t count = 9;
    auto add = [&](const Field& added) {
      assert(count < summary.size());
      summary[count++] = added;
    };
    const std::array<Figure, kFigures> figures = figuresOf(t, from, to);
    for (std::size_t i = 0; i < figures.size(); ++i) {
      if (i == kFiguresBeforeOwn) {
        for (const Field& f : own) add(f);
      }
      if (figures[i].written) add({figures[i].*field, figures[i].baseType, figures[i].value});
    }
    fit.message(local, global, std::span<const Field>(summary.data(), count));
  };

  for (std::size_t i = 0; i < laps.size(); ++i) {
    const RideLap& lap = laps[i];
    const std::uint64_t trigger = lap.atKilometre ? kLapTriggerDistance
                                  : lap.atStepEnd ? kLapTriggerTime
                                                  : kLapTriggerSessionEnd;
    // A workout's lap names its step, whose target the workout holds.
    const std::array<Field, 4> lapOwn = {{{24, kEnum, trigger},
                                          {25, kEnum, sport},
                                          {39, kEnum, subSport},
                                          {71, kUint16, scaled(static_cast<double>(lap.step), kUint16)}}};
    summarize(kLocalLap, kLapMesg, &Figure::lapField, kEventLap, static_cast<std::uint16_t>(i), lap.totals, lap.start,
              lap.end, lap.startSecond, lap.endSecond,
              std::span<const Field>(lapOwn.data(), lap.step == kNoStep ? 3 : 4));
  }

  const std::array<Field, 6> sessionOwn = {{{25, kUint16, 0},  // first lap index
                                            {26, kUint16, scaled(static_cast<double>(laps.size()), kUint16)},
                                            {28, kEnum, kSessionTriggerActivityEnd},
                                            {5, kEnum, sport},
                                            {6, kEnum, subSport},
                                            {110, kString, 0, fieldText(name)}}};
  summarize(kLocalSession, kSessionMesg, &Figure::sessionField, kEventSession, 0, totals, LapMark{}, laps.back().end, 0,
            laps.back().endSecond, sessionOwn);

  const std::uint64_t timer = difference(0, laps.back().end.time, kUint32, kTimeScale);
  // The end in the machine's local time, so that a log shows the ride's hour as the rider saw it.
  const std::array<Field, 7> activity = {
      {{kTimestampField, kUint32, end},
       {0, kUint32, timer},
       {1, kUint16, 1},  // sessions
       {2, kEnum, kActivityManual},
       {3, kEnum, kEventActivity},
       {4, kEnum, kEventTypeStop},
       {5, kUint32, timestampAt(race, endSecond(rider, seconds) + options.utcOffset)}}};
  fit.message(kLocalActivity, kActivityMesg, activity);
  return fit.finish();
}

}  // namespace korbalin
