#include "sensors/policy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korbalin {

bool gradeDue(const GradeSender& sender, std::int16_t grade, double now) {
  if (!sender.sent) return true;
  if (now - sender.lastTime < kGradeIntervalSeconds) return false;
  return std::abs(int{grade} - int{sender.lastGrade}) >= kGradeStep;
}

void noteGradeSent(GradeSender& sender, std::int16_t grade, double now) {
  sender.sent = true;
  sender.lastGrade = grade;
  sender.lastTime = now;
}

bool targetDue(const TargetSender& sender, std::int16_t watts, double now) {
  if (now < sender.notBefore) return false;
  return !sender.sent || watts != sender.lastWatts;
}

void noteTargetSent(TargetSender& sender, std::int16_t watts) {
  sender.sent = true;
  sender.lastWatts = watts;
  sender.notBefore = 0;
}

void noteTargetLost(TargetSender& sender, double now) {
  sender.sent = false;
  sender.notBefore = now + kTargetRetrySeconds;
}

bool powerSilent(double lastDataTime, double now) {
  return now - lastDataTime >= kSilenceSeconds;
}

std::int16_t noteCrankData(CrankCadence& cadence, std::uint16_t revolutions, std::uint16_t eventTime, double now) {
  const auto newRevolutions = static_cast<std::uint16_t>(revolutions - cadence.revolutions);
  const auto ticks = static_cast<std::uint16_t>(eventTime - cadence.eventTime);
  if (cadence.primed && newRevolutions == 0) return cadenceStopped(cadence.lastRevolutionAt, now) ? 0 : cadence.rpm;
  const bool counted = cadence.primed && !cadenceStopped(cadence.lastRevolutionAt, now);
  // Between two samples a few seconds apart a counter moves on by a few revolutions: a step back, which the
  // wrapped difference shows as tens of thousands, is a counter that started again.
  const bool steppedBack = static_cast<std::int16_t>(newRevolutions) < 0;
  // New revolutions without time between their events: no cadence, and nothing to count from but this sample.
  if (counted && steppedBack) {
    cadence.rpm = kNoSensorReading;
  } else if (counted && ticks != 0) {
    const double rpm = std::round(newRevolutions * 60.0 * 1024.0 / ticks);
    cadence.rpm = rpm > kMaxCrankRpm ? kNoSensorReading : static_cast<std::int16_t>(rpm);
  } else if (!counted) {
    cadence.rpm = 0;
  }
  cadence.primed = true;
  cadence.revolutions = revolutions;
  cadence.eventTime = eventTime;
  cadence.lastRevolutionAt = now;
  return cadence.rpm;
}

std::int16_t halfCadenceRpm(std::uint16_t halfRpm) {
  return static_cast<std::int16_t>(std::min((halfRpm + 1) / 2, 32767));
}

bool cadenceStopped(double lastCadenceTime, double now) {
  return now - lastCadenceTime >= kCadenceStopSeconds;
}

double retryDelay(int failures) {
  double delay = kFirstRetrySeconds;
  for (int i = 1; i < failures && delay < kLongestRetrySeconds; ++i) delay *= 2;
  return std::min(delay, kLongestRetrySeconds);
}

void noteAttemptFailed(RetryPlan& plan, double now) {
  ++plan.failures;
  plan.nextTry = now + retryDelay(plan.failures);
}

void noteLinkUp(RetryPlan& plan) {
  plan = RetryPlan{};
}

bool retryDue(const RetryPlan& plan, double now) {
  return now >= plan.nextTry;
}

bool connectTimedOut(double startTime, double now) {
  return now - startTime >= kConnectSeconds;
}

}  // namespace korbalin
