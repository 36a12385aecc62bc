// Bluetooth LE fitness data: the power and cadence in Cycling Power Measurement and Indoor Bike Data notifications,
// the heart rate in Heart Rate Measurement notifications, and the Fitness Machine Control Point messages, from the
// GATT field layouts (little-endian fields after a flags field).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korbalin {

// Assigned 16-bit UUIDs of the services and characteristics the game uses.
inline constexpr std::uint16_t kCyclingPowerService = 0x1818;
inline constexpr std::uint16_t kFitnessMachineService = 0x1826;
inline constexpr std::uint16_t kCyclingPowerMeasurement = 0x2A63;
inline constexpr std::uint16_t kIndoorBikeData = 0x2AD2;
inline constexpr std::uint16_t kFitnessMachineControlPoint = 0x2AD9;
inline constexpr std::uint16_t kFitnessMachineFeature = 0x2ACC;
inline constexpr std::uint16_t kFitnessMachineStatus = 0x2ADA;
inline constexpr std::uint16_t kHeartRateService = 0x180D;
inline constexpr std::uint16_t kHeartRateMeasurement = 0x2A37;
inline constexpr std::uint16_t kSpeedCadenceService = 0x1816;
inline constexpr std::uint16_t kSpeedCadenceMeasurement = 0x2A5B;

enum class PowerStatus : std::uint8_t {
  Power,      // watts holds the instantaneous power
  NoPower,    // a well-formed notification without a power field
  TooShort,   // fewer bytes than its flags announce: rejected
  Untrusted,  // more bytes than its flags describe: a field was sent without its flag, the power may be another field
};

struct PowerReading {
  PowerStatus status = PowerStatus::TooShort;
  std::int16_t watts = 0;  // W, only with PowerStatus::Power
};

// A Cycling Power Measurement's crank revolution data: both counters wrap
// around at 65536.
struct CrankData {
  bool present = false;
  std::uint16_t revolutions = 0;  // cumulative crank revolutions
  std::uint16_t eventTime = 0;    // 1/1024 s, when the last of them ended
};

// An Indoor Bike Data packet's instantaneous cadence.
struct BikeCadence {
  bool present = false;
  std::uint16_t halfRpm = 0;  // 0.5 rpm
};

// Cycling Power Measurement (0x2A63): flags (16 bits), instantaneous power
// (sint16, W), then the optional fields its flags announce. Bytes beyond
// those fields are ignored: later versions of the layout append fields.
PowerReading decodeCyclingPower(const std::uint8_t* data, std::size_t size);
// The crank revolution data (flag bit 5) of a notification that
// decodeCyclingPower reads whole; not present otherwise.
CrankData decodeCrankData(const std::uint8_t* data, std::size_t size);

// CSC Measurement (0x2A5B) of a speed and cadence sensor: flags (8 bits),
// the wheel revolution data (uint32 revolutions, uint16 event time, flag
// bit 0), then the crank revolution data (flag bit 1) as a power meter's.
// valid false when it has fewer bytes than its flags announce; bytes beyond
// them are ignored, as later versions may append fields.
struct SpeedCadenceReading {
  bool valid = false;
  CrankData crank;  // present with flag bit 1
};
SpeedCadenceReading decodeSpeedCadence(const std::uint8_t* data, std::size_t size);

// Indoor Bike Data (0x2AD2): flags (16 bits) and the fields they announce;
// the power field is there only when flag bit 6 is set. Flag bit 0 is
// "more data": set, it means the instantaneous speed is absent. A packet
// cut short after its power field still gives the power; a packet longer
// than its flags describe is Untrusted.
PowerReading decodeIndoorBikeData(const std::uint8_t* data, std::size_t size);
// The instantaneous cadence (flag bit 2) of a packet that decodeIndoorBikeData
// finds Power or NoPower: it comes with or without power.
BikeCadence decodeBikeCadence(const std::uint8_t* data, std::size_t size);

