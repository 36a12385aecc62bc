// The race server's machine fed messages by hand: who gets in, and what each tick closes with.
#include "net/race_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korbalin {
namespace {

constexpr const char* kVersion = "t1";
const std::string kRoute = "0,100\n100,100\n200,100\n300,100\n";

WireMessage helloFor(HelloMode mode, const char* name, int riders, const char* code = "") {
  WireMessage m;
  m.kind = WireKind::Hello;
  m.hello.mode = mode;
  EXPECT_TRUE(makeRaceName(name, m.hello.name));
  m.hello.version = wireVersion(kVersion);
  m.hello.riders = static_cast<std::uint8_t>(riders);
  if (mode == HelloMode::Open) {
    m.hello.key = raceKey(code);
    // Ticks of 5 passes of 0.01 s at real time: 50 ms.
    m.hello.settings = RaceSettings{80, 0.01, 1, 5, static_cast<std::uint32_t>(kRoute.size())};
  }
  return m;
}

Challenge nonceOf(std::uint32_t peer) {
  Challenge nonce{};
  nonce[0] = static_cast<std::uint8_t>(peer);
  nonce[5] = 0xA5;
  return nonce;
}

// A server and what it last said, with the machines' side played by hand.
struct ServerFixture : ::testing::Test {
  RaceServer server{kVersion};
  ServerOutbox out;
  double now = 100;

