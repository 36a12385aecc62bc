#include "sensors/policy.h"

#include <gtest/gtest.h>

#include <vector>

#include "riding/feeds.h"
#include "tests/case_name.h"

namespace korbalin {
namespace {

using test::CaseName;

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

struct TargetStep {
  double t;   // s
  int watts;  // W, what the race stores
  bool sent;  // the policy sends it
  bool lost;  // the write is then lost (unanswered or not delivered)
};

struct TargetCase {
  const char* name;
  std::vector<TargetStep> steps;
};

void PrintTo(const TargetCase& c, std::ostream* out) {
  *out << c.name;
}

class TargetWrites : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetWrites, FollowTheRules) {
  TargetSender sender;
  for (const TargetStep& step : GetParam().steps) {
    const auto watts = static_cast<std::int16_t>(step.watts);
    const bool due = targetDue(sender, watts, step.t);
    EXPECT_EQ(due, step.sent) << "at " << step.t << " s, " << step.watts << " W";
    if (due) noteTargetSent(sender, watts);
    if (step.lost) noteTargetLost(sender, step.t);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetWrites,
    ::testing::Values(
        TargetCase{"FirstAtOnceThenOnlyChanges",
                   {{0, 200, true, false}, {0.05, 200, false, false}, {9, 200, false, false}}},
        // A step change goes out at once, however soon after the last: a step's lead is two seconds.
        TargetCase{"EveryChangeAtOnce", {{0, 200, true, false}, {0.05, 201, true, false}, {0.1, 0, true, false}}},
        // A lost write is sent again after the retry delay, the target of that moment.
        TargetCase{"LostIsSentAgainLater",
                   {{0, 250, true, true},
                    {0.5, 250, false, false},
                    {0.99, 300, false, false},
                    {1.0, 300, true, false},
                    {1.05, 300, false, false}}},
        TargetCase{"LostTwiceWaitsTwice",
                   {{0, 250, true, true}, {1, 250, true, true}, {1.5, 250, false, false}, {2, 250, true, false}}}),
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

struct CrankStep {
  double t;         // s, when the notification came
  int revolutions;  // cumulative, as sent (wraps at 65536)
  int eventTime;    // 1/1024 s, as sent (wraps at 65536)
  int rpm;          // the cadence given
};

struct CrankCase {
  const char* name;
  std::vector<CrankStep> steps;
};

void PrintTo(const CrankCase& c, std::ostream* out) {
  *out << c.name;
}

class CrankCadenceSteps : public ::testing::TestWithParam<CrankCase> {};

// rpm = new revolutions x 60 x 1024 / event ticks between them, worked out by hand.
TEST_P(CrankCadenceSteps, CountRevolutionsOverTheirEventTimes) {
  CrankCadence cadence;
  for (const CrankStep& step : GetParam().steps) {
    const std::int16_t rpm = noteCrankData(cadence, static_cast<std::uint16_t>(step.revolutions),
                                           static_cast<std::uint16_t>(step.eventTime), step.t);
    EXPECT_EQ(rpm, step.rpm) << "at " << step.t << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrankCadenceSteps,
    ::testing::Values(
        // 61440 / 683 = 89.96; 2 x 61440 / 1365 = 90.02.
        CrankCase{"Steady", {{0, 100, 0, 0}, {1, 101, 683, 90}, {2, 103, 2048, 90}}},
        // 61440 / 700 = 87.77.
        CrankCase{"RoundsToTheNearest", {{0, 0, 0, 0}, {1, 1, 700, 88}}},
        // 65535 to 1 is 2 revolutions; 65000 to 829 is 1365 ticks.
        CrankCase{"BothWrapAround", {{0, 65535, 65000, 0}, {1, 1, 829, 90}}},
        // 65500 to 648 is 684 ticks: 89.82.
        CrankCase{"TimeWrapsAround", {{0, 500, 65500, 0}, {0.7, 501, 648, 90}}},
        // 65535 to 0 is 1 revolution, in 768 ticks: 80.
        CrankCase{"RevolutionsWrapAround", {{0, 65535, 1000, 0}, {1, 0, 1768, 80}}},
        CrankCase{"NoNewRevolutionKeepsItForThreeSeconds",
                  {{0, 10, 0, 0}, {1, 11, 1024, 60}, {2, 11, 1024, 60}, {3.9, 11, 1024, 60}, {4, 11, 1024, 0}}},
        // After a stop the event time may have wrapped: the count starts again.
        CrankCase{"StartsAgainAfterAStop", {{0, 10, 0, 0}, {1, 11, 1024, 60}, {5, 12, 50000, 0}, {6, 13, 51024, 60}}},
        CrankCase{"RevolutionsWithoutTimeCountNothing", {{0, 10, 100, 0}, {1, 12, 100, 0}, {2, 13, 1124, 60}}},
        // A power meter whose counter restarted mid-ride: 336 revolutions, then 14, the event time starting
        // low again too. 336 to 14 is no 65214 revolutions: the count starts again from 14, and the next
        // revolution, 720 ticks on, gives 61440 / 720 = 85.3 again.
        CrankCase{"CounterRestarts",
                  {{0, 333, 10000, 0},
                   {0.7, 334, 10720, 85},
                   {1.4, 335, 11440, 85},
                   {2.1, 336, 12160, 85},
                   {2.8, 14, 3000, kNoSensorReading},
                   {3.1, 14, 3000, kNoSensorReading},
                   {3.5, 15, 3720, 85},
                   {4.2, 16, 4440, 85}}},
        // A step back of one revolution, with the time running on, is a restart as well.
        CrankCase{"OneRevolutionBack",
                  {{0, 100, 0, 0}, {1, 101, 1024, 60}, {2, 100, 2048, kNoSensorReading}, {3, 101, 3072, 60}}},
        // 61440 / 245 = 250.8 is above what a rider pedals: the count starts again from that event;
        // 61440 / 246 = 249.8 is not.
        CrankCase{"AboveTwoHundredFiftyRestarts",
                  {{0, 10, 0, 0}, {0.3, 11, 245, kNoSensorReading}, {0.6, 12, 491, 250}, {1, 13, 1515, 60}}},
        // Two revolutions in 100 ticks (1229 rpm), then a good one: no value until two good events.
        CrankCase{"AJumpThenGood",
                  {{0, 10, 0, 0}, {1, 11, 1024, 60}, {1.1, 13, 1124, kNoSensorReading}, {2, 14, 2148, 60}}}),
    CaseName());

TEST(Cadence, FromATrainersHalves) {
  EXPECT_EQ(halfCadenceRpm(0), 0);
  EXPECT_EQ(halfCadenceRpm(1), 1);
  EXPECT_EQ(halfCadenceRpm(176), 88);
  EXPECT_EQ(halfCadenceRpm(177), 89);
  EXPECT_EQ(halfCadenceRpm(65535), 32767) << "held to the feed's range";
  EXPECT_FALSE(cadenceStopped(10, 12.99));
  EXPECT_TRUE(cadenceStopped(10, 13));
}

}  // namespace
}  // namespace korbalin
