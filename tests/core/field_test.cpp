#include "riding/field.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "riding/pass.h"
#include "riding/rules.h"
#include "support.h"
#include "tests/rider_bits.h"

namespace korbalin {
namespace {

// A rider's power (W) in a pass: changing every few passes as a tick's
// would, now and then 0, now and then far beyond what a rider holds.
std::int16_t scheduledPower(long pass, int r, int passesPerTick) {
  const auto tick = static_cast<unsigned long>(pass / passesPerTick);
  const unsigned long mixed = (tick * 2654435761UL + static_cast<unsigned long>(r) * 40503UL) % 1000UL;
  if (mixed < 60) return 0;
  if (mixed > 980) return 2000;
  return static_cast<std::int16_t>(mixed * 6 / 10);
}

// The race of three's pass with the scheduled powers, noting the speed each
// status line shows.
struct ScheduledTurn {
  RaceState* race = nullptr;
  long pass = 0;
  int passesPerTick = 1;
  std::array<double, kRiderSlots> shownSpeed{};
  void pointPassed(int) {}
  void beforeStep(int) {}
  std::int16_t power(int r) { return scheduledPower(pass, r, passesPerTick); }
  void afterStep(int r) { shownSpeed[static_cast<std::size_t>(r)] = race->lastSpeed; }
};

std::string bundledRoute(const char* name) {
  std::ifstream in(std::string(KORBALIN_TEST_DATA_DIR) + "/../../routes/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct FieldCase {
  const char* route;
  double mass;      // kg, rider 1's
  double timeStep;  // s
  int passesPerTick;
};

class FieldOfThree : public ::testing::TestWithParam<FieldCase> {};

// A field of three rides as the race of three, to the last bit of every
// rider's figures and of the race's, after every pass, and shows the same
// status lines.
TEST_P(FieldOfThree, RidesBitForBitAsTheRaceOfThree) {
  const FieldCase c = GetParam();
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  resetRace(*sim);
  setUpRun(*sim, console);
  sim->riders[1].mass = c.mass;
  sim->race.timeStep = c.timeStep;
  deriveRiders(*sim);
  RouteLoadReport report;
  ASSERT_TRUE(parseRoute(sim->route, bundledRoute(c.route), c.route, report)) << report.error;
  startRace(*sim, console);

  auto field = std::make_unique<Field>();
  startField(*field, sim->route, kRiderCount, c.mass, c.timeStep);
  ScheduledTurn turn;
  turn.race = &sim->race;
  turn.passesPerTick = c.passesPerTick;
  FieldPowers powers{};
  const double end = sim->route.endDistance;
  long passes = 0;
  for (; passes < 2000000; ++passes) {
    turn.pass = passes;
    stepPass(sim->riders, sim->race, sim->route, turn);
    for (int r = 1; r <= kRiderCount; ++r)
      powers[static_cast<std::size_t>(r)] = scheduledPower(passes, r, c.passesPerTick);
    stepFieldPass(*field, sim->route, powers);
    ASSERT_EQ(test::raceBitsDiffer(sim->race, field->race), "") << "pass " << passes;
    for (std::size_t r = 1; r <= kRiderCount; ++r) {
      ASSERT_EQ(test::riderBitsDiffer(sim->riders[r], field->riders[r]), "") << "rider " << r << " pass " << passes;
      ASSERT_TRUE(test::sameBits(turn.shownSpeed[r], field->shownSpeed[r])) << r;
    }
    const bool over = raceOver(sim->riders, end, true, RiderFlags{});
    ASSERT_EQ(over, fieldOver(*field, end, FieldFlags{})) << "pass " << passes;
    if (over) break;
  }
  ASSERT_LT(passes, 2000000) << "the race never ended";
  for (std::size_t r = 1; r <= kRiderCount; ++r) {
    char raceText[kStatusTextCapacity];
    char fieldText[kStatusTextCapacity];
    const std::size_t a = statusLineText(sim->riders[r], turn.shownSpeed[r], raceText, sizeof raceText);
    const std::size_t b = statusLineText(field->riders[r], field->shownSpeed[r], fieldText, sizeof fieldText);
    EXPECT_EQ(std::string(raceText, a), std::string(fieldText, b)) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, FieldOfThree,
                         ::testing::Values(FieldCase{"TRASA3.CSV", 80, 0.01, 5}, FieldCase{"TRASA7.CSV", 30, 0.1, 1},
                                           FieldCase{"TRASA7.CSV", 300, 0.001, 50}));

// Riders past the third ride the same three masses over again, the rolling
// force being rider 1's for all; a rider out of the race holds no field up.
TEST(Field, LaterRidersRepeatTheThreeMassesAndOutRidersHoldNothingUp) {
  RouteTable route;
  test::fillRoute(route, {{0, 0}, {10, 0}, {20, 0}});
  auto field = std::make_unique<Field>();
  startField(*field, route, kFieldMaxRiders, 70, 0.1);
  EXPECT_EQ(field->riders[4].mass, 70);
  EXPECT_EQ(field->riders[5].mass, 80);
  EXPECT_EQ(field->riders[6].mass, 60);
  EXPECT_EQ(field->riders[kFieldMaxRiders].mass, 70);
  EXPECT_EQ(field->race.rollForce, kRollingFactor * 70);

  FieldPowers powers{};
  powers.fill(400);
  FieldFlags out{};
  powers[57] = 0;
  out[57] = true;
  for (int pass = 0; pass < 10000 && !fieldOver(*field, route.endDistance, out); ++pass) {
    stepFieldPass(*field, route, powers);
  }
  ASSERT_TRUE(fieldOver(*field, route.endDistance, out));
  EXPECT_LT(field->riders[57].posX, route.endDistance);
  EXPECT_FALSE(fieldOver(*field, route.endDistance, FieldFlags{}));
  // Riders with the same mass and power ride alike.
  EXPECT_EQ(field->riders[1].riderTime, field->riders[4].riderTime);
  EXPECT_NE(field->riders[2].riderTime, field->riders[1].riderTime);
}

}  // namespace
}  // namespace korbalin
