// Races through the server's machine and its machines' over a network of queues: delay, loss, partitions and
// clocks of their own, all on one simulated clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/race_client.h"
#include "net/race_server.h"
#include "tests/rider_bits.h"

namespace korbalin {
namespace {

constexpr const char* kVersion = "t1";
constexpr double kStep = 0.005;  // s of the simulated clock a step

// A route of 400 m with a climb.
std::string rigRoute() {
  std::string text;
  for (int i = 0; i <= 40; ++i) {
    const int altitude = 100 + (i > 15 && i < 25 ? (i - 15) : (i >= 25 ? 10 : 0));
    text += std::to_string(i * 10) + "," + std::to_string(altitude) + "\n";
  }
  return text;
}

// One way between a machine and the server.
struct Way {
  double delay = 0.02;  // s
  double jitter = 0;    // s, at most, added to an unreliable packet's delay
  double loss = 0;      // of the unreliable packets
  std::uint64_t seed = 1;
  double cutFrom = 1e300;   // s: nothing gets through from here...
  double cutUntil = 1e300;  // ...to here; the reliable packets wait for its end
  double lastReliable = 0;
  // Of the join's messages (hello, challenge, answer, welcome), lost as
  // datagrams are, whatever way they take.
  double joinLoss = 0;

  double random() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  }
  // When a packet sent now arrives; negative: never.
  double arrival(double now, bool reliable) {
    const bool cut = now >= cutFrom && now < cutUntil;
    if (reliable) {
      lastReliable = std::max(lastReliable, (cut ? cutUntil : now) + delay);
      return lastReliable;
    }
    if (cut || random() < loss) return -1;
    return now + delay + jitter * random();
  }
};

struct Packet {
  double at = 0;
  std::vector<std::uint8_t> bytes;
};

struct Seat {
  std::uint32_t peer = 0;
  std::unique_ptr<RaceClient> client;
  double clockAhead = 0;  // s, the machine's clock minus the server's
  double joinAt = 0;      // s
  bool joined = false;
  Way up;
  Way down;
  std::deque<Packet> toServer;
  std::deque<Packet> toMachine;
  std::function<std::int16_t(double, int)> power;  // W of own rider i at server time t
  std::unique_ptr<RouteTable> route;
  std::unique_ptr<Field> field;
  bool over = false;
  std::uint32_t overAfter = 0;  // the tick the race ended in
  // What the race stepped when: the server's time of each tick's stepping,
  // and the most any tick was stepped after its end on the server's clock.
  std::vector<double> steppedAt;
  double mostLate = 0;  // s
  ClientOutbox out;
};

bool joinMessage(const WireBytes& bytes) {
  const auto kind = static_cast<WireKind>(bytes[1]);
  return kind == WireKind::Hello || kind == WireKind::Challenge || kind == WireKind::Answer ||
         kind == WireKind::Welcome;
}

void queue(std::deque<Packet>& into, Way& way, double now, bool reliable, const WireBytes& bytes, std::size_t size) {
  if (joinMessage(bytes) && way.random() < way.joinLoss) return;
  const double at = way.arrival(now, reliable);
  if (at < 0) return;
  Packet p{at, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size))};
  // Kept in order of arrival.
  auto place = into.end();
  while (place != into.begin() && std::prev(place)->at > at) --place;
  into.insert(place, std::move(p));
}

struct Rig {
  double now = 0;  // s, the server's clock
  RaceServer server{kVersion};
  ServerOutbox serverOut;
  std::vector<std::unique_ptr<Seat>> seats;
  std::vector<std::string> notes;
  std::vector<FinishedRace> finished;  // the races the server gave for keeping
  bool pacedTooFast = false;

  Seat& add(HelloMode mode, int riders, const char* code, double joinAt, double clockAhead) {
    auto seat = std::make_unique<Seat>();
    seat->peer = static_cast<std::uint32_t>(seats.size() + 1);
    ClientSetup setup;
    setup.mode = mode;
    EXPECT_TRUE(makeRaceName("rig", setup.name));
    setup.version = kVersion;
    setup.riders = riders;
    setup.code = code;
    if (mode == HelloMode::Open) {
      setup.routeText = rigRoute();
      setup.settings = RaceSettings{75, 0.01, 1, 5, 0};
    }
    seat->client = std::make_unique<RaceClient>(setup);
    seat->joinAt = joinAt;
    seat->clockAhead = clockAhead;
    seat->up.seed = seat->peer * 7919;
    seat->down.seed = seat->peer * 104729;
    const int number = static_cast<int>(seats.size());
    seat->power = [number](double t, int i) {
      // Changing every 0.7 s or so, different on every machine and rider.
      return static_cast<std::int16_t>(120 + 40 * ((number * 3 + i + static_cast<int>(t / 0.7)) % 7));
    };
    seats.push_back(std::move(seat));
    return *seats.back();
  }

