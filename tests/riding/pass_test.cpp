#include "riding/pass.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/route_points.h"

namespace korbalin {
namespace {

// Writes down every call of the pass and hands out fixed powers.
struct RecordingTurn {
  RiderTable* riders = nullptr;
  std::int16_t powers[kRiderSlots] = {0, 300, 0, 1000};
  std::string calls;
  double posXBeforeStep[kRiderSlots] = {};

  void note(char call, int r) {
    calls.push_back(call);
    calls.push_back(static_cast<char>('0' + r));
    calls.push_back(' ');
  }
  void pointPassed(int r) { note('P', r); }
  void beforeStep(int r) {
    note('B', r);
    posXBeforeStep[r] = (*riders)[static_cast<std::size_t>(r)].posX;
  }
  std::int16_t power(int r) {
    note('W', r);
    return powers[r];
  }
  void afterStep(int r) { note('A', r); }
};

TEST(StepPass, EachRiderPassesStepsWithItsPowerAndCountsInTurn) {
  RouteTable route;
  test::fillRoute(route, {{0, 100}, {50, 100}, {100, 100}, {150, 100}});
  RiderTable riders;
  startRiders(riders, route);
  for (Rider& rider : riders) rider.mass = 80;
  RaceState race;
  race.rollForce = 4;
  RecordingTurn turn;
  turn.riders = &riders;

  // The first pass: every rider passes the start point before it is drawn.
  stepPass(riders, race, route, turn);
  EXPECT_EQ(turn.calls, "P1 B1 W1 A1 P2 B2 W2 A2 P3 B3 W3 A3 ");
  EXPECT_DOUBLE_EQ(race.elapsed, 0.01);
  for (int r = 1; r <= kRiderCount; ++r) {
    const Rider& rider = riders[static_cast<std::size_t>(r)];
    EXPECT_EQ(turn.posXBeforeStep[r], 0) << r;
    EXPECT_EQ(rider.power, turn.powers[r]) << r;
    EXPECT_DOUBLE_EQ(rider.energy, 0.01 * turn.powers[r]) << r;
  }
  // 0.1 m/s + 0.01 s x (power / (80 kg x 0.1 m/s) - (4 N + 0.2 x 0.01 N) / 80 kg)
  EXPECT_DOUBLE_EQ(riders[2].velX, 0.1 - 0.01 * 4.002 / 80);
  EXPECT_DOUBLE_EQ(riders[3].velX, 0.1 + 0.01 * (1000 / 8.0 - 4.002 / 80));

  // Riders 1 and 2 have no point to pass; rider 3, put beyond the end, passes
  // the next point (one a pass) and counts no more.
  turn.calls.clear();
  riders[3].posX = 160;
  const Rider before = riders[3];
  stepPass(riders, race, route, turn);
  EXPECT_EQ(turn.calls, "B1 W1 A1 B2 W2 A2 P3 B3 W3 A3 ");
  EXPECT_DOUBLE_EQ(race.elapsed, 0.02);
  EXPECT_GT(riders[3].posX, before.posX);
  EXPECT_EQ(riders[3].odometer, before.odometer);
  EXPECT_EQ(riders[3].energy, before.energy);
  EXPECT_EQ(riders[3].riderTime, before.riderTime);
  EXPECT_DOUBLE_EQ(riders[1].riderTime, 0.02);
}

// The same turn with rider 2 replayed: its turn is the replay's, then its
// drawing, polling and status line; the physics leaves it alone.
struct ReplayingTurn : RecordingTurn {
  bool passes = false;  // what the replay says of point passing
  bool replays(int r) const { return r == 2; }
  bool replay(int r) {
    note('R', r);
    (*riders)[static_cast<std::size_t>(r)].posX = 42;
    return passes;
  }
};

TEST(StepPass, AReplayedRiderMovesByItsReplayAloneInItsTurn) {
  RouteTable route;
  test::fillRoute(route, {{0, 100}, {50, 100}, {100, 100}, {150, 100}});
  RiderTable riders;
  startRiders(riders, route);
  for (Rider& rider : riders) rider.mass = 80;
  RaceState race;
  race.rollForce = 4;
  ReplayingTurn turn;
  turn.riders = &riders;
  for (const bool passes : {true, false}) {
    turn.calls.clear();
    turn.passes = passes;
    const Rider before = riders[2];
    stepPass(riders, race, route, turn);
    EXPECT_EQ(turn.calls, std::string(passes ? "P1 B1 W1 A1 R2 P2 " : "B1 W1 A1 R2 ") + "B2 W2 A2 " +
                              (passes ? "P3 " : "") + "B3 W3 A3 ");
    EXPECT_EQ(riders[2].posX, 42);
    EXPECT_EQ(riders[2].velX, before.velX);
    EXPECT_EQ(riders[2].nextPoint, before.nextPoint);
    EXPECT_EQ(riders[2].odometer, before.odometer);
    EXPECT_EQ(riders[2].power, before.power);
  }
  EXPECT_DOUBLE_EQ(race.elapsed, 0.02);
}

}  // namespace
}  // namespace korbalin
