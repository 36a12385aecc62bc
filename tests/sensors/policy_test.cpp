#include "sensors/policy.h"

#include <gtest/gtest.h>

#include <vector>

#include "case_name.h"

namespace korbalin {
namespace {

struct GradeStep {
  double t;   // s
  int grade;  // 0.01 %, what the race loop stores
  bool sent;  // the policy sends it
};

struct GradeCase {
  const char* name;
  std::vector<GradeStep> steps;
};

void PrintTo(const GradeCase& c, std::ostream* out) {
  *out << c.name;
}

class GradeWrites : public ::testing::TestWithParam<GradeCase> {};

// The policy is asked at every step, as the Bluetooth thread does on every tick.
TEST_P(GradeWrites, FollowTheRules) {
  GradeSender sender;
  for (const GradeStep& step : GetParam().steps) {
    const auto grade = static_cast<std::int16_t>(step.grade);
    const bool due = gradeDue(sender, grade, step.t);
    EXPECT_EQ(due, step.sent) << "at " << step.t << " s, grade " << step.grade;
    if (due) noteGradeSent(sender, grade, step.t);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GradeWrites,
    ::testing::Values(GradeCase{"FirstAtOnce", {{0, 0, true}, {0.1, 0, false}, {5, 0, false}}},
                      GradeCase{"ChangeOfATenth", {{0, 0, true}, {1, 9, false}, {1.1, 10, true}, {2, 20, true}}},
                      GradeCase{"DownhillToo", {{0, 100, true}, {1, 91, false}, {1.1, 90, true}, {2, -300, true}}},
                      // Small steps add up against the last grade sent.
                      GradeCase{"DriftAddsUp", {{0, 0, true}, {1, 5, false}, {2, 9, false}, {3, 12, true}}},
                      GradeCase{"TwiceASecondAtMost",
                                {{0, 0, true},
                                 {0.1, 500, false},
                                 {0.49, 500, false},
                                 {0.5, 500, true},
                                 {0.6, -500, false},
                                 {0.99, -500, false},
                                 {1.0, -500, true}}},
                      // A change that comes back before it was due is never sent.
                      GradeCase{"BackBeforeDue", {{0, 200, true}, {0.2, 400, false}, {0.5, 205, false}}}),
    CaseName());

TEST(Silence, ZeroAfterThreeSeconds) {
  EXPECT_FALSE(powerSilent(10, 12.99));
  EXPECT_TRUE(powerSilent(10, 13));
  EXPECT_TRUE(powerSilent(10, 100));
}

TEST(Retry, DelaysDoubleUpToFiveSeconds) {
  const double expected[] = {1, 1, 2, 4, 5, 5, 5};
  for (int failures = 0; failures < 7; ++failures) {
    EXPECT_EQ(retryDelay(failures), expected[failures]) << failures << " failures";
  }
  EXPECT_EQ(retryDelay(1000), kLongestRetrySeconds);
}

TEST(Retry, PlanWaitsAfterEachFailureAndClearsOnSuccess) {
  RetryPlan plan;
  EXPECT_TRUE(retryDue(plan, 0));
  noteAttemptFailed(plan, 10);
  EXPECT_FALSE(retryDue(plan, 10.9));
  EXPECT_TRUE(retryDue(plan, 11));
  noteAttemptFailed(plan, 11);
  EXPECT_FALSE(retryDue(plan, 12.9));
  EXPECT_TRUE(retryDue(plan, 13));
  noteLinkUp(plan);
  EXPECT_TRUE(retryDue(plan, 13));
  noteAttemptFailed(plan, 20);
  EXPECT_EQ(plan.nextTry, 21);
}

TEST(StartUp, GivesUpAfterFifteenSeconds) {
  EXPECT_FALSE(connectTimedOut(100, 114.9));
  EXPECT_TRUE(connectTimedOut(100, 115));
}

}  // namespace
}  // namespace korbalin
