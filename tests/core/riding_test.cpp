#include "riding/riding.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

namespace korbalin {
namespace {

RaceState defaultRace() {
  RaceState race;
  race.rollForce = kRollingFactor * kDefaultMass;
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
  // From then on it stands, and its distance no longer grows.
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
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(StepRider, StoppedRiderWhoPedalsAgainMovesAgain) {
  RaceState race = defaultRace();
  Rider rider = flatRider(80, 0, 0);
  stepRider(rider, race, false);
  EXPECT_EQ(rider.velX, 0);
  rider.power = 200;
  stepRider(rider, race, false);
  // At rest the drive is that of the start speed: 200 W / (80 kg x 0.1 m/s).
  EXPECT_NEAR(rider.velX, 0.01 * (200.0 / 8 - 4.0 / 80), 1e-12);
  EXPECT_EQ(race.lastSpeed, 0);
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
