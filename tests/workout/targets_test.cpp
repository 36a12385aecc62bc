#include "workout/targets.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace korbalin {
namespace {

Workout steps(const std::vector<WorkoutStep>& list) {
  Workout workout;
  workout.steps = list;
  return workout;
}

WorkoutStep steady(double seconds, double watts) {
  return {StepKind::Steady, TargetUnit::Watts, seconds, watts, watts, 0, 0};
}

struct Sent {
  double at;
  TrainerAsk ask;
  double watts;
};

// Rides the workout in quarter seconds, the readings of each moment from `readings`, and keeps what was sent.
std::vector<Sent> ride(const Workout& workout, double until, const std::function<TrainerReadings(double)>& readings,
                       double ftp = 250) {
  TrainerTargets targets;
  std::vector<Sent> sent;
  for (int tick = 0; tick * 0.25 <= until; ++tick) {
    const double now = tick * 0.25;
    const TrainerCommand command = trainerCommand(targets, workout, now, ftp, readings(now));
    if (command.ask != TrainerAsk::None) sent.push_back({now, command.ask, command.watts});
  }
  return sent;
}

TrainerReadings pedalling(double) {
  return {90.0, std::nullopt};
}

void expectSent(const std::vector<Sent>& sent, const std::vector<Sent>& expected) {
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(sent[i].at, expected[i].at);
    EXPECT_EQ(sent[i].ask, expected[i].ask);
    EXPECT_DOUBLE_EQ(sent[i].watts, expected[i].watts);
  }
}

TEST(TrainerTargets, SendsEachStepTwoSecondsEarlyOnceAndSimulationForFreeRideAndTheEnd) {
  const Workout workout = steps({steady(60, 100),
                                 steady(60, 300),
                                 {StepKind::FreeRide, TargetUnit::Watts, 30, 0, 0, 0, 0},
                                 {StepKind::Steady, TargetUnit::FtpFraction, 30, 0.8, 0.8, 0, 0}});
  expectSent(ride(workout, 200, pedalling), {
                                                {0, TrainerAsk::Target, 100},
                                                {58, TrainerAsk::Target, 300},
                                                {118, TrainerAsk::Simulation, 0},
                                                {148, TrainerAsk::Target, 200},  // 80 % of 250 W
                                                {178, TrainerAsk::Simulation, 0},
                                            });
}

TEST(TrainerTargets, SendsARampEverySecondAheadOfTheMoment) {
  const Workout workout = steps({{StepKind::Ramp, TargetUnit::Watts, 10, 100, 200, 0, 0}, steady(10, 200)});
  const std::vector<Sent> sent = ride(workout, 6, pedalling);
  // The target of two seconds ahead, every second: 120 W at the start, then 130, 140, ...
  expectSent(sent, {{0, TrainerAsk::Target, 120},
                    {1, TrainerAsk::Target, 130},
                    {2, TrainerAsk::Target, 140},
                    {3, TrainerAsk::Target, 150},
                    {4, TrainerAsk::Target, 160},
                    {5, TrainerAsk::Target, 170},
                    {6, TrainerAsk::Target, 180}});
}

TEST(TrainerTargets, ARiderWhoseCadenceFallsTo30RpmGetsACutTargetUntilItIsBackOver60) {
  const Workout workout = steps({steady(120, 300)});
  const auto cadence = [](double now) -> TrainerReadings {
    if (now < 10) return {90.0, 300.0};
    if (now < 20) return {30.0, 120.0};
    if (now < 25) return {55.0, 80.0};  // better, not yet over the line
    return {65.0, 80.0};
  };
  expectSent(ride(workout, 60, cadence), {
                                             {0, TrainerAsk::Target, 300},
                                             {12, TrainerAsk::Target, 75},  // 2 s under 50 rpm
                                             {25, TrainerAsk::Target, 300},
                                         });
}

