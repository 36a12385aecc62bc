// A host and its joiners, each a link thread in this process, on 127.0.0.1 only; the test plays each machine's race.
#include "net/link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/captured.h"

namespace korbalin {
namespace {

constexpr std::array<std::int16_t, kRiderSlots> kStart{0, 300, 250, 200};

// The bound is a last resort against a hang: a busy machine may take seconds.
bool waitFor(const std::function<bool()>& done, double seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    usleep(2000);
  }
  return done();
}

struct Machine {
  std::unique_ptr<NetLink> link;
  test::Captured errors;
  // The link thread writes to errors until it stops.
  ~Machine() { link.reset(); }
  std::string errorText() { return errors.text(); }
};

std::unique_ptr<Machine> host(const char* code) {
  auto machine = std::make_unique<Machine>();
  machine->link = std::make_unique<NetLink>(machine->errors.file());
  std::string error;
  EXPECT_TRUE(machine->link->openHost(0, "0.1", code, error, "127.0.0.1")) << error;
  return machine;
}

std::unique_ptr<Machine> joiner(const Machine& to, const char* version, int slot, const char* code) {
  auto machine = std::make_unique<Machine>();
  machine->link = std::make_unique<NetLink>(machine->errors.file());
  std::string error;
  EXPECT_TRUE(machine->link->openJoin("127.0.0.1", to.link->port(), makeHello(version, slot, code), kStart, error))
      << error;
  return machine;
}

StartRace someStart() {
  StartRace start;
  start.riderMass = 80;
  start.timeStep = 0.01;
  start.pace = 1;
  start.passesPerTick = 5;
  start.riderThreeFinishes = 1;
  return start;
}

TEST(Link, RefusalsNameTheirReasonOnBothSides) {
  auto h = host("rower");
  struct Knock {
    const char* version;
    int slot;
    const char* code;
    JoinState state;
    RefusalReason reason;
  };
  std::vector<std::unique_ptr<Machine>> kept;
  for (const Knock& k : {Knock{"0.2", 2, "rower", JoinState::Refused, RefusalReason::Version},
                         Knock{"0.1", 2, "rowerek", JoinState::Refused, RefusalReason::WrongCode},
                         Knock{"0.1", 2, "rower", JoinState::Welcomed, {}},
                         Knock{"0.1", 2, "rower", JoinState::Refused, RefusalReason::SlotTaken},
                         Knock{"0.1", 3, "rower", JoinState::Welcomed, {}},
                         Knock{"0.1", 1, "rower", JoinState::Refused, RefusalReason::Full}}) {
    auto j = joiner(*h, k.version, k.slot, k.code);
    ASSERT_TRUE(waitFor([&] { return j->link->joinState() != JoinState::Connecting; })) << k.version << k.code;
    EXPECT_EQ(j->link->joinState(), k.state) << k.version << " " << k.slot << " " << k.code;
    if (k.state == JoinState::Refused) {
      EXPECT_EQ(j->link->refusal(), k.reason);
      EXPECT_NE(h->errorText().find(std::string("refused a machine: ") + refusalText(k.reason)), std::string::npos);
    } else {
      kept.push_back(std::move(j));
    }
  }
  EXPECT_EQ(h->link->joinerSlots(), (std::array<bool, kRiderSlots>{false, false, true, true}));
  // After the start nobody joins.
  kept.pop_back();
  ASSERT_TRUE(waitFor([&] { return !h->link->joinerSlots()[3]; }));
  h->link->beginRace("0,1\n10,1\n20,1\n", someStart(), kStart);
  auto late = joiner(*h, "0.1", 3, "rower");
  ASSERT_TRUE(waitFor([&] { return late->link->joinState() == JoinState::Refused; }));
  EXPECT_EQ(late->link->refusal(), RefusalReason::Started);
}

// Each machine's race, played by the test: samples its own slot for tick +
// delay, runs a tick once it holds every slot's power.
struct RaceSide {
  NetShared* shared;
  int slot;  // the slot this machine samples, 0 for none besides the host's
  std::vector<int> own;
  std::vector<std::array<std::int16_t, kRiderSlots>> used;
  bool step(std::uint32_t delay, std::uint32_t ticks, std::int16_t (*power)(int, std::uint32_t)) {
    InputBoard& board = shared->board;
    const std::uint32_t tick = board.nextTick;
    if (tick >= ticks) return true;
    for (int s : own) storeInput(board, s, tick + delay, power(s, tick + delay));
    if (missingSlot(board, tick) != 0) return false;
    std::array<std::int16_t, kRiderSlots> powers{};
    for (int s = 1; s <= 3; ++s) inputFor(board, s, tick, powers[static_cast<std::size_t>(s)]);
    used.push_back(powers);
    if ((tick + 1) % 20 == 0) publishHash(*shared, tick, 1000 + tick);
    board.nextTick = tick + 1;
    return false;
  }
};

std::int16_t powerOf(int slot, std::uint32_t tick) {
  return static_cast<std::int16_t>(slot * 100 + tick % 50);
}

TEST(Link, ThreeMachinesRunEveryTickWithTheSamePowersAndAGoneJoinerStands) {
  auto h = host(nullptr);
  auto a = joiner(*h, "0.1", 2, nullptr);
  auto b = joiner(*h, "0.1", 3, nullptr);
  ASSERT_TRUE(waitFor(
      [&] { return a->link->joinState() == JoinState::Welcomed && b->link->joinState() == JoinState::Welcomed; }));
  std::string route;
  for (int i = 0; i < 600; ++i) route += std::to_string(i * 10) + ",100\n";
  const StartRace sent = h->link->beginRace(route, someStart(), kStart);
  EXPECT_GE(sent.inputDelay, 1);
  for (auto* j : {a.get(), b.get()}) {
    ASSERT_TRUE(waitFor([&] { return j->link->joinState() == JoinState::Started; }));
    std::string text;
    StartRace start;
    j->link->takeStart(text, start);
    EXPECT_EQ(text, route);
    EXPECT_EQ(start.inputDelay, sent.inputDelay);
    EXPECT_EQ(start.riderMass, 80);
  }
  constexpr std::uint32_t kTicks = 200;
  RaceSide sides[] = {
      {&h->link->shared(), 1, {1}, {}}, {&a->link->shared(), 2, {2}, {}}, {&b->link->shared(), 3, {3}, {}}};
  ASSERT_TRUE(waitFor(
      [&] {
        bool all = true;
        for (RaceSide& side : sides) all = side.step(sent.inputDelay, kTicks, powerOf) && all;
        return all;
      },
      20));
  for (const RaceSide& side : sides) {
    ASSERT_EQ(side.used.size(), kTicks);
    for (std::uint32_t t = 0; t < kTicks; ++t) {
      for (int s = 1; s <= 3; ++s) {
        const std::int16_t expected = t < sent.inputDelay ? kStart[static_cast<std::size_t>(s)] : powerOf(s, t);
        ASSERT_EQ(side.used[t][static_cast<std::size_t>(s)], expected) << "slot " << s << " tick " << t;
      }
    }
  }
  EXPECT_FALSE(h->link->shared().mismatch);

  // Joiner b goes: the host and joiner a hold its rider at 0 W from the same tick on.
  b.reset();
  ASSERT_TRUE(waitFor([&] { return h->link->shared().board.standsFrom[3] != kNoTick; }));
  ASSERT_TRUE(waitFor([&] { return a->link->shared().board.standsFrom[3] != kNoTick; }));
  EXPECT_EQ(h->link->shared().board.standsFrom[3].load(), a->link->shared().board.standsFrom[3].load());
  EXPECT_NE(h->errorText().find("rider 3's machine left the race"), std::string::npos);

  // The host's end reaches the joiner.
  endRaceAt(h->link->shared(), 150);
  ASSERT_TRUE(waitFor([&] { return a->link->shared().endAtTick != kNoTick; }));
  EXPECT_EQ(a->link->shared().endAtTick.load(), 150u);
}

TEST(Link, DifferentStatesAreFoundOnBothSides) {
  auto h = host(nullptr);
  auto a = joiner(*h, "0.1", 2, nullptr);
  ASSERT_TRUE(waitFor([&] { return a->link->joinState() == JoinState::Welcomed; }));
  h->link->beginRace("0,1\n10,1\n20,1\n", someStart(), kStart);
  ASSERT_TRUE(waitFor([&] { return a->link->joinState() == JoinState::Started; }));
  publishHash(h->link->shared(), 19, 5);
  publishHash(a->link->shared(), 19, 6);
  ASSERT_TRUE(waitFor([&] { return h->link->shared().mismatch && a->link->shared().mismatch; }));
  ASSERT_TRUE(waitFor([&] { return a->link->shared().endAtTick != kNoTick; }));
}

}  // namespace
}  // namespace korbalin
