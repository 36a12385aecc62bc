// Sensor policies as pure functions of plain values and times: when a gradient or a target power goes to a trainer,
// when a silent sensor's power drops to zero, the cadence from crank revolutions, when a lost sensor is tried again
// and when the start-up gives up on a device.
#pragma once

#include <cstdint>

#include "riding/feeds.h"

namespace korbalin {

// All times here are seconds on one monotonic clock.

// --- gradient writes ---
inline constexpr std::int16_t kGradeStep = 10;        // 0.01 %: a change of 0.1 % or more is sent
inline constexpr double kGradeIntervalSeconds = 0.5;  // at most two writes a second

struct GradeSender {
  bool sent = false;           // a gradient went to this trainer since it was (re)connected
  std::int16_t lastGrade = 0;  // 0.01 %, the last one sent
  double lastTime = 0;         // s, when it was sent
};

// True when the trainer should now get this gradient (0.01 %): the first
// one at once, later ones when they differ from the last one sent by
// kGradeStep or more and kGradeIntervalSeconds have passed since it.
bool gradeDue(const GradeSender& sender, std::int16_t grade, double now);
void noteGradeSent(GradeSender& sender, std::int16_t grade, double now);

// --- power target writes ---
// s: a target that did not reach the trainer, or went unanswered, is written again after this.
inline constexpr double kTargetRetrySeconds = 1;

struct TargetSender {
  bool sent = false;           // a target went to this trainer since it was (re)started or last rode the gradient
  std::int16_t lastWatts = 0;  // W, the last one sent
  double notBefore = 0;        // s, no target before this: the retry of a lost one
};

// True when the trainer should now get this target (W): the first one, and
// any other than the last one sent, at once; after a lost one, not before
// its retry is due, whatever the target.
bool targetDue(const TargetSender& sender, std::int16_t watts, double now);
void noteTargetSent(TargetSender& sender, std::int16_t watts);
// The last target sent may not have reached the trainer: it is due again
// kTargetRetrySeconds after now.
void noteTargetLost(TargetSender& sender, double now);

// --- power ---
inline constexpr double kSilenceSeconds = 3;  // without power data for this long, the rider gets 0 W

// True once kSilenceSeconds have passed since the last power data.
bool powerSilent(double lastDataTime, double now);

// --- cadence ---
// Without a new crank revolution (or a trainer's cadence) for this long, the rider's cadence is 0 rpm.
inline constexpr double kCadenceStopSeconds = 3;
// Above this no rider pedals: counters that give more have restarted or were misread.
inline constexpr std::int16_t kMaxCrankRpm = 250;

// The cadence out of a power meter's cumulative crank revolutions and last
// crank event time, both of which wrap around at 65536.
struct CrankCadence {
  bool primed = false;            // a sample to count the next one from
  std::uint16_t revolutions = 0;  // of that sample
  std::uint16_t eventTime = 0;    // 1/1024 s, of that sample
  double lastRevolutionAt = 0;    // s, when a sample last brought new revolutions (or primed)
  std::int16_t rpm = 0;           // the latest cadence worked out, kNoSensorReading after a restart
};

// Takes one sample at time now and returns the cadence (rpm): the new
// revolutions over the time between the two last crank events, rounded to
// the nearest rpm. The first sample, and the first after kCadenceStopSeconds
// without new revolutions (whose event time may have wrapped around
// meanwhile), only start the count again. A sample without new revolutions
// keeps the cadence until kCadenceStopSeconds have passed. A counter that
// steps back, or a cadence above kMaxCrankRpm, restarts the count from that
// sample: kNoSensorReading until the next good revolution.
std::int16_t noteCrankData(CrankCadence& cadence, std::uint16_t revolutions, std::uint16_t eventTime, double now);

// The whole rpm of a trainer's cadence field (0.5 rpm), halves rounded up.
std::int16_t halfCadenceRpm(std::uint16_t halfRpm);

// True once kCadenceStopSeconds have passed since the last cadence data.
bool cadenceStopped(double lastCadenceTime, double now);

// --- reconnection ---
inline constexpr double kFirstRetrySeconds = 1;
inline constexpr double kLongestRetrySeconds = 5;

struct RetryPlan {
  int failures = 0;    // attempts that failed in a row
  double nextTry = 0;  // s, no attempt before this
};

// Seconds to wait after the given number of failed attempts in a row:
// 1 s, doubling, never more than kLongestRetrySeconds.
double retryDelay(int failures);
void noteAttemptFailed(RetryPlan& plan, double now);
void noteLinkUp(RetryPlan& plan);
bool retryDue(const RetryPlan& plan, double now);

// --- start-up ---
inline constexpr double kConnectSeconds = 15;  // a device not ready this long after the start ends the program

bool connectTimedOut(double startTime, double now);

}  // namespace korbalin