TEST(TrainerTargets, WithoutCadenceAPowerFarUnderTheTargetCutsItForAWhileAndClimbsBack) {
  const Workout workout = steps({steady(120, 200)});
  const auto power = [](double now) -> TrainerReadings {
    if (now < 10) return {std::nullopt, 200.0};
    if (now < 40) return {std::nullopt, 40.0};  // stalled: a fifth of the target
    return {std::nullopt, 200.0};
  };
  const std::vector<Sent> sent = ride(workout, 40, power);
  ASSERT_GE(sent.size(), 3u);
  expectSent({sent[0], sent[1]}, {{0, TrainerAsk::Target, 200}, {15, TrainerAsk::Target, 50}});
  // After the 5 s hold the target climbs back to the whole of it over 5 s, in steps at least a second apart.
  std::size_t i = 2;
  EXPECT_GT(sent[i].at, 20);
  EXPECT_LE(sent[i].at, 21);
  for (++i; i < sent.size() && sent[i].watts > sent[i - 1].watts; ++i) {
    EXPECT_GE(sent[i].at - sent[i - 1].at, kRampTargetSeconds);
  }
  EXPECT_DOUBLE_EQ(sent[i - 1].watts, 200);
  EXPECT_LE(sent[i - 1].at, 20 + kStallReturnSeconds + kRampTargetSeconds);
  // Still stalled at the whole target (the rider gives 40 W of 200): cut again, once under half of the target
  // asked for 5 s.
  ASSERT_LT(i, sent.size());
  EXPECT_DOUBLE_EQ(sent[i].watts, 50);
  EXPECT_GT(sent[i].at, 25);
  EXPECT_LE(sent[i].at, 20 + kStallReturnSeconds + kStallPowerSeconds);
}

TEST(PowerWindow, AveragesTheLastThreeSecondsOfRiding) {
  PowerWindow window;
  EXPECT_DOUBLE_EQ(windowPower(window), 0);
  double now = 0;
  const auto rideFor = [&](double seconds, double watts) {
    for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
      now += 0.01;
      addPower(window, watts, 0.01, now);
    }
  };
  rideFor(1, 300);
  EXPECT_NEAR(windowPower(window), 300, 1e-6);  // over the one second ridden
  rideFor(10, 200);
  EXPECT_NEAR(windowPower(window), 200, 1e-6);
  rideFor(1.5, 100);
  EXPECT_NEAR(windowPower(window), 150, 4);  // half at 200, half at 100, within a bucket
  rideFor(3, 0);
  EXPECT_NEAR(windowPower(window), 0, 1e-9);
}

TEST(StepCompliance, CountsTheTimeWithinFivePercentOfTheTarget) {
  StepCompliance compliance;
  EXPECT_FALSE(complianceShare(compliance));
  addCompliance(compliance, 200, 209, 10);  // within
  addCompliance(compliance, 200, 191, 10);  // within
  addCompliance(compliance, 200, 211, 10);  // over
  addCompliance(compliance, 200, 150, 10);  // under
  addCompliance(compliance, 0, 150, 10);    // no target: not counted
  ASSERT_TRUE(complianceShare(compliance));
  EXPECT_DOUBLE_EQ(*complianceShare(compliance), 0.5);
}

TEST(IgnoredTargetWatch, SaysOnceWhenTheMeasuredPowerStaysFarFromTheTargetFor30Seconds) {
  IgnoredTargetWatch watch;
  int notes = 0;
  double firstNote = -1;
  for (int second = 0; second <= 120; ++second) {
    // Near the target for 20 s, far for 10, near for a moment, then far for good.
    const double measured = second < 20 ? 195 : second < 30 ? 100 : second == 30 ? 200 : 100;
    if (watchTarget(watch, 200, measured, second)) {
      ++notes;
      if (firstNote < 0) firstNote = second;
    }
  }
  EXPECT_EQ(notes, 1);
  EXPECT_DOUBLE_EQ(firstNote, 31 + kIgnoredSeconds);
}

}  // namespace
}  // namespace korbalin