  void deliver(std::uint32_t peer, const WireMessage& m) {
    WireBytes bytes{};
    const std::size_t size = encodeWire(m, bytes);
    server.received(peer, bytes.data(), size, now, out);
  }
  void connect(std::uint32_t peer) { server.connected(peer, now, nonceOf(peer), out); }
  // The messages of a kind the server sent the peer since the outbox was cleared.
  std::vector<WireMessage> sentTo(std::uint32_t peer, WireKind kind) const {
    std::vector<WireMessage> found;
    for (const ServerSend& s : out.sends) {
      WireMessage m;
      if (s.peer != peer || !decodeWire(s.bytes.data(), s.size, m)) continue;
      if (m.kind == kind) found.push_back(m);
    }
    return found;
  }
  bool refused(std::uint32_t peer, WireRefusal reason) const {
    for (const WireMessage& m : sentTo(peer, WireKind::Refusal)) {
      if (m.refusal == reason) return true;
    }
    return false;
  }
  bool disconnected(std::uint32_t peer) const {
    for (std::uint32_t p : out.disconnects) {
      if (p == peer) return true;
    }
    return false;
  }
  void open(std::uint32_t peer, const char* name, int riders, const char* code = "") {
    connect(peer);
    deliver(peer, helloFor(HelloMode::Open, name, riders, code));
    WireMessage chunk;
    chunk.kind = WireKind::RouteChunk;
    chunk.chunk.total = static_cast<std::uint32_t>(kRoute.size());
    chunk.chunk.length = static_cast<std::uint16_t>(kRoute.size());
    kRoute.copy(chunk.chunk.bytes.data(), kRoute.size());
    deliver(peer, chunk);
  }
  // Hello and the answer made with the code; returns the challenge.
  void join(std::uint32_t peer, const char* name, int riders, const char* code = "") {
    connect(peer);
    deliver(peer, helloFor(HelloMode::Join, name, riders));
    const std::vector<WireMessage> challenges = sentTo(peer, WireKind::Challenge);
    if (challenges.empty()) return;  // refused
    WireMessage answer;
    answer.kind = WireKind::Answer;
    answer.answer = answerChallenge(raceKey(code), challenges.back().challenge);
    deliver(peer, answer);
  }
  void ping(std::uint32_t peer) {
    WireMessage m;
    m.kind = WireKind::Ping;
    m.clock.machineTime = 1;
    deliver(peer, m);
  }
  void startNow(std::uint32_t opener) {
    WireMessage m;
    m.kind = WireKind::StartNow;
    deliver(opener, m);
  }
  void report(std::uint32_t peer, std::uint32_t lastTick, std::vector<std::int16_t> powers, int riders = 1,
              std::uint32_t held = kNoWireTick) {
    WireMessage m;
    m.kind = WireKind::Report;
    m.report.held = held;
    m.report.lastTick = lastTick;
    m.report.riders = static_cast<std::uint8_t>(riders);
    m.report.ticks = static_cast<std::uint8_t>(powers.size() / static_cast<std::size_t>(riders));
    for (std::size_t i = 0; i < powers.size(); ++i) m.report.powers[i] = powers[i];
    deliver(peer, m);
  }
  const ServerRace& race(const char* name = "wyscig") const {
    const ServerRace* r = server.race(name);
    EXPECT_NE(r, nullptr);
    return *r;
  }
  // The time tick t closes at.
  double closesAt(std::uint32_t tick) const { return tickClosesAt(race(), tick); }
  void advanceTo(double time) {
    now = time;
    server.advance(now, out);
  }
  std::int16_t closedPower(std::uint32_t tick, int rider) const {
    EXPECT_LT(tick, race().nextClose);
    return race().closed[tick % kServerTickRing].powers[static_cast<std::size_t>(rider)];
  }
  bool closedStands(std::uint32_t tick, int rider) const {
    return race().closed[tick % kServerTickRing].stands[static_cast<std::size_t>(rider)];
  }
  // A race of machine 1 (two riders, 1 and 2) and machine 2 (rider 3), started.
  void startedRace() {
    open(1, "wyscig", 2);
    join(2, "wyscig", 1);
    startNow(1);
    ASSERT_EQ(race().stage, RaceStage::Running);
    ASSERT_EQ(race().riderCount, 3);
  }
};

TEST_F(ServerFixture, JoinsWithTheRightAnswerAndTellsEveryMachineItsRiders) {
  open(1, "wyscig", 2, "rower");
  EXPECT_EQ(sentTo(1, WireKind::Welcome).size(), 1u);
  EXPECT_EQ(race().stage, RaceStage::Lobby);
  join(2, "wyscig", 3, "rower");
  EXPECT_EQ(sentTo(2, WireKind::Welcome).size(), 1u);
  // The joiner gets the route whole, and every machine the lobby.
  std::string route;
  for (const WireMessage& m : sentTo(2, WireKind::RouteChunk)) route.append(m.chunk.bytes.data(), m.chunk.length);
  EXPECT_EQ(route, kRoute);
  ASSERT_FALSE(sentTo(1, WireKind::Lobby).empty());
  EXPECT_EQ(sentTo(1, WireKind::Lobby).back().lobby.riders, 5);
  out.clear();
  startNow(1);
  const std::vector<WireMessage> first = sentTo(1, WireKind::Start);
  const std::vector<WireMessage> second = sentTo(2, WireKind::Start);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].start.riderCount, 5);
  EXPECT_EQ(first[0].start.firstRider, 1);
  EXPECT_EQ(second[0].start.firstRider, 3);
  EXPECT_EQ(second[0].start.ownRiders, 3);
  EXPECT_EQ(first[0].start.startAt, now + kCountdownSeconds);
  EXPECT_FALSE(out.notes.empty());
}

