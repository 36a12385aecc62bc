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

// A host and two joiners in a star, each joiner's powers passed on by the
// host, over links that lose a fifth of the messages and hold the rest back
// by up to 5 steps, and in the second case also lose everything the host
// sends a joiner for stretches of steps, each joiner's at its own times (the
// host then runs ahead on powers it could not pass on): every machine runs
// every tick with the same powers.
TEST(Lockstep, AStarOfMachinesAgreesOverALossyLink) {
  struct Case {
    const char* name;
    int silentEvery;  // steps; 0 for a link never silent
    int silentFor;    // steps
  };
  for (const Case& c :
       {Case{"lossy", 0, 0}, Case{"lossy, the host's sends to a joiner now and then all lost", 100, 20}}) {
    SCOPED_TRACE(c.name);
    constexpr int kMachines = 3;
    constexpr std::uint32_t kTicks = 400;
    constexpr int kDelay = 3;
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
    std::array<std::uint32_t, kMachines> runs{};
    const auto power = [](int slot, std::uint32_t tick) { return static_cast<std::int16_t>(slot * 1000 + tick); };
    // The host's sends to joiner j are lost in the first silentFor steps of
    // every silentEvery, from a start of its own.
    const auto silent = [&](int joiner, int step) {
      return c.silentEvery > 0 && (step + joiner * 31) % c.silentEvery < c.silentFor;
    };
    const auto send = [&](int from, int to, int slot, int now) {
      // Only what the receiver can still be short of, judged from its powers held here, as the link sends.
      std::uint32_t needsFrom = kNoTick;
      for (int s = 1; s <= 3; ++s) {
        const int sOwner = owner[static_cast<std::size_t>(s)];
        if (from == 0 ? sOwner == to : sOwner != from) {
          needsFrom = std::min(needsFrom, peerNeedsFrom(*boards[static_cast<std::size_t>(from)], s, kDelay));
        }
      }
      Inputs inputs;
      if (!inputsForPeer(*boards[static_cast<std::size_t>(from)], slot, needsFrom, inputs)) return;
      if (random() % 5 == 0 || (from == 0 && silent(to, now))) return;
      flying.push_back({to, now + 1 + static_cast<int>(random() % 5), inputs});
    };
    int step = 0;
    for (; step < 20000; ++step) {
      for (std::size_t i = 0; i < flying.size();) {
        if (flying[i].due <= step) {
          storeInputs(*boards[static_cast<std::size_t>(flying[i].to)], flying[i].inputs);
          flying.erase(flying.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
      bool done = true;
      for (int m = 0; m < kMachines; ++m) {
        InputBoard& board = *boards[static_cast<std::size_t>(m)];
        const std::uint32_t tick = board.nextTick;
        if (tick >= kTicks) continue;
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
            const std::int16_t expected = tick < kDelay ? kStart[static_cast<std::size_t>(slot)] : power(slot, tick);
            ASSERT_EQ(p, expected) << "machine " << m << " slot " << slot << " tick " << tick;
          }
          board.nextTick = tick + 1;
          ++runs[static_cast<std::size_t>(m)];
        }
      }
      if (done) break;
      // Joiners send their slots to the host; the host sends every slot to each joiner.
      for (int slot = 1; slot <= 3; ++slot) {
        const int from = owner[static_cast<std::size_t>(slot)];
        if (from != 0) send(from, 0, slot, step);
        for (int to = 1; to < kMachines; ++to) {
          if (to != from) send(0, to, slot, step);
        }
      }
    }
    EXPECT_LT(step, 20000);
    for (int m = 0; m < kMachines; ++m) EXPECT_EQ(runs[static_cast<std::size_t>(m)], kTicks) << m;
  }
}

}  // namespace
}  // namespace korbalin
