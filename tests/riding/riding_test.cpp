#include "riding/riding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/balance_speed.h"
#include "tests/case_name.h"
#include "tests/route_points.h"

namespace korbalin {
namespace {

// kg, rider 1's mass when its prompt is left empty, which sets the race's rolling force.
constexpr double kRiderOneMass = 80;

RaceState defaultRace() {
  RaceState race;
  race.rollForce = kRollingFactor * kRiderOneMass;
  return race;
}

Rider flatRider(double mass, std::int16_t power, double speed) {
  Rider rider;
  rider.mass = mass;
  rider.power = power;
  rider.velX = speed;
  return rider;
}

TEST(StepRider, FirstStepOnTheFlatGainsWhatTheForcesGive) {
  RaceState race = defaultRace();
  Rider rider = flatRider(90, 250, 0.1);
  stepRider(rider, race, false);
  EXPECT_NEAR(rider.velX, 0.1 + 0.01 * (250.0 / 9 - (4.0 + 0.002) / 90), 1e-12);
  EXPECT_EQ(rider.velY, 0);
  EXPECT_NEAR(rider.posX, rider.velX * 0.01, 1e-15);
  EXPECT_DOUBLE_EQ(race.lastSpeed, 0.1);
  EXPECT_EQ(race.elapsed, 0);  // only rider 1's step advances the race time
  stepRider(rider, race, true);
  EXPECT_DOUBLE_EQ(race.elapsed, 0.01);
}

TEST(StepRider, EveryRiderRollsAgainstRiderOnesMass) {
  // Rider 3 (70 kg) coasting at 5 m/s slows by (4 N + drag) / 70 kg, where
  // the 4 N come from rider 1's 80 kg.
  RaceState race = defaultRace();
  Rider rider = flatRider(70, 0, 5);
  stepRider(rider, race, false);
  EXPECT_NEAR(rider.velX, 5 - 0.01 * (4.0 + 0.2 * 25) / 70, 1e-12);
}

TEST(StepRider, RiderStalledOnAClimbStandsStill) {
  // A 1.2 rad climb (about 260 %) is too steep for 50 W: velX falls below
  // 0 and is held there, and the rider neither rises nor slides.
  RaceState race = defaultRace();
  Rider rider = flatRider(80, 50, 0);
  rider.dirCos = std::cos(1.2);
  rider.dirSin = std::sin(1.2);
  rider.velX = 0.01;
  rider.velY = 0.4;
  rider.posX = 50;
  rider.posY = 100;
  rider.odometer = 7;
  stepRider(rider, race, false);
  EXPECT_EQ(rider.velX, 0);
  EXPECT_EQ(rider.velY, 0);
  EXPECT_EQ(rider.posX, 50);
  EXPECT_EQ(rider.posY, 100);
  // Without power it stands from then on, and its distance no longer grows.
  rider.power = 0;
  for (int i = 0; i < 1000; ++i) {
    stepRider(rider, race, false);
    addToCounters(rider, race);
  }
  EXPECT_EQ(rider.posX, 50);
  EXPECT_EQ(rider.posY, 100);
  EXPECT_EQ(race.lastSpeed, 0);
  EXPECT_EQ(rider.odometer, 7);
}

TEST(FollowRoute, TurnsIntoTheNextSegmentKeepingTheSpeed) {
  auto route = std::make_unique<RouteTable>();
  test::fillRoute(*route, {{0, 100}, {30, 104}, {60, 104}, {60, 104}, {90, 100}});
  RaceState race = defaultRace();
  RiderTable riders;
  startRiders(riders, *route);
  Rider& rider = riders[1];
  EXPECT_EQ(riders[1].power, 300);
  EXPECT_EQ(riders[2].power, 250);
  EXPECT_EQ(riders[3].power, 200);

  ASSERT_TRUE(followRoute(rider, race, *route));
  EXPECT_EQ(rider.nextPoint, 1);
  EXPECT_DOUBLE_EQ(rider.dirCos, 30 / std::sqrt(916.0));
  EXPECT_DOUBLE_EQ(rider.dirSin, 4 / std::sqrt(916.0));
  EXPECT_DOUBLE_EQ(std::hypot(rider.velX, rider.velY), 0.1);
  EXPECT_FALSE(followRoute(rider, race, *route));  // short of point 1

  // The zero-length segment from point 2 to 3 keeps the flat direction.
  rider.posX = 60;
  rider.velX = 8;
  rider.velY = 0;
  ASSERT_TRUE(followRoute(rider, race, *route));
  ASSERT_TRUE(followRoute(rider, race, *route));
  EXPECT_EQ(rider.nextPoint, 3);
  EXPECT_EQ(rider.dirCos, 1);
  EXPECT_EQ(rider.dirSin, 0);
  EXPECT_EQ(rider.velX, 8);
  // Past the last point the rider keeps the last segment's direction.
  ASSERT_TRUE(followRoute(rider, race, *route));
  rider.posX = 200;
  EXPECT_FALSE(followRoute(rider, race, *route));
  EXPECT_EQ(rider.nextPoint, 4);
  EXPECT_LT(rider.dirSin, 0);
}

// Cases that would otherwise end in a division by zero or a blow-up.
struct FiniteCase {
  const char* name;
  double mass;
  std::int16_t power;
  double speed;
  double slopeAngle;  // rad
  double timeStep;    // s
};

class StepRiderStaysFinite : public ::testing::TestWithParam<FiniteCase> {};

TEST_P(StepRiderStaysFinite, OverAMinuteOfSteps) {
  const FiniteCase& c = GetParam();
  RaceState race = defaultRace();
  race.timeStep = c.timeStep;
  Rider rider = flatRider(c.mass, c.power, c.speed);
  rider.dirCos = std::cos(c.slopeAngle);
  rider.dirSin = std::sin(c.slopeAngle);
  for (int i = 0; i < 6000; ++i) {
    stepRider(rider, race, true);
    ASSERT_TRUE(std::isfinite(rider.posX) && std::isfinite(rider.posY)) << "step " << i;
    ASSERT_TRUE(std::isfinite(rider.velX) && std::isfinite(rider.velY)) << "step " << i;
    ASSERT_TRUE(std::isfinite(race.lastSpeed)) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StepRiderStaysFinite,
                         ::testing::Values(FiniteCase{"StoppedAtZeroWatts", 80, 0, 0, 0, 0.01},
                                           FiniteCase{"TinyMassTopPower", 0.001, 32767, 0.1, 0, 0.1},
                                           FiniteCase{"TinyMassDownhill", 0.5, 32767, 0.1, -0.5, 0.1},
                                           FiniteCase{"LongStepsSteepDescent", 70, 300, 0.1, -1.5, 1.0},
                                           FiniteCase{"VerticalWall", 80, 250, 0.1, 1.5707963267948966, 0.01}),
                         test::CaseName());

// Drag over a step takes at most the rider's whole speed: it is capped at
// speed x mass / dt newtons. One step on the flat, worked out by hand.
struct DragCase {
  const char* name;
  double mass;           // kg, rider 1's too (rolling 0.05 N per kg)
  std::int16_t power;    // W
  double speed;          // m/s
  double timeStep;       // s
  double expectedSpeed;  // m/s after the step
};

class DragCap : public ::testing::TestWithParam<DragCase> {};

TEST_P(DragCap, OneStepOnTheFlat) {
  const DragCase& c = GetParam();
  RaceState race;
  race.rollForce = kRollingFactor * c.mass;
  race.timeStep = c.timeStep;
  Rider rider = flatRider(c.mass, c.power, c.speed);
  stepRider(rider, race, false);
  EXPECT_NEAR(rider.velX, c.expectedSpeed, 1e-9);
  EXPECT_EQ(rider.velY, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DragCap,
    ::testing::Values(
        // 0.1 kg at 10 m/s: 20 N of drag would take 20 m/s in 0.1 s; capped at
        // 10 x 0.1 / 0.1 = 10 N, with 0.005 N rolling and 5 W / (0.1 kg x 10 m/s).
        DragCase{"CapAppliesToATinyMass", 0.1, 5, 10, 0.1, 10 + 0.1 * (5 - (0.005 + 10) / 0.1)},
        // 30 kg at 60 m/s: 720 N over 0.1 s is 72 N s, short of 60 x 30; the
        // drive is 300 W / (30 kg x 60 m/s), rolling 1.5 N.
        DragCase{"CapLeavesAFastLightRider", 30, 300, 60, 0.1, 60 + 0.1 * (300.0 / 1800 - (1.5 + 720) / 30)},
        DragCase{"CapLeavesARiderAtRacePace", 80, 300, 10, 0.01, 10 + 0.01 * (300.0 / 800 - (4 + 20) / 80.0)}),
    test::CaseName());

TEST(StepRider, StoppedRiderWhoPedalsAgainMovesAgain) {
  RaceState race = defaultRace();
  Rider rider = flatRider(80, 0, 0);
  stepRider(rider, race, false);
  EXPECT_EQ(rider.velX, 0);
  rider.power = 200;
  stepRider(rider, race, false);
  // The drive is taken at the new speed v: v = 0.01 (200 / (80 v) - 4 / 80),
  // v^2 + 0.0005 v - 0.025 = 0.
  EXPECT_NEAR(rider.velX, (-0.0005 + std::sqrt(0.0005 * 0.0005 + 4 * 0.025)) / 2, 1e-12);
  EXPECT_NEAR(rider.velX, 0.15786, 1e-5);
  EXPECT_EQ(race.lastSpeed, 0);
}

struct CreepCase {
  const char* name;
  double mass;
  std::int16_t power;
  double slopeAngle;    // rad
  double timeStep;      // s
  double riderOneMass;  // kg, for the rolling force
  double speed;         // m/s, the balance worked out by hand
};

class CreepingRider : public ::testing::TestWithParam<CreepCase> {};

// From a stop the rider comes up to the speed where its power balances the
// climb, never beyond it, and creeps on at that speed.
TEST_P(CreepingRider, ClimbsAtTheSpeedItsPowerHolds) {
  const CreepCase& c = GetParam();
  RaceState race;
  race.rollForce = kRollingFactor * c.riderOneMass;
  race.timeStep = c.timeStep;
  Rider rider = flatRider(c.mass, c.power, 0);
  rider.dirCos = std::cos(c.slopeAngle);
  rider.dirSin = std::sin(c.slopeAngle);
  const double balance = test::balanceSpeed(c.mass, c.power, c.slopeAngle, race.rollForce);
  ASSERT_NEAR(balance, c.speed, 5e-5);
  const long steps = std::lround(30 / c.timeStep);
  for (long i = 0; i < steps; ++i) {
    stepRider(rider, race, true);
    ASSERT_LE(std::hypot(rider.velX, rider.velY), balance * (1 + 1e-12)) << "step " << i;
  }
  EXPECT_NEAR(std::hypot(rider.velX, rider.velY), balance, balance * 1e-9);
  // Along the climb, not off it.
  EXPECT_NEAR(rider.posY * rider.dirCos, rider.posX * rider.dirSin, 1e-9);
  // Thirty seconds at that speed, less what it took to get there.
  EXPECT_NEAR(std::hypot(rider.posX, rider.posY), 30 * balance, balance * 2 * std::max(c.timeStep, 0.05));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreepingRider,
    ::testing::Values(CreepCase{"EightyKilosAtThreeWattsUpFivePercent", 80, 3, std::atan(0.05), 0.01, 80, 0.0695},
                      CreepCase{"FastSteps", 80, 3, std::atan(0.05), 0.1, 80, 0.0695},
                      CreepCase{"FineSteps", 80, 3, std::atan(0.05), 0.001, 80, 0.0695},
                      // 100 m up over 50 m, rolling from rider 1's 300 kg.
                      CreepCase{"HeavyRiderTwoUpAWall", 310, 250, std::atan(2.0), 0.01, 300, 0.09168},
                      CreepCase{"HeavyRiderThreeUpAWall", 290, 200, std::atan(2.0), 0.01, 300, 0.07839},
                      CreepCase{"FiftyWattsUpAboutTwoHundredSixtyPercent", 80, 50, 1.2, 0.01, 80, 0.06822},
                      CreepCase{"OneWattUpTenPercent", 30, 1, std::atan(0.1), 0.1, 30, 0.03249}),
    test::CaseName());

// A nearly stopped rider's step gives it no more kinetic energy than its
// pedals deliver in that step, however long the step and however slow the
// rider: the drive neither divides by zero nor throws the rider forward.
TEST(StepRider, NearlyStoppedRiderGainsNoMoreThanItsPedalsGive) {
  for (const double timeStep : {0.1, 0.01, 0.001}) {
    for (const double speed : {0.0, 1e-300, 1e-9, 0.05, 0.0999}) {
      for (const std::int16_t power : {1, 300, 32767}) {
        for (const double slopeAngle : {0.0, 0.05, -0.05, 1.2}) {
          SCOPED_TRACE(testing::Message()
                       << "dt " << timeStep << " v " << speed << " P " << power << " slope " << slopeAngle);
          RaceState race = defaultRace();
          race.timeStep = timeStep;
          Rider rider = flatRider(80, power, speed * std::cos(slopeAngle));
          rider.velY = speed * std::sin(slopeAngle);
          rider.dirCos = std::cos(slopeAngle);
          rider.dirSin = std::sin(slopeAngle);
          stepRider(rider, race, false);
          const double after = std::hypot(rider.velX, rider.velY);
          ASSERT_TRUE(std::isfinite(after));
          EXPECT_GT(after, 0);
          // Downhill gravity adds what the rider falls in the step.
          const double fall = 9.81 * std::max(-std::sin(slopeAngle), 0.0) * timeStep * after;
          EXPECT_LE(0.5 * 80 * (after * after - speed * speed), power * timeStep + 80 * fall + 1e-9);
        }
      }
    }
  }
}

// The start speed, turned into a first segment of 40 m rising 3 m, comes out
// a rounding below 0.1 m/s; the first step still drives the rider as at the
// start speed: 300 W / (80 kg x 0.1 m/s).
TEST(StepRider, StartSpeedARoundingBelowItsValueKeepsTheStartsDrive) {
  auto route = std::make_unique<RouteTable>();
  test::fillRoute(*route, {{0, 100}, {40, 103}, {80, 103}});
  RaceState race = defaultRace();
  RiderTable riders;
  startRiders(riders, *route);
  riders[1].mass = 80;
  ASSERT_TRUE(followRoute(riders[1], race, *route));
  ASSERT_LT(std::hypot(riders[1].velX, riders[1].velY), 0.1);
  stepRider(riders[1], race, true);
  const double c = 40 / std::sqrt(1609.0);
  const double s = 3 / std::sqrt(1609.0);
  const double gain = 0.01 * (300 / 8.0 - 9.81 * s - 4 * c / 80 - 0.2 * 0.01 / 80);
  EXPECT_NEAR(riders[1].velX, (0.1 + gain) * c, 1e-12);
  EXPECT_NEAR(riders[1].velY, (0.1 + gain) * s, 1e-12);
}

TEST(Counters, AddOnlyWhatTheStepGives) {
  RaceState race = defaultRace();
  race.elapsed = 3;
  race.lastSpeed = 5;
  Rider rider = flatRider(80, 300, 5);
  rider.odometer = 0.1;
  addToCounters(rider, race);
  EXPECT_DOUBLE_EQ(rider.odometer, 0.15);
  EXPECT_DOUBLE_EQ(rider.energy, 3);
  EXPECT_EQ(rider.riderTime, 3);
}

}  // namespace
}  // namespace korbalin
