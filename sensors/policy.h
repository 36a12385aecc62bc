// Sensor policies as pure functions of plain values and times: when a gradient goes to a trainer, when a silent
// sensor's power drops to zero, when a lost sensor is tried again and when the start-up gives up on a device.
#pragma once

#include <cstdint>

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

// --- power ---
inline constexpr double kSilenceSeconds = 3;  // without power data for this long, the rider gets 0 W

// True once kSilenceSeconds have passed since the last power data.
bool powerSilent(double lastDataTime, double now);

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