  void flushServer() {
    for (const ServerSend& s : serverOut.sends) {
      Seat& seat = *seats[s.peer - 1];
      queue(seat.toMachine, seat.down, now, s.reliable, s.bytes, s.size);
    }
    for (std::uint32_t peer : serverOut.disconnects) {
      Seat& seat = *seats[peer - 1];
      seat.client->disconnected(now + seat.clockAhead, seat.out);
    }
    for (std::string& n : serverOut.notes) notes.push_back(std::move(n));
    for (FinishedRace& f : serverOut.finished) finished.push_back(std::move(f));
    serverOut.clear();
  }
  void flushMachine(Seat& seat) {
    for (const ClientSend& s : seat.out.sends) queue(seat.toServer, seat.up, now, s.reliable, s.bytes, s.size);
    seat.out.clear();
  }

  void step() {
    now += kStep;
    for (auto& seatPointer : seats) {
      Seat& seat = *seatPointer;
      const double machineNow = now + seat.clockAhead;
      if (!seat.joined && now >= seat.joinAt) {
        seat.joined = true;
        Challenge nonce{};
        nonce[0] = static_cast<std::uint8_t>(seat.peer);
        nonce[1] = static_cast<std::uint8_t>(seat.peer >> 8);
        server.connected(seat.peer, now, nonce, serverOut);
        seat.client->connected(machineNow, seat.out);
      }
      while (!seat.toServer.empty() && seat.toServer.front().at <= now) {
        const Packet p = std::move(seat.toServer.front());
        seat.toServer.pop_front();
        server.received(seat.peer, p.bytes.data(), p.bytes.size(), now, serverOut);
      }
      while (!seat.toMachine.empty() && seat.toMachine.front().at <= now) {
        const Packet p = std::move(seat.toMachine.front());
        seat.toMachine.pop_front();
        seat.client->received(p.bytes.data(), p.bytes.size(), machineNow, seat.out);
      }
    }
    server.advance(now, serverOut);
    flushServer();
    for (auto& seatPointer : seats) {
      Seat& seat = *seatPointer;
      if (!seat.joined) continue;
      const double machineNow = now + seat.clockAhead;
      std::array<std::int16_t, kMachineMaxRiders> powers{};
      for (int i = 0; i < kMachineMaxRiders; ++i) powers[static_cast<std::size_t>(i)] = seat.power(now, i);
      seat.client->advance(machineNow, powers, seat.out);
      ride(seat, machineNow);
      flushMachine(seat);
    }
    if (opener().client->stage() == ClientStage::Lobby && startWhen && startWhen(*this)) {
      opener().client->startNow(opener().out);
      flushMachine(opener());
      startWhen = nullptr;
    }
  }

  void ride(Seat& seat, double machineNow) {
    RaceClient& client = *seat.client;
    if (seat.over || !client.ready()) return;
    if (!seat.field) {
      seat.route = std::make_unique<RouteTable>();
      RouteLoadReport report;
      ASSERT_TRUE(parseRoute(*seat.route, client.routeText(), "rig", report));
      seat.field = std::make_unique<Field>();
      const WireStart& s = client.start();
      startField(*seat.field, *seat.route, s.riderCount, s.settings.riderMass, s.settings.timeStep);
    }
    HeldTick tick;
    while (!seat.over && client.nextTick(machineNow, tick)) {
      const std::uint32_t number = client.stepped() - 1;
      // Never ahead of the set pace: a tick is stepped once it has begun
      // and ended on the server's clock.
      const double serverTime = now;
      if (serverTime + 1e-9 < client.start().startAt + (number + 1) * client.tickSeconds()) pacedTooFast = true;
      seat.steppedAt.push_back(serverTime);
      seat.mostLate =
          std::max(seat.mostLate, serverTime - (client.start().startAt + (number + 1) * client.tickSeconds()));
      for (int pass = 0; pass < client.start().settings.passesPerTick; ++pass) {
        stepFieldPass(*seat.field, *seat.route, tick.powers);
        if (fieldOver(*seat.field, seat.route->endDistance, tick.stands)) {
          seat.over = true;
          seat.overAfter = number;
          client.leave(seat.out);
          break;
        }
      }
    }
  }

  Seat& opener() { return *seats.front(); }

  // Steps until every seat is over (or refused or lost) or the time is up.
  bool runUntilOver(double until) {
    while (now < until) {
      step();
      bool all = true;
      for (auto& s : seats) {
        const ClientStage stage = s->client->stage();
        all = all && (s->over || stage == ClientStage::Refused || stage == ClientStage::Lost);
      }
      if (all) return true;
    }
    return false;
  }
  std::function<bool(Rig&)> startWhen;

