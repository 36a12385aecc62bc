#include "sensors/codec.h"

#include <cassert>
#include <cmath>

namespace korbalin {
namespace {

struct OptionalField {
  std::uint16_t flag;  // the flag bit that announces it
  std::uint8_t size;   // bytes
};

// Cycling Power Measurement: the optional fields after the power, in their order.
constexpr OptionalField kCyclingPowerFields[] = {
    {1u << 0, 1},   // pedal power balance, uint8
    {1u << 2, 2},   // accumulated torque, uint16
    {1u << 4, 6},   // wheel revolutions uint32, last wheel event time uint16
    {1u << 5, 4},   // crank revolutions uint16, last crank event time uint16
    {1u << 6, 4},   // extreme force magnitudes, 2 x sint16
    {1u << 7, 4},   // extreme torque magnitudes, 2 x sint16
    {1u << 8, 3},   // extreme angles, 2 x uint12 in 3 bytes
    {1u << 9, 2},   // top dead spot angle, uint16
    {1u << 10, 2},  // bottom dead spot angle, uint16
    {1u << 11, 2},  // accumulated energy, uint16
};

// Indoor Bike Data: the fields before the power, in their order. Bit 0 is
// inverted (the speed is there when it is clear), hence its own handling.
constexpr std::uint16_t kMoreData = 1u << 0;
constexpr std::uint8_t kSpeedSize = 2;
constexpr OptionalField kBikeFieldsBeforePower[] = {
    {1u << 1, 2},  // average speed, uint16
    {1u << 2, 2},  // instantaneous cadence, uint16
    {1u << 3, 2},  // average cadence, uint16
    {1u << 4, 3},  // total distance, uint24
    {1u << 5, 2},  // resistance level, sint16
};
constexpr std::uint16_t kBikePower = 1u << 6;  // instantaneous power, sint16
constexpr OptionalField kBikeFieldsAfterPower[] = {
    {1u << 7, 2},   // average power, sint16
    {1u << 8, 5},   // total energy uint16, energy per hour uint16, per minute uint8
    {1u << 9, 1},   // heart rate, uint8
    {1u << 10, 1},  // metabolic equivalent, uint8
    {1u << 11, 2},  // elapsed time, uint16
    {1u << 12, 2},  // remaining time, uint16
};

// The crank revolution data, of kCyclingPowerFields.
constexpr std::uint16_t kCrankData = 1u << 5;
// The instantaneous cadence, of kBikeFieldsBeforePower.
constexpr std::uint16_t kBikeCadence = 1u << 2;

// CSC Measurement flags and fields.
constexpr std::uint8_t kWheelData = 1u << 0;
constexpr std::uint8_t kCscCrankData = 1u << 1;
constexpr std::size_t kWheelDataSize = 6;  // uint32 revolutions, uint16 event time
constexpr std::size_t kCrankDataSize = 4;  // uint16 revolutions, uint16 event time

// Heart Rate Measurement flags.
constexpr std::uint8_t kHeartRate16 = 1u << 0;
constexpr std::uint8_t kContactDetected = 1u << 1;
constexpr std::uint8_t kContactSupported = 1u << 2;
constexpr std::uint8_t kEnergyExpended = 1u << 3;
constexpr std::uint8_t kRrIntervals = 1u << 4;

constexpr std::size_t kFlagsSize = 2;
constexpr std::size_t kFeatureSize = 8;  // machine features and target setting features, 32 bits each
constexpr std::uint32_t kResistanceTarget = 1u << 2;
constexpr std::uint32_t kPowerTarget = 1u << 3;
constexpr std::uint32_t kSimulationTarget = 1u << 13;
constexpr std::uint8_t kStatusReset = 0x01;
constexpr std::uint8_t kStatusControlLost = 0xFF;
constexpr std::uint8_t kStatusStoppedByUser = 0x02;
constexpr std::size_t kPowerSize = 2;

std::uint16_t readU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int16_t readS16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(readU16(p));
}

template <std::size_t N>
std::size_t fieldsSize(const OptionalField (&fields)[N], std::uint16_t flags) {
  std::size_t size = 0;
  for (const OptionalField& field : fields) {
    if (flags & field.flag) size += field.size;
  }
  return size;
}

// The bytes of the fields flags announces ahead of the field flag marks in fields.
template <std::size_t N>
std::size_t fieldsBefore(const OptionalField (&fields)[N], std::uint16_t flags, std::uint16_t flag) {
  std::size_t size = 0;
  for (const OptionalField& field : fields) {
    if (field.flag == flag) return size;
    if (flags & field.flag) size += field.size;
  }
  assert(false && "the flag marks none of the fields");
  return size;
}

// Rounds to the nearest whole number and holds it to [low, high]; NaN gives 0.
long heldRound(double value, long low, long high) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(low)) return low;
  if (value >= static_cast<double>(high)) return high;
  return std::lround(value);
}

