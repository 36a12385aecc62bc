#include "control/net_race.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

#include "tests/core/support.h"

namespace korbalin {
namespace {

// Hills every 350 m up to the finish at 500 m.
std::vector<RoutePoint> hills() {
  std::vector<RoutePoint> points;
  for (double d = 0; d <= 500; d += 25) points.push_back({d, 100 + 6 * std::sin(d / 350 * 6.283185307179586)});
  points.push_back({600, 100});
  return points;
}

struct NetFixture {
  std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
  MemoryConsole console;
  std::unique_ptr<NetShared> shared = std::make_unique<NetShared>();
  NetRace net;

  explicit NetFixture(int delay = 2) {
    test::prepareRace(*sim, console, hills());
    resetBoard(shared->board, startPowers(), delay);
    net.shared = shared.get();
    net.passesPerTick = passesPerTick(sim->race.timeStep);
    net.inputDelay = delay;
    net.ticksPerHash = ticksPerStateHash(net.passesPerTick * sim->race.timeStep);
    net.host = true;
    net.local = {false, true, true, true};
  }
};

void expectSameRiders(const RiderTable& a, const RiderTable& b) {
  for (int r = 1; r <= kRiderCount; ++r) {
    const Rider& x = a[static_cast<std::size_t>(r)];
    const Rider& y = b[static_cast<std::size_t>(r)];
    EXPECT_EQ(std::bit_cast<std::uint64_t>(x.posX), std::bit_cast<std::uint64_t>(y.posX)) << r;
    EXPECT_EQ(x.riderTime, y.riderTime) << r;
    EXPECT_EQ(x.energy, y.energy) << r;
    EXPECT_EQ(x.odometer, y.odometer) << r;
  }
}

// Every slot sampled here at its constant start power: the lockstep loop is
// the race on one machine, to the last bit, and it hashes its state each second.
TEST(NetRace, ConstantRidersRaceAsOnOneMachine) {
  auto alone = std::make_unique<Simulation>();
  MemoryConsole console;
  test::prepareRace(*alone, console, hills());
  runRace(*alone, console);

  NetFixture f;
  EXPECT_EQ(runNetRace(*f.sim, f.console, f.net), NetRaceEnd::Finished);
  expectSameRiders(alone->riders, f.sim->riders);
  for (int r = 1; r <= kRiderCount; ++r) {
    EXPECT_STREQ(alone->keptStatusLines[static_cast<std::size_t>(r)].text.data(),
                 f.sim->keptStatusLines[static_cast<std::size_t>(r)].text.data());
  }
  EXPECT_EQ(f.sim->race.elapsed, alone->race.elapsed);
  // One hash a simulated second, of the state after its last tick.
  const std::uint32_t ticks = f.shared->board.nextTick;
  const std::uint32_t hashes = f.shared->hashCount.load();
  EXPECT_EQ(hashes, ticks / 20);
  EXPECT_EQ(f.shared->hashTick[(hashes - 1) % kOwnHashRing].load(), hashes * 20 - 1);
  EXPECT_EQ(f.shared->hashValue[(hashes - 1) % kOwnHashRing].load() == 0, false);
}

// A peer's power missing for tick 7: the race stops before it and says for
// whom it waits. Esc on the host then ends the race at tick 7 + 2 + 1, the
// first its samples never reached, so no machine can have run it: the host
// runs up to there once the peer's powers come, and samples no further.
TEST(NetRace, ALatePeerHoldsTheRaceAndTheHostsEscEndsItWhereNoMachineIsYet) {
  NetFixture f(2);
  f.net.local[2] = false;
  for (std::uint32_t tick = 2; tick < 7; ++tick) storeInput(f.shared->board, 2, tick, 250);
  int polls = 0;
  f.console.onPollKey = [&](MemoryConsole& console) {
    console.advanceClockSeconds(0.002);
    if (++polls == 2000) console.pushKey(kKeyEsc);
    if (polls == 3000) {
      for (std::uint32_t tick = 7; tick < 20; ++tick) storeInput(f.shared->board, 2, tick, 250);
    }
  };
  EXPECT_EQ(runNetRace(*f.sim, f.console, f.net), NetRaceEnd::Ended);
  EXPECT_EQ(f.shared->endAtTick.load(), 10u);
  EXPECT_EQ(f.shared->board.nextTick.load(), 10u);
  std::int16_t power = 0;
  EXPECT_TRUE(inputFor(f.shared->board, 1, 9, power));
  EXPECT_FALSE(inputFor(f.shared->board, 1, 10, power));
  EXPECT_NE(f.console.printedText().find("CZEKAM NA GRACZA 2"), std::string::npos);
}

TEST(NetRace, ARiderThatStandsIsNotWaitedForAndAJoinersEscLeaves) {
  NetFixture f;
  f.net.local[2] = false;
  for (std::uint32_t tick = 2; tick < 10; ++tick) storeInput(f.shared->board, 2, tick, 250);
  standFrom(f.shared->board, 2, 10);
  EXPECT_EQ(runNetRace(*f.sim, f.console, f.net), NetRaceEnd::Finished);
  EXPECT_GE(f.sim->riders[1].posX, f.sim->route.endDistance);
  EXPECT_LT(f.sim->riders[2].posX, f.sim->route.endDistance);
  EXPECT_EQ(f.sim->riders[2].power, 0);

  NetFixture j(3);
  j.net.host = false;
  j.net.local = {false, false, true, false};
  for (int slot : {1, 3}) {
    for (std::uint32_t tick = 3; tick < 50; ++tick) storeInput(j.shared->board, slot, tick, 280);
  }
  j.console.onPollKey = [&](MemoryConsole& console) {
    if (j.shared->board.nextTick.load() == 20) console.pushKey(kKeyEsc);
  };
  EXPECT_EQ(runNetRace(*j.sim, j.console, j.net), NetRaceEnd::Left);
  // Its powers reach up to tick 20 + 3: it stands from the next.
  EXPECT_EQ(j.shared->leaveFrom.load(), 24u);

  NetFixture lost;
  lost.shared->lost = true;
  EXPECT_EQ(runNetRace(*lost.sim, lost.console, lost.net), NetRaceEnd::Lost);
  NetFixture differ;
  differ.shared->mismatch = true;
  EXPECT_EQ(runNetRace(*differ.sim, differ.console, differ.net), NetRaceEnd::Mismatch);
}

// Once a rider stands because its machine left, the others see it: its
// facts' place says "ZAWODNIK 2 ROZLACZONY" and no facts come back over it.
TEST(NetRace, ARiderWhoseMachineLeftIsSaidToHaveLeft) {
  NetFixture f;
  f.net.local[2] = false;
  for (std::uint32_t tick = 2; tick < 10; ++tick) storeInput(f.shared->board, 2, tick, 250);
  standFrom(f.shared->board, 2, 10);
  RiderLeftNotices left;
  EXPECT_EQ(runNetRace(*f.sim, f.console, f.net, left), NetRaceEnd::Finished);
  EXPECT_EQ(left.gone, (std::array<bool, kRiderSlots>{false, false, true, false}));
  const int besideX = static_cast<int>(kStatusX + kBesideStatusColumn * kTextCellWidth);
  std::vector<std::string> beside;
  for (const PrintRecord& print : f.console.prints()) {
    if (print.x == besideX && print.y == 0) beside.push_back(print.text);
  }
  const auto first = std::find_if(beside.begin(), beside.end(),
                                  [](const std::string& text) { return text.find("ZAWODNIK 2 ROZLACZONY") == 0; });
  ASSERT_NE(first, beside.end());
  // Its facts stood there before it left.
  EXPECT_NE(first, beside.begin());
  for (auto it = first; it != beside.end(); ++it) EXPECT_EQ(it->find("ZAWODNIK 2 ROZLACZONY"), 0u) << *it;
  EXPECT_EQ(f.console.printedText().find("ZAWODNIK 1 ROZLACZONY"), std::string::npos);
  EXPECT_EQ(f.console.printedText().find("ZAWODNIK 3 ROZLACZONY"), std::string::npos);
}

}  // namespace
}  // namespace korbalin
