#include "net/lockstep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>

namespace korbalin {
namespace {

constexpr std::array<std::int16_t, kRiderSlots> kStart{0, 300, 250, 200};

TEST(Lockstep, TicksAreWholePassesOfAboutFiftyMilliseconds) {
  struct Case {
    double timeStep;
    int passes;
  };
  for (const Case c : {Case{0.01, 5}, Case{0.001, 50}, Case{0.1, 1}, Case{1.0, 1}, Case{0.03, 2},
                       Case{1e-5, kMaxPassesPerTick}, Case{1e-9, kMaxPassesPerTick}}) {
    EXPECT_EQ(passesPerTick(c.timeStep), c.passes) << c.timeStep;
  }
}

TEST(Lockstep, InputDelayCoversTheOneWayTimeAndOneTick) {
  struct Case {
    double roundTrip;  // s
    int ticks;
  };
  // On a 100 ms round trip a rider feels 2 ticks of 50 ms: under 150 ms.
  for (const Case c : {Case{0, 1}, Case{0.001, 2}, Case{0.1, 2}, Case{0.12, 3}, Case{0.2, 3}, Case{0.35, 5},
                       Case{3.0, kMaxInputDelay}, Case{-1, 1}}) {
    EXPECT_EQ(inputDelayTicks(c.roundTrip, kTickSeconds), c.ticks) << c.roundTrip;
  }
  EXPECT_EQ(inputDelayTicks(0.1, 0.1), 2);
  EXPECT_EQ(ticksPerStateHash(0.05), 20);
  EXPECT_EQ(ticksPerStateHash(0.1), 10);
  EXPECT_EQ(ticksPerStateHash(3.0), 1);
}

TEST(Lockstep, ATickRunsOnlyWithEverySlotsPower) {
  auto board = std::make_unique<InputBoard>();
  resetBoard(*board, kStart, 2);
  // The first ticks, before any sample reaches them, ride on the start powers.
  for (std::uint32_t tick : {0u, 1u}) {
    EXPECT_EQ(missingSlot(*board, tick), 0);
    for (int slot = 1; slot <= 3; ++slot) {
      std::int16_t power = -1;
      ASSERT_TRUE(inputFor(*board, slot, tick, power));
      EXPECT_EQ(power, kStart[static_cast<std::size_t>(slot)]);
    }
  }
  EXPECT_EQ(missingSlot(*board, 2), 1);
  EXPECT_EQ(storeInput(*board, 1, 2, 410), StoreResult::Stored);
  EXPECT_EQ(storeInput(*board, 3, 2, 90), StoreResult::Stored);
  EXPECT_EQ(missingSlot(*board, 2), 2);
  EXPECT_EQ(storeInput(*board, 2, 2, 0), StoreResult::Stored);
  EXPECT_EQ(missingSlot(*board, 2), 0);
  // A repeat with another power changes nothing: the first one stays.
  EXPECT_EQ(storeInput(*board, 1, 2, 999), StoreResult::Old);
  std::int16_t power = 0;
  ASSERT_TRUE(inputFor(*board, 1, 2, power));
  EXPECT_EQ(power, 410);
}

TEST(Lockstep, InputsAreTakenOnlyInsideTheWindowAhead) {
  auto board = std::make_unique<InputBoard>();
  resetBoard(*board, kStart, 1);
  board->nextTick = 1000;
  EXPECT_EQ(storeInput(*board, 2, 999, 1), StoreResult::Old);
  EXPECT_EQ(storeInput(*board, 2, 1000, 1), StoreResult::Stored);
  EXPECT_EQ(storeInput(*board, 2, 1000 + kTicksAhead - 1, 1), StoreResult::Stored);
  EXPECT_EQ(storeInput(*board, 2, 1000 + kTicksAhead, 1), StoreResult::OutOfWindow);
  EXPECT_EQ(storeInput(*board, 2, 0xFFFFFFFFu, 1), StoreResult::OutOfWindow);
  // The ring slot of an old tick does not pass for a newer one.
  std::int16_t power = 0;
  EXPECT_FALSE(inputFor(*board, 2, 1000 + kTickRing, power));
}

TEST(Lockstep, AStandingRiderHasNoPowerFromItsDropOn) {
  auto board = std::make_unique<InputBoard>();
  resetBoard(*board, kStart, 3);
  standFrom(*board, 2, 2);
  standFrom(*board, 2, 5);  // a later drop does not move it
  std::int16_t power = -1;
  ASSERT_TRUE(inputFor(*board, 2, 1, power));
  EXPECT_EQ(power, 250);
  for (std::uint32_t tick : {2u, 3u, 40u}) {
    ASSERT_TRUE(inputFor(*board, 2, tick, power));
    EXPECT_EQ(power, 0) << tick;
  }
  EXPECT_EQ(missingSlot(*board, 3), 1);
  standFrom(*board, 2, 1);
  ASSERT_TRUE(inputFor(*board, 2, 1, power));
  EXPECT_EQ(power, 0);
}

TEST(Lockstep, AMessageCarriesTheHeldRunUpToItsTick) {
  auto board = std::make_unique<InputBoard>();
  resetBoard(*board, kStart, 1);
  for (std::uint32_t tick = 1; tick <= 30; ++tick) {
    if (tick != 9) storeInput(*board, 3, tick, static_cast<std::int16_t>(tick * 10));
  }
  Inputs inputs;
  ASSERT_TRUE(inputsUpTo(*board, 3, 30, inputs));
  EXPECT_EQ(inputs.slot, 3);
  EXPECT_EQ(inputs.lastTick, 30u);
  EXPECT_EQ(inputs.count, kInputWindow);
  EXPECT_EQ(inputs.powers[0], 150);
  EXPECT_EQ(inputs.powers[kInputWindow - 1], 300);
  // Back to the gap at tick 9, no further.
  ASSERT_TRUE(inputsUpTo(*board, 3, 12, inputs));
  EXPECT_EQ(inputs.count, 3);
  EXPECT_EQ(inputs.powers[0], 100);
  EXPECT_FALSE(inputsUpTo(*board, 3, 9, inputs));
  // Not before what the receiver can still need.
  ASSERT_TRUE(inputsUpTo(*board, 3, 30, inputs, 27));
  EXPECT_EQ(inputs.count, 4);
  EXPECT_EQ(inputs.powers[0], 270);
  // A peer that holds its slot through tick 30 with a delay of 3 had not run tick 27.
  board->nextTick = 10;
  EXPECT_EQ(peerNeedsFrom(*board, 3, 3), 27u);
  EXPECT_EQ(peerNeedsFrom(*board, 3, 40), 0u);
  EXPECT_EQ(heldThrough(*board, 3, 1), 8u);
  EXPECT_EQ(heldThrough(*board, 3, 10), 30u);
  EXPECT_EQ(heldThrough(*board, 3, 31), 30u);

  auto other = std::make_unique<InputBoard>();
  resetBoard(*other, kStart, 1);
  ASSERT_TRUE(inputsUpTo(*board, 3, 30, inputs));
  EXPECT_EQ(storeInputs(*other, inputs), StoreResult::Stored);
  EXPECT_EQ(storeInputs(*other, inputs), StoreResult::Old);
  EXPECT_EQ(heldThrough(*other, 3, 15), 30u);
  other->nextTick = 100;
  inputs.lastTick = 100 + kTicksAhead;
  EXPECT_EQ(storeInputs(*other, inputs), StoreResult::OutOfWindow);
}

// What a machine sends a peer behind it: from the first tick the peer can be
// short of, however far the held run reaches; the newest run when it needs
// nothing older; nothing when it needs nothing held here.
TEST(Lockstep, APeerBehindGetsWhatItNeedsFirst) {
  auto board = std::make_unique<InputBoard>();
  resetBoard(*board, kStart, 1);
  for (std::uint32_t tick = 1; tick < 40; ++tick) storeInput(*board, 3, tick, static_cast<std::int16_t>(tick));
  board->nextTick = 40;
  struct Case {
    const char* what;
    std::uint32_t needsFrom;
    bool stands;  // slot 3's machine was dropped: it stands from tick 40 on
    bool sent;
    std::uint32_t first, last;
  };
  const Case cases[] = {
      {"needs nothing held here", 40, false, false, 0, 0},
      {"short of the last ticks run", 30, false, true, 30, 39},
      {"a window and more behind", 10, false, true, 10, 10 + kInputWindow - 1},
      {"short of ticks before a standing run", 24, true, true, 24, 24 + kInputWindow - 1},
      {"needs only the standing run", 40, true, true, 40, 40 + kInputWindow - 1},
      {"needs from near the standing run's end", 90, true, true, 90, 40 + kTicksAhead - 1},
  };
  for (const Case& c : cases) {
    if (c.stands) standFrom(*board, 3, 40);
    Inputs inputs;
    ASSERT_EQ(inputsForPeer(*board, 3, c.needsFrom, inputs), c.sent) << c.what;
    if (!c.sent) continue;
    EXPECT_EQ(inputs.slot, 3) << c.what;
    EXPECT_EQ(inputs.lastTick - (inputs.count - 1u), c.first) << c.what;
    EXPECT_EQ(inputs.lastTick, c.last) << c.what;
    EXPECT_EQ(inputs.powers[0], c.first < 40 ? static_cast<std::int16_t>(c.first) : 0) << c.what;
  }
}

// A host and two joiners in a star, each joiner's powers passed on by the
// host, over links that lose a fifth of the messages and hold the rest back
// by up to 5 steps, each machine sending what inputsForPeer gives.
struct StarFaults {
  // The joiner of slot 3 stops for good after this tick (or once dropped); the host drops it
  // once it has heard nothing new of it for kSilentSteps and tells the other
  // joiner kDropLatency steps later, reliably.
  std::uint32_t slotThreeStopsAfter = kNoTick;
  // Before that, the host's messages of slot 3 to the other joiner are all
  // lost from this tick on, so that the other joiner is short of ticks the
  // host holds when the drop comes.
  std::uint32_t slotThreeForwardsLostFrom = kNoTick;
};

// Every machine still in the race runs every tick with the same powers;
// returns the steps it took, or -1 when it did not end.
int runStar(const StarFaults& faults, std::uint32_t& droppedFrom) {
  constexpr int kMachines = 3;
  constexpr std::uint32_t kTicks = 400;
  constexpr int kDelay = 3;
  constexpr int kSilentSteps = 200;
  constexpr int kDropLatency = 10;
  std::array<std::unique_ptr<InputBoard>, kMachines> boards;
  for (auto& board : boards) {
    board = std::make_unique<InputBoard>();
    resetBoard(*board, kStart, kDelay);
  }
  // Machine 0 (the host) rides slot 1, the joiners slots 2 and 3.
  const std::array<int, kRiderSlots> owner{-1, 0, 1, 2};
  struct InFlight {
    int to;
    int due;
    Inputs inputs;
  };
  std::deque<InFlight> flying;
  std::mt19937 random(7);
  const auto power = [](int slot, std::uint32_t tick) { return static_cast<std::int16_t>(slot * 1000 + tick); };
  // A machine the host dropped is out of the race, whether it stopped or was left waiting.
  const auto stopped = [&](int m) {
    return m == 2 && (boards[2]->nextTick > faults.slotThreeStopsAfter || droppedFrom != kNoTick);
  };
  const auto send = [&](int from, int to, int slot, int now) {
    const InputBoard& board = *boards[static_cast<std::size_t>(from)];
    // Only what the receiver can still be short of, judged from its powers held here, as the link sends.
    std::uint32_t needsFrom = kNoTick;
    for (int s = 1; s <= 3; ++s) {
      const int sOwner = owner[static_cast<std::size_t>(s)];
      if (from == 0 ? sOwner == to : sOwner != from) needsFrom = std::min(needsFrom, peerNeedsFrom(board, s, kDelay));
    }
    Inputs inputs;
    if (stopped(from) || stopped(to) || !inputsForPeer(board, slot, needsFrom, inputs)) return;
    if (from == 0 && to == 1 && slot == 3 && board.standsFrom[3] == kNoTick &&
        board.nextTick >= faults.slotThreeForwardsLostFrom) {
      return;
    }
    if (random() % 5 == 0) return;
    flying.push_back({to, now + 1 + static_cast<int>(random() % 5), inputs});
  };
  droppedFrom = kNoTick;
  std::uint32_t lastHeard = 0;
  int heardAt = 0;
  int dropToldAt = -1;
  for (int step = 0; step < 20000; ++step) {
    for (std::size_t i = 0; i < flying.size();) {
      if (flying[i].due <= step) {
        storeInputs(*boards[static_cast<std::size_t>(flying[i].to)], flying[i].inputs);
        flying.erase(flying.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    InputBoard& host = *boards[0];
    if (droppedFrom == kNoTick && faults.slotThreeStopsAfter != kNoTick) {
      const std::uint32_t heard = heldThrough(host, 3, host.nextTick);
      if (heard != lastHeard) {
        lastHeard = heard;
        heardAt = step;
      } else if (step - heardAt > kSilentSteps) {
        // As the link drops a machine: from the first tick the host does not hold.
        droppedFrom = heard + 1;
        standFrom(host, 3, droppedFrom);
        dropToldAt = step + kDropLatency;
      }
    }
    if (step == dropToldAt) standFrom(*boards[1], 3, droppedFrom);
    bool done = true;
    for (int m = 0; m < kMachines; ++m) {
      InputBoard& board = *boards[static_cast<std::size_t>(m)];
      const std::uint32_t tick = board.nextTick;
      if (tick >= kTicks || stopped(m)) continue;
      done = false;
      // Each machine samples its slots for tick + delay once it reaches a tick.
      for (int slot = 1; slot <= 3; ++slot) {
        if (owner[static_cast<std::size_t>(slot)] == m)
          storeInput(board, slot, tick + kDelay, power(slot, tick + kDelay));
      }
      if (missingSlot(board, tick) == 0) {
        for (int slot = 1; slot <= 3; ++slot) {
          std::int16_t p = 0;
          inputFor(board, slot, tick, p);
          // A dropped rider stands from the host's tick on, whether or not this machine has heard of it.
          const bool stands = slot == 3 && tick >= droppedFrom;
          const std::int16_t expected = tick < kDelay ? kStart[static_cast<std::size_t>(slot)]
                                        : stands      ? 0
                                                      : power(slot, tick);
          EXPECT_EQ(p, expected) << "machine " << m << " slot " << slot << " tick " << tick;
          if (p != expected) return -1;
        }
        board.nextTick = tick + 1;
      }
    }
    if (done) return step;
    // Joiners send their slots to the host; the host sends every slot to each joiner.
    for (int slot = 1; slot <= 3; ++slot) {
      const int from = owner[static_cast<std::size_t>(slot)];
      if (from != 0) send(from, 0, slot, step);
      for (int to = 1; to < kMachines; ++to) {
        if (to != from) send(0, to, slot, step);
      }
    }
  }
  return -1;
}

TEST(Lockstep, AStarOfMachinesAgreesOverALossyLink) {
  std::uint32_t droppedFrom = 0;
  EXPECT_GE(runStar({}, droppedFrom), 0);
  EXPECT_EQ(droppedFrom, kNoTick);
}

// The host drops a joiner while the other joiner is still short of powers of
// the dropped slot that the host holds: the host sends them again, and the
// race goes on without the dropped rider.
TEST(Lockstep, AStarOfMachinesGoesOnAfterADropWithAJoinerBehind) {
  std::uint32_t droppedFrom = 0;
  StarFaults faults;
  faults.slotThreeStopsAfter = 150;
  faults.slotThreeForwardsLostFrom = 140;
  EXPECT_GE(runStar(faults, droppedFrom), 0);
  EXPECT_GT(droppedFrom, 140u);
  EXPECT_LE(droppedFrom, 150u + 3 + 1);
}

}  // namespace
}  // namespace korbalin