  int lobbyRiders() const {
    return seats.front()->client->stage() == ClientStage::Lobby ? seats.front()->client->lobby().riders : 0;
  }
};

void expectSameField(const Field& a, const Field& b, const char* what) {
  ASSERT_EQ(a.riderCount, b.riderCount) << what;
  EXPECT_EQ(test::raceBitsDiffer(a.race, b.race), "") << what;
  for (int r = 1; r <= a.riderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    EXPECT_EQ(test::riderBitsDiffer(a.riders[slot], b.riders[slot]), "") << what << " rider " << r;
  }
}

// The server's field as it ended: the race's own results.
const Field& serverField(const Rig& rig) {
  const ServerRace* race = rig.server.race("rig");
  EXPECT_NE(race, nullptr);
  return *race->field;
}

// Machines whose clocks differ from the server's by hours, each on its own
// loss and jitter: every one ends with the field bit for bit the server's.
TEST(RaceRig, MachinesOnDifferentLossEndWithTheServersResults) {
  Rig rig;
  rig.add(HelloMode::Open, 2, "rower", 0, 3600.5);
  Seat& lossy = rig.add(HelloMode::Join, 1, "rower", 0.3, -7200.25);
  Seat& worse = rig.add(HelloMode::Join, 3, "rower", 0.4, 12.0);
  lossy.down.loss = 0.1;
  lossy.up.loss = 0.1;
  lossy.down.jitter = 0.02;
  worse.down.loss = 0.3;
  worse.up.loss = 0.3;
  worse.down.delay = 0.15;
  worse.up.delay = 0.15;
  worse.down.jitter = 0.02;
  rig.startWhen = [](Rig& r) { return r.lobbyRiders() == 6; };
  ASSERT_TRUE(rig.runUntilOver(600));
  const ServerRace* race = rig.server.race("rig");
  ASSERT_NE(race, nullptr);
  ASSERT_EQ(race->stage, RaceStage::Finished);
  for (auto& seat : rig.seats) {
    ASSERT_TRUE(seat->over) << seat->peer;
    EXPECT_EQ(seat->overAfter, race->nextClose - 1) << seat->peer;
    expectSameField(*seat->field, serverField(rig), "machine");
    // The clock's estimate is within the way's own delays.
    EXPECT_NEAR(seat->client->serverOffset(), -seat->clockAhead, 0.05) << seat->peer;
  }
  EXPECT_FALSE(rig.pacedTooFast);
  // The race is given for keeping once, each rider with its machine and the
  // server's own figures.
  ASSERT_EQ(rig.finished.size(), 1u);
  const FinishedRace& kept = rig.finished.front();
  EXPECT_EQ(kept.name, "rig");
  EXPECT_EQ(kept.routeText, race->routeText);
  EXPECT_EQ(kept.machines, 3);
  EXPECT_EQ(kept.raced, serverField(rig).race.elapsed);
  ASSERT_EQ(kept.riders.size(), 6u);
  const std::uint16_t machineOf[] = {1, 1, 2, 3, 3, 3};
  for (std::size_t i = 0; i < kept.riders.size(); ++i) {
    const FinishedRider& r = kept.riders[i];
    const Rider& shown = serverField(rig).riders[i + 1];
    EXPECT_EQ(r.number, static_cast<int>(i) + 1);
    EXPECT_EQ(r.machine, machineOf[i]) << r.number;
    EXPECT_EQ(r.distance, shown.odometer) << r.number;
    EXPECT_EQ(r.raceTime, shown.riderTime) << r.number;
    EXPECT_EQ(r.energy, shown.energy) << r.number;
    EXPECT_TRUE(r.finished) << r.number;
    EXPECT_FALSE(r.stood) << r.number;
  }
  // Repeats, late powers and answers asked again are the protocol's own: the
  // count of packets that changed nothing counts none of them.
  EXPECT_EQ(rig.server.ignored(), 0u);
  // Nobody waits for anybody: even at a 300 ms round trip with 30 % loss a
  // machine steps every tick soon after its time (the ticks' allowance, the
  // way's delay and, for a run of lost packets, the repeat in the next one),
  // so the race keeps its pace, the whole race ending within 2 % of its time
  // on every machine.
  const double raced = (race->nextClose) * race->tickSeconds;
  for (auto& seat : rig.seats) {
    EXPECT_LT(seat->mostLate, 1.0) << seat->peer;
    std::printf("machine %u: at most %.2f s late\n", seat->peer, seat->mostLate);
    EXPECT_LT(seat->steppedAt.back() - race->startAt, raced * 1.02) << seat->peer;
  }
  EXPECT_LT(rig.opener().mostLate, 0.3);
  // The powers were sent tick by tick and the riders changed power: they
  // did not all ride alike.
  EXPECT_NE(serverField(rig).riders[1].riderTime, serverField(rig).riders[3].riderTime);
}

