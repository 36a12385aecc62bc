#include "sensors/policy.h"

#include <algorithm>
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

bool powerSilent(double lastDataTime, double now) {
  return now - lastDataTime >= kSilenceSeconds;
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