// Heart Rate Measurement (0x2A37): flags (8 bits), the heart rate (uint8, or
// uint16 with flag bit 0), the energy expended (uint16, kJ, flag bit 3) and
// RR intervals (uint16 each, 1/1024 s, flag bit 4) to the end. Flag bit 2
// says the sensor reports skin contact, bit 1 that it has it.
enum class SkinContact : std::uint8_t { NotReported, Lost, Touching };
inline constexpr std::size_t kRrIntervalCapacity = 16;  // kept of one notification; more are counted only
struct HeartRateReading {
  bool valid = false;  // false: fewer bytes than its flags announce
  std::uint16_t bpm = 0;
  SkinContact contact = SkinContact::NotReported;
  bool hasEnergy = false;
  std::uint16_t energy = 0;                             // kJ since the sensor's last reset
  std::size_t rrCount = 0;                              // whole RR intervals in the notification
  std::array<std::uint16_t, kRrIntervalCapacity> rr{};  // 1/1024 s, the first rrCount (at most the capacity)
};
// An odd byte after the RR intervals is no interval and is left out.
HeartRateReading decodeHeartRate(const std::uint8_t* data, std::size_t size);

// Fitness Machine Feature (0x2ACC): 32 bits of machine features, then 32 bits
// of target setting features. True with targets filled in when the value
// holds both: bit 2 of the target setting features is the resistance target,
// bit 3 the power target, bit 13 the indoor bike simulation. Bytes beyond
// them are ignored.
struct TargetFeatures {
  bool power = false;       // Set Target Power
  bool simulation = false;  // Set Indoor Bike Simulation Parameters
  bool resistance = false;  // Set Target Resistance Level
};
bool decodeTargetFeatures(const std::uint8_t* data, std::size_t size, TargetFeatures& targets);

// Fitness Machine Status (0x2ADA): an op code and its parameters. True when it
// says the client lost control: control permission lost (0xFF), or a reset (0x01),
// after which the machine waits for a new request.
bool statusLosesControl(const std::uint8_t* data, std::size_t size);
// True when it says the user stopped or paused the machine (0x02, from its own buttons).
bool statusStoppedByUser(const std::uint8_t* data, std::size_t size);

// --- Fitness Machine Control Point (0x2AD9) ---
inline constexpr std::uint8_t kOpRequestControl = 0x00;
inline constexpr std::uint8_t kOpSetTargetResistance = 0x04;
inline constexpr std::uint8_t kOpSetTargetPower = 0x05;
inline constexpr std::uint8_t kOpStartOrResume = 0x07;
inline constexpr std::uint8_t kOpSetIndoorBikeSimulation = 0x11;
inline constexpr std::uint8_t kOpResponseCode = 0x80;

inline constexpr std::uint8_t kResultSuccess = 0x01;
inline constexpr std::uint8_t kResultOpCodeNotSupported = 0x02;
inline constexpr std::uint8_t kResultInvalidParameter = 0x03;
inline constexpr std::uint8_t kResultOperationFailed = 0x04;
inline constexpr std::uint8_t kResultControlNotPermitted = 0x05;

// The longest message the game writes: op code and simulation parameters.
inline constexpr std::size_t kControlMessageCapacity = 7;
struct ControlMessage {
  std::array<std::uint8_t, kControlMessageCapacity> bytes{};
  std::size_t size = 0;
};

// The simulation parameters as their fields carry them; the helpers below
// round physical values to the fields' resolutions and hold them to the
// fields' ranges (NaN gives 0).
struct SimulationFields {
  std::int16_t windSpeed = 0;        // 0.001 m/s, headwind positive
  std::int16_t grade = 0;            // 0.01 %, uphill positive
  std::uint8_t rolling = 0;          // 0.0001, coefficient of rolling resistance
  std::uint8_t windCoefficient = 0;  // 0.01 kg/m, wind resistance coefficient
};
std::int16_t windSpeedField(double metresPerSecond);
std::int16_t gradeField(double percent);
std::uint8_t rollingField(double coefficient);
std::uint8_t windCoefficientField(double kilogramsPerMetre);

ControlMessage encodeRequestControl();
ControlMessage encodeStartOrResume();
ControlMessage encodeSimulation(const SimulationFields& fields);
// Set Target Power: the op code and the target (sint16, W).
ControlMessage encodeTargetPower(std::int16_t watts);
// Set Target Resistance Level: the op code and the level (uint8, 0.1, unitless).
ControlMessage encodeTargetResistance(std::uint8_t tenths);

// A response indication: 0x80, the op code it answers, the result code and
// optional parameters; anything else is not a response (valid false).
struct ControlResponse {
  bool valid = false;
  std::uint8_t requestOpCode = 0;
  std::uint8_t result = 0;
};
ControlResponse decodeControlResponse(const std::uint8_t* data, std::size_t size);

// The result code in words, for the error stream.
const char* controlResultText(std::uint8_t result);

}  // namespace korbalin