// Nobody gets in without the code, after the start, into a full race, or
// by staying silent: each is told why, and its place is given back.
TEST_F(ServerFixture, RefusesTheWrongCodeTheLateTheSilentAndTheOneTooMany) {
  open(1, "wyscig", 1, "rower");
  join(2, "wyscig", 1, "rowe");
  EXPECT_TRUE(refused(2, WireRefusal::WrongCode));
  EXPECT_TRUE(disconnected(2));
  EXPECT_TRUE(sentTo(2, WireKind::Welcome).empty());
  EXPECT_EQ(race().machines.size(), 1u);
  EXPECT_EQ(race().reserved, 0);

  // A hello, then silence: the place is held, then given back after kJoinSeconds.
  out.clear();
  connect(3);
  deliver(3, helloFor(HelloMode::Join, "wyscig", 3));
  EXPECT_EQ(race().reserved, 3);
  advanceTo(now + kJoinSeconds - 0.01);
  EXPECT_FALSE(disconnected(3));
  advanceTo(now + 0.02);
  EXPECT_TRUE(refused(3, WireRefusal::TimedOut));
  EXPECT_TRUE(disconnected(3));
  EXPECT_EQ(race().reserved, 0);
  // A connection that never says a word goes the same way.
  out.clear();
  connect(4);
  ping(1);
  advanceTo(now + kJoinSeconds);
  EXPECT_TRUE(disconnected(4));
  EXPECT_FALSE(disconnected(1));

  // 96 more riders, and one more answering its challenge: three more are
  // one too many.
  out.clear();
  for (std::uint32_t peer = 10; peer < 42; ++peer) join(peer, "wyscig", 3, "rower");
  EXPECT_EQ(race().machines.size(), 33u);
  connect(52);
  deliver(52, helloFor(HelloMode::Join, "wyscig", 1));
  join(50, "wyscig", 3, "rower");
  EXPECT_EQ(race().machines.size(), 33u);
  EXPECT_TRUE(refused(50, WireRefusal::Full));

  // A hello for no race, for another program version, and one for a race
  // of the same name.
  out.clear();
  connect(51);
  deliver(51, helloFor(HelloMode::Join, "inny", 1));
  EXPECT_TRUE(refused(51, WireRefusal::NoRace));
  WireMessage older = helloFor(HelloMode::Join, "wyscig", 1);
  older.hello.version = wireVersion("t0");
  deliver(51, older);
  EXPECT_TRUE(refused(51, WireRefusal::Version));
  deliver(51, helloFor(HelloMode::Open, "wyscig", 1));
  EXPECT_TRUE(refused(51, WireRefusal::NameTaken));

  // The one answering its challenge when the race starts is too late, and
  // so is a hello after it.
  startNow(1);
  EXPECT_TRUE(refused(52, WireRefusal::Started));
  EXPECT_TRUE(disconnected(52));
  connect(53);
  deliver(53, helloFor(HelloMode::Join, "wyscig", 1));
  EXPECT_TRUE(refused(53, WireRefusal::Started));
  EXPECT_EQ(race().riderCount, 97);
}

// A join's messages again (their answers lost) are answered again, and
// never make a second machine.
TEST_F(ServerFixture, AnswersAJoinAskedAgainWithoutASecondPlace) {
  open(1, "wyscig", 1);
  connect(2);
  deliver(2, helloFor(HelloMode::Join, "wyscig", 2));
  deliver(2, helloFor(HelloMode::Join, "wyscig", 2));
  const std::vector<WireMessage> challenges = sentTo(2, WireKind::Challenge);
  ASSERT_EQ(challenges.size(), 2u);
  EXPECT_EQ(challenges[0].challenge, challenges[1].challenge);
  EXPECT_EQ(race().reserved, 2);
  WireMessage answer;
  answer.kind = WireKind::Answer;
  answer.answer = answerChallenge(raceKey(""), challenges[0].challenge);
  deliver(2, answer);
  deliver(2, answer);
  deliver(2, helloFor(HelloMode::Join, "wyscig", 2));
  EXPECT_EQ(sentTo(2, WireKind::Welcome).size(), 3u);
  EXPECT_EQ(race().machines.size(), 2u);
  EXPECT_EQ(race().reserved, 0);
}

// Packets of machines that are not in the race, and messages a machine may
// not send (now), change nothing.
TEST_F(ServerFixture, StrangersAndWrongMessagesChangeNothing) {
  startedRace();
  report(2, 0, {222});
  const std::uint64_t before = server.ignored();
  report(77, 1, {999});  // never connected
  connect(78);
  report(78, 1, {999});         // connected, not in the race
  startNow(2);                  // only the opening machine starts
  report(2, 1, {999, 999}, 2);  // machine 2 rides one rider
  const std::uint8_t junk[3] = {kRaceProtocol, 200, 0};
  server.received(2, junk, sizeof junk, now, out);
  EXPECT_EQ(server.ignored(), before + 5);
  advanceTo(closesAt(1));
  EXPECT_EQ(closedPower(0, 3), 222);
  EXPECT_EQ(closedPower(1, 3), 222);
}