void put16(ControlMessage& message, std::size_t at, std::uint16_t value) {
  message.bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  message.bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

PowerReading decodeCyclingPower(const std::uint8_t* data, std::size_t size) {
  if (size < kFlagsSize + kPowerSize) return {};
  const std::uint16_t flags = readU16(data);
  if (size < kFlagsSize + kPowerSize + fieldsSize(kCyclingPowerFields, flags)) return {};
  return {PowerStatus::Power, readS16(data + kFlagsSize)};
}

CrankData decodeCrankData(const std::uint8_t* data, std::size_t size) {
  if (decodeCyclingPower(data, size).status != PowerStatus::Power) return {};
  const std::uint16_t flags = readU16(data);
  if (!(flags & kCrankData)) return {};
  const std::uint8_t* at = data + kFlagsSize + kPowerSize + fieldsBefore(kCyclingPowerFields, flags, kCrankData);
  return {true, readU16(at), readU16(at + 2)};
}

SpeedCadenceReading decodeSpeedCadence(const std::uint8_t* data, std::size_t size) {
  SpeedCadenceReading reading;
  if (size < 1) return reading;
  const std::uint8_t flags = data[0];
  const std::size_t crankAt = 1 + ((flags & kWheelData) ? kWheelDataSize : 0);
  const bool crank = (flags & kCscCrankData) != 0;
  if (size < crankAt + (crank ? kCrankDataSize : 0)) return reading;
  reading.valid = true;
  if (crank) reading.crank = {true, readU16(data + crankAt), readU16(data + crankAt + 2)};
  return reading;
}

PowerReading decodeIndoorBikeData(const std::uint8_t* data, std::size_t size) {
  if (size < kFlagsSize) return {};
  const std::uint16_t flags = readU16(data);
  std::size_t powerAt = kFlagsSize + fieldsSize(kBikeFieldsBeforePower, flags);
  if (!(flags & kMoreData)) powerAt += kSpeedSize;
  const std::size_t powerSize = (flags & kBikePower) ? kPowerSize : 0;
  const std::size_t described = powerAt + powerSize + fieldsSize(kBikeFieldsAfterPower, flags);
  if (size > described) return {PowerStatus::Untrusted, 0};
  // Real trainers cut packets short after the power: what is there is read.
  if (!powerSize) return {size < powerAt ? PowerStatus::TooShort : PowerStatus::NoPower, 0};
  if (size < powerAt + powerSize) return {};
  return {PowerStatus::Power, readS16(data + powerAt)};
}

BikeCadence decodeBikeCadence(const std::uint8_t* data, std::size_t size) {
  const PowerStatus status = decodeIndoorBikeData(data, size).status;
  if (status != PowerStatus::Power && status != PowerStatus::NoPower) return {};
  const std::uint16_t flags = readU16(data);
  if (!(flags & kBikeCadence)) return {};
  const std::size_t at =
      kFlagsSize + ((flags & kMoreData) ? 0 : kSpeedSize) + fieldsBefore(kBikeFieldsBeforePower, flags, kBikeCadence);
  return {true, readU16(data + at)};
}

HeartRateReading decodeHeartRate(const std::uint8_t* data, std::size_t size) {
  HeartRateReading reading;
  if (size < 1) return reading;
  const std::uint8_t flags = data[0];
  const std::size_t valueSize = (flags & kHeartRate16) ? 2 : 1;
  const std::size_t energySize = (flags & kEnergyExpended) ? 2 : 0;
  if (size < 1 + valueSize + energySize) return reading;
  reading.valid = true;
  reading.bpm = valueSize == 2 ? readU16(data + 1) : data[1];
  if (flags & kContactSupported) {
    reading.contact = (flags & kContactDetected) ? SkinContact::Touching : SkinContact::Lost;
  }
  std::size_t at = 1 + valueSize;
  if (energySize) {
    reading.hasEnergy = true;
    reading.energy = readU16(data + at);
    at += energySize;
  }
  if (flags & kRrIntervals) {
    reading.rrCount = (size - at) / 2;
    for (std::size_t i = 0; i < reading.rrCount && i < kRrIntervalCapacity; ++i)
      reading.rr[i] = readU16(data + at + 2 * i);
  }
  return reading;
}

std::int16_t windSpeedField(double metresPerSecond) {
  return static_cast<std::int16_t>(heldRound(metresPerSecond * 1000, INT16_MIN, INT16_MAX));
}

std::int16_t gradeField(double percent) {
  return static_cast<std::int16_t>(heldRound(percent * 100, INT16_MIN, INT16_MAX));
}

std::uint8_t rollingField(double coefficient) {
  return static_cast<std::uint8_t>(heldRound(coefficient * 10000, 0, UINT8_MAX));
}

std::uint8_t windCoefficientField(double kilogramsPerMetre) {
  return static_cast<std::uint8_t>(heldRound(kilogramsPerMetre * 100, 0, UINT8_MAX));
}

ControlMessage encodeRequestControl() {
  ControlMessage message;
  message.bytes[0] = kOpRequestControl;
  message.size = 1;
  return message;
}

ControlMessage encodeStartOrResume() {
  ControlMessage message;
  message.bytes[0] = kOpStartOrResume;
  message.size = 1;
  return message;
}

bool decodeTargetFeatures(const std::uint8_t* data, std::size_t size, TargetFeatures& targets) {
  if (size < kFeatureSize) return false;
  const std::uint32_t bits =
      static_cast<std::uint32_t>(readU16(data + 4)) | (static_cast<std::uint32_t>(readU16(data + 6)) << 16);
  targets.resistance = (bits & kResistanceTarget) != 0;
  targets.power = (bits & kPowerTarget) != 0;
  targets.simulation = (bits & kSimulationTarget) != 0;
  return true;
}

bool statusLosesControl(const std::uint8_t* data, std::size_t size) {
  return size >= 1 && (data[0] == kStatusControlLost || data[0] == kStatusReset);
}

bool statusStoppedByUser(const std::uint8_t* data, std::size_t size) {
  return size >= 1 && data[0] == kStatusStoppedByUser;
}

ControlMessage encodeSimulation(const SimulationFields& fields) {
  ControlMessage message;
  message.bytes[0] = kOpSetIndoorBikeSimulation;
  put16(message, 1, static_cast<std::uint16_t>(fields.windSpeed));
  put16(message, 3, static_cast<std::uint16_t>(fields.grade));
  message.bytes[5] = fields.rolling;
  message.bytes[6] = fields.windCoefficient;
  message.size = 7;
  return message;
}

ControlMessage encodeTargetPower(std::int16_t watts) {
  ControlMessage message;
  message.bytes[0] = kOpSetTargetPower;
  put16(message, 1, static_cast<std::uint16_t>(watts));
  message.size = 3;
  return message;
}

ControlMessage encodeTargetResistance(std::uint8_t tenths) {
  ControlMessage message;
  message.bytes[0] = kOpSetTargetResistance;
  message.bytes[1] = tenths;
  message.size = 2;
  return message;
}

ControlResponse decodeControlResponse(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || data[0] != kOpResponseCode) return {};
  return {true, data[1], data[2]};
}

const char* controlResultText(std::uint8_t result) {
  switch (result) {
    case kResultSuccess:
      return "success";
    case kResultOpCodeNotSupported:
      return "not supported";
    case kResultInvalidParameter:
      return "invalid parameter";
    case kResultOperationFailed:
      return "operation failed";
    case kResultControlNotPermitted:
      return "control not permitted";
    default:
      return "unknown result";
  }
}

}  // namespace korbalin
