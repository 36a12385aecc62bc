// When a race ends: riders 1 and 2 at the finish, and rider 3 too when a human rides it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "support.h"
#include "tests/case_name.h"

namespace korbalin {
namespace {

struct EndCase {
  const char* name;
  std::uint8_t riderCount;
  std::int16_t riderThreeFeed;  // W of a device on rider 3, 0 for none
  bool waitsForRiderThree;
};

class RaceEnd : public ::testing::TestWithParam<EndCase> {};

// Strokes every 0.2 s on stick 1 (216 W), 0.24 s on stick 2 (180 W) and
// 0.4 s on the mouse (108 W): a human rider 3 comes in last.
TEST_P(RaceEnd, WaitsForAHumanRiderThree) {
  const EndCase& c = GetParam();
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  const std::atomic<std::int16_t> watts{c.riderThreeFeed};
  if (c.riderThreeFeed != 0) sim->powerFeeds[3] = &watts;
  test::prepareRace(*sim, console, test::flatRoute(2000, 50), c.riderCount);
  console.recordPrints = false;
  long passes = 0;
  console.onPollKey = test::strokes(0.01, 10, 12, 20, passes);
  runRace(*sim, console);
  const double end = sim->route.endDistance;
  const Rider& one = sim->riders[1];
  const Rider& two = sim->riders[2];
  const Rider& three = sim->riders[3];
  EXPECT_GE(one.posX, end);
  EXPECT_GE(two.posX, end);
  // The last awaited rider crossed the end in the last pass, whose step no
  // longer counts.
  const double lastOfOneAndTwo = std::max(one.riderTime, two.riderTime);
  if (c.waitsForRiderThree) {
    EXPECT_GE(three.posX, end);
    EXPECT_NEAR(three.riderTime, sim->race.elapsed - 0.01, 1e-9);
    EXPECT_LT(lastOfOneAndTwo, three.riderTime - 10);
  } else {
    EXPECT_NEAR(lastOfOneAndTwo, sim->race.elapsed - 0.01, 1e-9);
  }
}

// Three players and no joystick: riders 1 and 2 crawl and are not waited
// for; the race ends when the mouse rider is at the end, and the finish
// order lists them as not finished. A stick plugged in during the race is
// waited for as any other.
TEST(RaceEnd, RidersWithoutAJoystickSinceTheStartAreNotWaitedFor) {
  for (const bool pluggedLater : {false, true}) {
    MemoryConsole console;
    console.setJoystickConnected(0, false);
    console.setJoystickConnected(1, false);
    auto sim = std::make_unique<Simulation>();
    test::prepareRace(*sim, console, test::flatRoute(2000, 50), 3);
    console.recordPrints = false;
    long passes = 0;
    const auto pedal = test::strokes(0.01, 10, 12, 20, passes);
    console.onPollKey = [&](MemoryConsole& c) {
      pedal(c);
      if (pluggedLater && passes == 100) c.setJoystickConnected(0, true);
      // A bound against a race that never ends.
      if (passes > 2000000) c.pushKey(kKeyEsc);
    };
    runRace(*sim, console);
    const double end = sim->route.endDistance;
    EXPECT_GE(sim->riders[3].posX, end) << pluggedLater;
    EXPECT_LT(sim->riders[2].posX, 100) << pluggedLater;
    EXPECT_TRUE(raceFinished(*sim)) << pluggedLater;
    if (pluggedLater) {
      EXPECT_GE(sim->riders[1].posX, end);
    } else {
      EXPECT_LT(sim->riders[1].posX, 100);
      const FinishOrder order = finishOrder(sim->riders, end);
      EXPECT_EQ(order[0].rider, 3);
      EXPECT_TRUE(order[0].finished);
      EXPECT_FALSE(order[1].finished);
      EXPECT_FALSE(order[2].finished);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RaceEnd,
                         ::testing::Values(EndCase{"ThreeHumans", 3, 0, true},
                                           EndCase{"DeviceOnRiderThree", 0, 100, true},
                                           // Rider 3 at 200 W, ahead of rider 1 and behind rider 2.
                                           EndCase{"OneHuman", 1, 0, false},
                                           // Rider 3 at 200 W, ahead of rider 2.
                                           EndCase{"TwoHumans", 2, 0, false}),
                         test::CaseName());

}  // namespace
}  // namespace korbalin