// Each tick closes on the server's clock with the powers heard for it; a
// rider whose power is late rides on its last one, and a power for a tick
// closed is of no use. The first power heard for a tick stays.
TEST_F(ServerFixture, ClosesEachTickOnTimeLatePowersRideOnTheLastHeard) {
  startedRace();
  report(1, 0, {300, 250}, 2);
  report(2, 0, {200});
  advanceTo(closesAt(0) - 1e-6);
  EXPECT_EQ(race().nextClose, 0u);
  advanceTo(closesAt(0));
  ASSERT_EQ(race().nextClose, 1u);
  EXPECT_EQ(closedPower(0, 1), 300);
  EXPECT_EQ(closedPower(0, 2), 250);
  EXPECT_EQ(closedPower(0, 3), 200);

  // Tick 1: machine 2 is late; its power for tick 1 comes after the close.
  report(1, 1, {300, 250, 310, 260}, 2);
  advanceTo(closesAt(1));
  report(2, 1, {200, 500});
  EXPECT_EQ(closedPower(1, 1), 310);
  EXPECT_EQ(closedPower(1, 3), 200);
  // Tick 2: a duplicate, then a second word for the same tick.
  report(2, 2, {500, 444});
  report(2, 2, {500, 444});
  report(2, 2, {500, 111});
  advanceTo(closesAt(2));
  EXPECT_EQ(closedPower(2, 3), 444);
  EXPECT_EQ(closedPower(2, 1), 310);  // machine 1 said nothing for tick 2
  // A packet from the past: powers of closed ticks and a held tick behind
  // the one known change nothing.
  report(2, 3, {0, 0, 0, 0}, 1, 2);
  report(2, 1, {1, 1}, 1, 0);
  EXPECT_EQ(race().machines[1].held, 2u);
  EXPECT_EQ(closedPower(1, 3), 200);
  EXPECT_EQ(closedPower(2, 3), 444);
  // A power far ahead of the race is no power.
  report(2, kPendingTicks + 10, {999});
  advanceTo(closesAt(3));
  EXPECT_EQ(closedPower(3, 3), 0);
}

// A machine whose every power comes after its tick closed (a way slower
// than the allowance) still rides: on its newest power heard, a few ticks
// late, never at 0 W for want of a power in time.
TEST_F(ServerFixture, AMachineAlwaysLateRidesOnItsNewestPowerHeard) {
  startedRace();
  for (std::uint32_t tick = 0; tick < 20; ++tick) {
    report(1, tick, {300, 250}, 2);
    advanceTo(closesAt(tick));
    // Machine 2's power for this tick, 150 W and then 10 W more a tick, just after the close.
    report(2, tick, {static_cast<std::int16_t>(150 + 10 * tick)});
  }
  EXPECT_EQ(closedPower(0, 3), 0);  // nothing heard yet
  for (std::uint32_t tick = 1; tick < 20; ++tick) {
    EXPECT_EQ(closedPower(tick, 3), 150 + 10 * (tick - 1)) << tick;
  }
  EXPECT_GT(race().latePowers, 0u);
}

// A machine not heard from rides on its last power for kLostSeconds, then
// its riders stand (0 W, out of the race) for good; a machine that leaves
// stands at the next tick.
TEST_F(ServerFixture, ALostMachineRidesOnThenStandsALeftOneStandsAtOnce) {
  startedRace();
  const double heardAt = closesAt(0) - 0.01;
  now = heardAt;
  report(1, 0, {300, 250}, 2);
  report(2, 0, {200});
  std::uint32_t standsFrom = kNoWireTick;
  for (std::uint32_t tick = 1; tick < 400 && standsFrom == kNoWireTick; ++tick) {
    // Machine 1 goes on reporting; machine 2 is silent.
    now = closesAt(tick) - 0.01;
    report(1, tick, {300, 250}, 2);
    advanceTo(closesAt(tick));
    if (closedStands(tick, 3)) standsFrom = tick;
  }
  ASSERT_NE(standsFrom, kNoWireTick);
  EXPECT_GE(closesAt(standsFrom), heardAt + kLostSeconds);
  EXPECT_LT(closesAt(standsFrom - 1), heardAt + kLostSeconds);
  for (std::uint32_t tick = 1; tick < standsFrom; ++tick) ASSERT_EQ(closedPower(tick, 3), 200) << tick;
  EXPECT_EQ(closedPower(standsFrom, 3), 0);
  EXPECT_FALSE(closedStands(standsFrom, 1));
  // Heard again, it stands all the same.
  report(2, standsFrom + 1, {200});
  advanceTo(closesAt(standsFrom + 1));
  EXPECT_TRUE(closedStands(standsFrom + 1, 3));

  WireMessage leave;
  leave.kind = WireKind::Leave;
  deliver(1, leave);
  advanceTo(closesAt(standsFrom + 2));
  EXPECT_TRUE(closedStands(standsFrom + 2, 1));
  EXPECT_TRUE(closedStands(standsFrom + 2, 2));
}

