// What the race loop and the Bluetooth thread share for each rider on a device (its power and cadence, a strap's
// heart rate or a crank sensor's cadence, the gradient under it and the state of its link, all lock-free), and the
// command-line form of a rider's device.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "riding/feeds.h"

namespace korbalin {

inline constexpr int kSensorRiders = kRiderCount;  // riders 1 to 3 may each ride on one device

// What a device gives its rider.
enum class SensorKind : std::uint8_t {
  Power,      // a power meter or smart trainer (--sensor): power, and cadence where it sends it
  HeartRate,  // a heart-rate strap (--hr)
  Cadence,    // a speed and cadence sensor's crank (--cadence)
};
inline constexpr int kSensorKinds = 3;

struct SensorRequest {
  int rider = 0;        // 1 to 3
  std::string address;  // "AA:BB:CC:DD:EE:FF", upper-case
  SensorKind kind = SensorKind::Power;
};

// Checks and normalises "R=ADDRESS" (R from 1 to 3, six pairs of hex digits
// separated by colons, either letter case); false with a reason otherwise.
bool parseSensorRequest(const std::string& text, SensorRequest& request, std::string& why);

enum class LinkState : std::uint8_t {
  Idle,         // no device, or not started
  Searching,    // BlueZ does not know the device yet: discovering
  Connecting,   // connecting to it, again after each failed attempt
  Resolving,    // connected, waiting for its GATT services
  Subscribing,  // asking for its notifications
  Ready,        // notifications on: its power reaches the rider
  Lost,         // the link went down; trying again
  Unusable,     // the device offers no power (a strap no heart rate, a sensor no crank data): nothing to try again
};

// The state in a few words: for the progress lines on the error stream, and as the window shows it.
const char* linkStateText(LinkState state);
const char* linkStateWords(LinkState state);

// Each value has one writer: the Bluetooth thread writes the power, the
// cadence, the heart rate, whether the device is a trainer and the state,
// the race loop the gradient and the target power. A power device's link
// writes the power and cadence, a strap's the heart rate, a crank sensor's
// the cadence.
struct SensorChannel {
  std::atomic<std::int16_t> watts{0};                     // W
  std::atomic<std::int16_t> cadence{kNoSensorReading};    // rpm
  std::atomic<std::int16_t> heartRate{kNoSensorReading};  // bpm
  std::atomic<double> gradePercent{0};                    // %, uphill positive
  // W the trainer is asked to hold, kNoPowerTarget while it rides the gradient.
  std::atomic<std::int16_t> targetWatts{kNoPowerTarget};
  // The device offers a Fitness Machine Control Point: a smart trainer. Set
  // before the link first publishes Ready.
  std::atomic<bool> trainer{false};
  std::atomic<LinkState> state{LinkState::Idle};
};
static_assert(std::atomic<std::int16_t>::is_always_lock_free && std::atomic<double>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<LinkState>::is_always_lock_free);

// What a smart trainer is told besides the gradient.
struct TrainerSettings {
  double windSpeed = 0;           // m/s, headwind positive
  double rollingCoefficient = 0;  // coefficient of rolling resistance
  double windCoefficient = 0;     // kg/m, wind resistance coefficient
};

}  // namespace korbalin