// Joins get through 30 % loss of their messages both ways, each machine
// asking again as long as it is not answered; the server answers every
// asking again and makes one place of it.
TEST(RaceRig, JoinsGetThroughLossByAskingAgain) {
  Rig rig;
  rig.add(HelloMode::Open, 1, "kod", 0, 0);
  for (int i = 0; i < 8; ++i) {
    Seat& joiner = rig.add(HelloMode::Join, 1, "kod", 0.2, 0);
    joiner.up.joinLoss = joiner.down.joinLoss = 0.3;
    joiner.up.loss = joiner.down.loss = 0.3;
  }
  rig.startWhen = [](Rig& r) { return r.lobbyRiders() == 9; };
  ASSERT_TRUE(rig.runUntilOver(600));
  const ServerRace* race = rig.server.race("rig");
  ASSERT_NE(race, nullptr);
  EXPECT_EQ(race->machines.size(), 9u);
  for (auto& seat : rig.seats) {
    ASSERT_TRUE(seat->over);
    expectSameField(*seat->field, serverField(rig), "joiner");
  }
}

// A machine cut off for 15 s rides on, then stands; back, it jumps to the
// race's present at once (many ticks in one step, none ahead of its time)
// and ends with the others' results.
TEST(RaceRig, APartitionedMachineJumpsToThePresentAndEndsAlike) {
  Rig rig;
  rig.add(HelloMode::Open, 1, "", 0, 0);
  Seat& cut = rig.add(HelloMode::Join, 1, "", 0.2, 0);
  Seat& other = rig.add(HelloMode::Join, 1, "", 0.2, 0);
  const double cutFrom = 10;
  const double cutUntil = 25;
  cut.up.cutFrom = cut.down.cutFrom = cutFrom;
  cut.up.cutUntil = cut.down.cutUntil = cutUntil;
  rig.startWhen = [](Rig& r) { return r.lobbyRiders() == 3; };
  while (rig.now < cutUntil - 0.1) rig.step();
  const std::size_t steppedBeforeHeal = cut.steppedAt.size();
  const std::size_t otherBeforeHeal = other.steppedAt.size();
  EXPECT_GT(otherBeforeHeal, steppedBeforeHeal + 200);
  while (rig.now < cutUntil + 3) rig.step();
  // Within 3 s of the heal it is where the others are.
  EXPECT_LE(other.steppedAt.size() - cut.steppedAt.size(), 2u);
  // The ticks it missed came in a few steps of the clock.
  std::size_t sameStep = 0;
  for (std::size_t i = steppedBeforeHeal + 1; i < cut.steppedAt.size(); ++i) {
    if (cut.steppedAt[i] == cut.steppedAt[i - 1]) ++sameStep;
  }
  EXPECT_GT(sameStep, 200u);
  ASSERT_TRUE(rig.runUntilOver(600));
  EXPECT_FALSE(rig.pacedTooFast);
  // Its rider stood after kLostSeconds of silence: out of the race, short of the end.
  const ServerRace* race = rig.server.race("rig");
  ASSERT_NE(race, nullptr);
  EXPECT_TRUE(race->stands[2]);
  EXPECT_LT(race->field->riders[2].posX, race->route->endDistance);
  // Its packets after the heal, late and long closed, are dropped by no count.
  EXPECT_EQ(rig.server.ignored(), 0u);
  for (auto& seat : rig.seats) {
    ASSERT_TRUE(seat->over);
    expectSameField(*seat->field, serverField(rig), "machine");
  }
}

// A machine gone for good holds nobody up: its rider rides on, then stands,
// and the others end the race.
TEST(RaceRig, AMachineGoneForGoodHoldsNobodyUp) {
  Rig rig;
  rig.add(HelloMode::Open, 1, "", 0, 0);
  Seat& gone = rig.add(HelloMode::Join, 1, "", 0.2, 0);
  rig.startWhen = [](Rig& r) { return r.lobbyRiders() == 2; };
  gone.up.cutFrom = gone.down.cutFrom = 8;
  ASSERT_TRUE(rig.runUntilOver(600) || rig.opener().over);
  ASSERT_TRUE(rig.opener().over);
  expectSameField(*rig.opener().field, serverField(rig), "opener");
  EXPECT_TRUE(serverField(rig).riders[2].posX < rig.opener().route->endDistance);
}

}  // namespace
}  // namespace korbalin