// The closed ticks go out as changes only, repeating those a machine does
// not yet hold; a machine far behind is sent the ticks it lacks at once.
TEST_F(ServerFixture, SendsTheTicksNotHeldAsChangesAndCatchesUpAMachineBehind) {
  startedRace();
  for (std::uint32_t tick = 0; tick < 3; ++tick) {
    report(1, tick, {300, 250}, 2);
    report(2, tick, {static_cast<std::int16_t>(tick == 2 ? 210 : 200)});
  }
  out.clear();
  advanceTo(closesAt(2));
  std::vector<WireMessage> ticks = sentTo(2, WireKind::Ticks);
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].ticks.firstTick, 0u);
  ASSERT_EQ(ticks[0].ticks.count, 3);
  EXPECT_EQ(ticks[0].ticks.changes[0], 3);  // every rider's first power
  EXPECT_EQ(ticks[0].ticks.changes[1], 0);
  EXPECT_EQ(ticks[0].ticks.changes[2], 1);
  EXPECT_EQ(ticks[0].ticks.change[0].form, ChangeForm::Power);
  EXPECT_EQ(ticks[0].ticks.change[0].value, 300);
  EXPECT_EQ(ticks[0].ticks.change[3].rider, 3);
  EXPECT_EQ(ticks[0].ticks.change[3].form, ChangeForm::Step);
  EXPECT_EQ(ticks[0].ticks.change[3].value, 10);
  // Held through tick 1: the next packet starts after it.
  report(2, 3, {210}, 1, 1);
  out.clear();
  advanceTo(closesAt(3));
  ticks = sentTo(2, WireKind::Ticks);
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].ticks.firstTick, 2u);
  EXPECT_EQ(ticks[0].ticks.count, 2);
  // Many ticks later, a report from tick 1: several packets at once.
  for (std::uint32_t tick = 4; tick < 200; ++tick) advanceTo(closesAt(tick));
  out.clear();
  report(2, 199, {210}, 1, 1);
  ticks = sentTo(2, WireKind::Ticks);
  ASSERT_EQ(ticks.size(), static_cast<std::size_t>(kCatchUpPackets));
  EXPECT_EQ(ticks[0].ticks.firstTick, 2u);
  EXPECT_EQ(ticks[1].ticks.firstTick, 2u + ticks[0].ticks.count);
}

// Several races at once, each on its own.
TEST_F(ServerFixture, HoldsSeveralRacesApart) {
  open(1, "jeden", 1);
  open(2, "dwa", 1, "kod");
  join(3, "dwa", 2, "kod");
  join(4, "jeden", 1);
  EXPECT_EQ(server.raceCount(), 2u);
  EXPECT_EQ(race("jeden").machines.size(), 2u);
  EXPECT_EQ(race("dwa").machines.size(), 2u);
  startNow(2);
  EXPECT_EQ(race("dwa").stage, RaceStage::Running);
  EXPECT_EQ(race("jeden").stage, RaceStage::Lobby);
  // The opening machine gone from its lobby, the race is closed.
  server.disconnected(1, now, out);
  EXPECT_EQ(server.race("jeden"), nullptr);
  EXPECT_TRUE(disconnected(4));
  EXPECT_EQ(server.raceCount(), 1u);
}

}  // namespace
}  // namespace korbalin
