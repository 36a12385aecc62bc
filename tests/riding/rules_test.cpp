/*
 * Pins down when a race counts as over and which kinds of rider 3 can hold it open. The two tables
 * work alike: each row sets the riders' posX, passes raceOver the flags for that row and compares
 * the answer. The first table varies who is out, the second who has had no input. The last test
 * covers riderThreeWaitedFor, whose answer the tables write by hand as riderThreeWaited.
 */
#include "riding/rules.h"

#include <gtest/gtest.h>

namespace korbalin {
namespace {

constexpr double kEnd = 1000;

// Who the race waits for: riders 1 and 2 always, rider 3 only when it is
// waited for; a rider out of the race (a stopped ghost, a machine that left)
// holds nothing up.
TEST(RaceOver, WhenEveryRiderItWaitsForIsInOrOut) {
  struct Case {
    const char* name;
    double posX[kRiderSlots];
    bool riderThreeWaited;
    RiderFlags out;
    bool over;
  };
  // Being out excuses only the rider flagged. In "1 out, 2 short" rider 1 is excused at 10, but
  // rider 2 at 10 still holds the race, and rider 3 at kEnd changes nothing.
  const Case cases[] = {
      {"nobody in", {0, 10, 10, 10}, true, {}, false},
      {"1 and 2 in, 3 not waited for", {0, kEnd, kEnd, 10}, false, {}, true},
      {"1 and 2 in, 3 waited for", {0, kEnd, kEnd, 10}, true, {}, false},
      {"all in", {0, kEnd, kEnd + 5, kEnd}, true, {}, true},
      {"2 short", {0, kEnd, kEnd - 0.001, kEnd}, false, {}, false},
      {"2 short but out", {0, kEnd, 10, 10}, false, {false, false, true, false}, true},
      {"3 waited for but out", {0, kEnd, kEnd, 10}, true, {false, false, false, true}, true},
      {"1 out, 2 short", {0, 10, 10, kEnd}, false, {false, true, false, false}, false},
      {"slot 0 counts for nothing", {kEnd, 10, 10, 10}, false, {true, false, false, false}, false},
  };
  for (const Case& c : cases) {
    // A fresh zeroed table for each row, so no position carries over from the row before.
    RiderTable riders{};
    for (std::size_t r = 0; r < kRiderSlots; ++r) riders[r].posX = c.posX[r];
    EXPECT_EQ(raceOver(riders, kEnd, c.riderThreeWaited, c.out), c.over) << c.name;
  }
}

// A person's rider whose input has been missing since the start is waited
// for only until some other rider has reached the end.
TEST(RaceOver, ARiderWithoutInputSinceTheStartHoldsNothingUpOnceAnotherArrived) {
  struct Case {
    const char* name;
    double posX[kRiderSlots];
    bool riderThreeWaited;
    RiderFlags withoutInput;
    bool over;
  };
  // The releasing arrival may be rider 3's even when the race does not wait for it: with riders 1
  // and 2 lacking input, rider 3 at 500 leaves the race open and at kEnd ends it.
  const Case cases[] = {
      {"1 without input, 2 in", {0, 10, kEnd, 10}, false, {false, true, false, false}, true},
      {"1 without input, 2 short", {0, 10, 900, 10}, false, {false, true, false, false}, false},
      {"1 and 2 without input, nobody in", {0, 10, 10, 500}, false, {false, true, true, false}, false},
      {"1 and 2 without input, 3 in", {0, 10, 10, kEnd}, false, {false, true, true, false}, true},
      {"1 and 2 without input, the mouse rider short", {0, 10, 10, 900}, true, {false, true, true, false}, false},
      {"1 and 2 without input, the mouse rider in", {0, 10, 10, kEnd}, true, {false, true, true, false}, true},
      {"3 waited for without input, 1 and 2 in", {0, kEnd, kEnd, 10}, true, {false, false, false, true}, true},
      {"slot 0 counts for nothing", {kEnd, 10, 10, 10}, false, {false, true, true, false}, false},
  };
  for (const Case& c : cases) {
    RiderTable riders{};
    for (std::size_t r = 0; r < kRiderSlots; ++r) riders[r].posX = c.posX[r];
    // Nobody is out here, so a true answer can come only from arrivals and missing input.
    EXPECT_EQ(raceOver(riders, kEnd, c.riderThreeWaited, RiderFlags{}, c.withoutInput), c.over) << c.name;
  }
}

TEST(RaceOver, RiderThreeIsWaitedForWhenAHumanRidesItAnywhere) {
  EXPECT_FALSE(riderThreeWaitedFor(RiderKind::ConstantPower));
  EXPECT_FALSE(riderThreeWaitedFor(RiderKind::Replay));
  for (RiderKind kind : {RiderKind::Joystick, RiderKind::Mouse, RiderKind::Device, RiderKind::Peer}) {
    EXPECT_TRUE(riderThreeWaitedFor(kind)) << riderKindText(kind);
  }
}

}  // namespace
}  // namespace korbalin
