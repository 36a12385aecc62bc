/*
 * Checks the race's wire format from outside: messages are built in memory, turned into bytes by
 * encodeWire and read back by decodeWire. The valid messages made by the helpers serve twice,
 * first as round trips and then as the base from which each refusal case spoils one thing. They
 * must therefore stay acceptable to the decoder, or a refusal case could pass for the wrong
 * reason. The last tests cover race names and the digests that answer a challenge, which are
 * compared with fixed figures.
 */
#include "net/race_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "net/race_code.h"

namespace korbalin {
namespace {

// Cuts the buffer down to the size encodeWire returned, so that dropping or adding one byte really
// gives the decoder a wrong length.
std::vector<std::uint8_t> encoded(const WireMessage& message) {
  WireBytes bytes{};
  const std::size_t size = encodeWire(message, bytes);
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

// Keeps only the decoder's verdict, for the tests that ask whether bytes are refused and not what
// was read.
bool decodes(const std::vector<std::uint8_t>& bytes) {
  WireMessage message;
  return decodeWire(bytes.data(), bytes.size(), message);
}

// Every value must lie inside the range the decoder takes, since the cases built on an Open hello
// spoil one field and leave the rest. A tick here is 50 passes of 0.001 s, or 0.05 s of race time.
RaceSettings someSettings() {
  return RaceSettings{72.5, 0.001, 2.5, 50, 4321};
}

WireMessage hello(HelloMode mode) {
  WireMessage m;
  m.kind = WireKind::Hello;
  m.hello.mode = mode;
  EXPECT_TRUE(makeRaceName("wieczor-7", m.hello.name));
  m.hello.version = wireVersion("0.9.1");
  m.hello.riders = 3;
  // Only an Open hello carries a key and settings. In a Join they stay at their defaults, because
  // the decoder refuses a join that has either.
  if (mode == HelloMode::Open) {
    m.hello.key = raceKey("rower");
    m.hello.settings = someSettings();
  }
  return m;
}

WireMessage ticks() {
  WireMessage m;
  m.kind = WireKind::Ticks;
  m.ticks.firstTick = 70000;
  m.ticks.count = 3;
  // The changes of all ticks lie end to end in one array, and these counts divide it: tick 70000
  // takes entries 0 to 2, tick 70001 none and tick 70002 entries 3 and 4. Riders must rise within
  // a tick but start afresh in the next, so 7 may follow 100.
  m.ticks.changes = {3, 0, 2};
  m.ticks.change[0] = {1, ChangeForm::Power, 300};
  // -128 here and 127 below are the ends of what a step's single signed byte can hold.
  m.ticks.change[1] = {2, ChangeForm::Step, -128};
  m.ticks.change[2] = {100, ChangeForm::Stands, 0};
  m.ticks.change[3] = {7, ChangeForm::Power, kMaxWirePower};
  m.ticks.change[4] = {8, ChangeForm::Step, 127};
  return m;
}

// One valid message of every kind, with fields away from their defaults.
std::vector<WireMessage> everyKind() {
  // The order matters: the refusal cases pick messages by index, such as 4 for Welcome, 9 for
  // Start and 12 for Ping. A new kind put in the middle shifts those indexes.
  std::vector<WireMessage> all;
  all.push_back(hello(HelloMode::Open));
  all.push_back(hello(HelloMode::Join));
  // One message is reused for most kinds, so it still holds fields set for earlier ones. The kind
  // decides which fields are encoded.
  WireMessage m;
  m.kind = WireKind::Challenge;
  for (std::size_t i = 0; i < m.challenge.size(); ++i) m.challenge[i] = static_cast<std::uint8_t>(i * 17);
  all.push_back(m);
  m.kind = WireKind::Answer;
  m.answer = answerChallenge(raceKey("x"), m.challenge);
  all.push_back(m);
  m.kind = WireKind::Welcome;
  m.welcomeMachine = 99;
  all.push_back(m);
  m.kind = WireKind::Refusal;
  m.refusal = WireRefusal::BadRoute;
  all.push_back(m);
  m.kind = WireKind::RouteChunk;
  // The last chunk of a route: 960 + 6 ends exactly at the total of 966. Lowering the total to 965
  // makes it run past the end.
  m.chunk.offset = 960;
  m.chunk.total = 966;
  m.chunk.length = 6;
  std::memcpy(m.chunk.bytes.data(), "5,100\n", 6);
  all.push_back(m);
  m.kind = WireKind::Lobby;
  m.lobby = {40, 100};
  all.push_back(m);
  m.kind = WireKind::StartNow;
  all.push_back(m);
  m.kind = WireKind::Start;
  // Riders 98, 99 and 100 just fit a race of 100. With a first rider of 99 the third would be 101,
  // which is refused.
  m.start = {someSettings(), 100, 98, 3, 12345.678};
  all.push_back(m);
  m.kind = WireKind::Report;
  m.report.held = kNoWireTick;
  // The ticks reported end at lastTick, so eight of them ending at 7 reach back to tick 0. With
  // lastTick 6 only seven ticks exist and the report is refused. Three riders over eight ticks
  // make the 24 powers filled below.
  m.report.lastTick = 7;
  m.report.ticks = kReportTicks;
  m.report.riders = 3;
  for (std::size_t i = 0; i < 24; ++i) m.report.powers[i] = static_cast<std::int16_t>(i * 800);
  all.push_back(m);
  all.push_back(ticks());
  m.kind = WireKind::Ping;
  m.clock = {-5.5, 0};
  all.push_back(m);
  m.kind = WireKind::Pong;
  m.clock = {-5.5, 1e9};
  all.push_back(m);
  m.kind = WireKind::Leave;
  all.push_back(m);
  return all;
}

// Every kind comes back as it went, to the byte, and any message cut short
// or lengthened by a byte is refused.
TEST(RaceWire, EveryKindComesBackWholeAndOnlyAtItsSize) {
  for (const WireMessage& m : everyKind()) {
    const std::vector<std::uint8_t> bytes = encoded(m);
    WireMessage back;
    ASSERT_TRUE(decodeWire(bytes.data(), bytes.size(), back)) << static_cast<int>(m.kind);
    // Comparing bytes leaves out the stale fields of other kinds. A mistake made alike in encoding
    // and decoding would still pass, which is why the ticks message is also checked field by field
    // and byte by byte below.
    EXPECT_EQ(encoded(back), bytes) << static_cast<int>(m.kind);
    std::vector<std::uint8_t> shorter(bytes.begin(), bytes.end() - 1);
    EXPECT_FALSE(decodes(shorter)) << static_cast<int>(m.kind);
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(decodes(longer)) << static_cast<int>(m.kind);
  }
  WireMessage back;
  const std::vector<std::uint8_t> bytes = encoded(ticks());
  ASSERT_TRUE(decodeWire(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.ticks.change[1].form, ChangeForm::Step);
  EXPECT_EQ(back.ticks.change[1].value, -128);
  EXPECT_EQ(back.ticks.change[2].rider, 100);
  EXPECT_EQ(back.ticks.change[2].form, ChangeForm::Stands);
  EXPECT_EQ(back.ticks.change[3].value, kMaxWirePower);
  // A step takes two bytes, a whole power or a standing three.
  EXPECT_EQ(bytes.size(), ticksWireBytes(3, 2 * 2 + 3 * 3));
  // By hand: rider 2's step of -128 W, and rider 100 standing.
  EXPECT_EQ(bytes[11], 2);
  // Seven bytes go before the first tick, then its count of changes at 7 and rider 1's whole power
  // at 8 to 10, so rider 2's step starts at 11. 0x80 is -128 as a signed byte.
  EXPECT_EQ(bytes[12], 0x80);
  // The high bit of the rider's byte marks the three-byte form and the low seven bits hold the
  // rider. Both value bytes at 0xFF read as -1, which no power can be, so they mean standing.
  EXPECT_EQ(bytes[13], 0x80 | 100);
  EXPECT_EQ(bytes[14], 0xFF);
  EXPECT_EQ(bytes[15], 0xFF);
}

// One way to break a valid message. Either function may be null; the byte one reaches values by
// their fixed offset, such as the kind at 1 or the count of ticks at 6.
struct Spoiled {
  const char* what;
  std::function<void(WireMessage&)> spoilMessage;  // a field out of range, then encoded
  std::function<void(std::vector<std::uint8_t>&)> spoilBytes;
};

// Each case breaks one rule of one message.
TEST(RaceWire, RefusesEveryFieldOutOfRange) {
  // The lambdas capture this by reference, so it has to live until the loop below has called them.
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  // Many cases sit one step past a limit. Three ticks from kNoWireTick - 2 would end on
  // kNoWireTick itself, which stands for no tick, and a second change for rider 1 shows that
  // riders must strictly rise.
  const std::vector<std::pair<WireMessage, Spoiled>> cases = {
      {hello(HelloMode::Open), {"another protocol", nullptr, [](auto& b) { b[0] = kRaceProtocol + 1; }}},
      {hello(HelloMode::Open), {"unknown kind", nullptr, [](auto& b) { b[1] = 0; }}},
      {hello(HelloMode::Open), {"unknown kind after the last", nullptr, [](auto& b) { b[1] = 15; }}},
      {hello(HelloMode::Open), {"unknown mode", nullptr, [](auto& b) { b[2] = 3; }}},
      {hello(HelloMode::Open), {"no riders", [](auto& m) { m.hello.riders = 0; }, nullptr}},
      {hello(HelloMode::Open), {"too many riders", [](auto& m) { m.hello.riders = kMachineMaxRiders + 1; }, nullptr}},
      {hello(HelloMode::Open), {"empty name", [](auto& m) { m.hello.name.fill('\0'); }, nullptr}},
      {hello(HelloMode::Open), {"space in the name", [](auto& m) { m.hello.name[2] = ' '; }, nullptr}},
      {hello(HelloMode::Open), {"byte after the name's end", [](auto& m) { m.hello.name[20] = 'x'; }, nullptr}},
      {hello(HelloMode::Open), {"no version", [](auto& m) { m.hello.version.fill('\0'); }, nullptr}},
      {hello(HelloMode::Open), {"NaN mass", [&](auto& m) { m.hello.settings.riderMass = nan; }, nullptr}},
      {hello(HelloMode::Open), {"no time step", [](auto& m) { m.hello.settings.timeStep = 0; }, nullptr}},
      {hello(HelloMode::Open), {"pace too slow", [](auto& m) { m.hello.settings.pace = 0.001; }, nullptr}},
      {hello(HelloMode::Open), {"no passes", [](auto& m) { m.hello.settings.passesPerTick = 0; }, nullptr}},
      {hello(HelloMode::Open), {"empty route", [](auto& m) { m.hello.settings.routeBytes = 0; }, nullptr}},
      {hello(HelloMode::Open),
       {"route too long", [](auto& m) { m.hello.settings.routeBytes = kWireRouteBytes + 1; }, nullptr}},
      {hello(HelloMode::Join), {"a join with settings", [](auto& m) { m.hello.settings.pace = 1; }, nullptr}},
      {hello(HelloMode::Join), {"a join with a key", [](auto& m) { m.hello.key[31] = 1; }, nullptr}},
      {everyKind()[4], {"machine 0", [](auto& m) { m.welcomeMachine = 0; }, nullptr}},
      {everyKind()[5], {"unknown refusal", nullptr, [](auto& b) { b[2] = 9; }}},
      {everyKind()[6], {"chunk past the total", [](auto& m) { m.chunk.total = 965; }, nullptr}},
      {everyKind()[6], {"chunk at the total", [](auto& m) { m.chunk.offset = 966; }, nullptr}},
      {everyKind()[7], {"lobby of no machine", [](auto& m) { m.lobby.machines = 0; }, nullptr}},
      {everyKind()[7], {"lobby of too many riders", [](auto& m) { m.lobby.riders = 101; }, nullptr}},
      {everyKind()[9], {"riders past the race's", [](auto& m) { m.start.firstRider = 99; }, nullptr}},
      {everyKind()[9], {"start at infinity", [](auto& m) { m.start.startAt = HUGE_VAL; }, nullptr}},
      {everyKind()[10], {"more ticks than there were", [](auto& m) { m.report.lastTick = 6; }, nullptr}},
      {everyKind()[10], {"negative power", [](auto& m) { m.report.powers[23] = -1; }, nullptr}},
      {everyKind()[10], {"no ticks", [](auto& m) { m.report.ticks = 0; }, nullptr}},
      {ticks(), {"riders out of order", [](auto& m) { m.ticks.change[1].rider = 1; }, nullptr}},
      {ticks(), {"rider 0", [](auto& m) { m.ticks.change[0].rider = 0; }, nullptr}},
      {ticks(), {"a step of 0 W", nullptr, [](auto& b) { b[12] = 0; }}},
      {ticks(), {"a negative power", nullptr, [](auto& b) { b[15] = 0xFE; }}},
      {ticks(), {"a power too high", [](auto& m) { m.ticks.change[3].value = kMaxWirePower + 1; }, nullptr}},
      {ticks(), {"rider past the field", nullptr, [](auto& b) { b[13] = 0x80 | 101; }}},
      {ticks(), {"ticks past the last", [](auto& m) { m.ticks.firstTick = kNoWireTick - 2; }, nullptr}},
      {ticks(), {"no ticks", nullptr, [](auto& b) { b[6] = 0; }}},
      {everyKind()[12], {"NaN clock", [&](auto& m) { m.clock.machineTime = nan; }, nullptr}},
  };
  for (const auto& [message, spoiled] : cases) {
    // The table is const, so each case spoils a copy. Fields are changed before encoding and bytes
    // after it.
    WireMessage m = message;
    if (spoiled.spoilMessage) spoiled.spoilMessage(m);
    std::vector<std::uint8_t> bytes = encoded(m);
    if (spoiled.spoilBytes) spoiled.spoilBytes(bytes);
    EXPECT_FALSE(decodes(bytes)) << spoiled.what;
  }
}

// Pins the length limit from both sides, 32 characters taken and 33 refused, then the empty name,
// a space and bytes outside ASCII.
TEST(RaceWire, NamesAreShortPrintableWords) {
  RaceName name;
  EXPECT_TRUE(makeRaceName("a", name));
  EXPECT_TRUE(makeRaceName("12345678901234567890123456789012", name));
  EXPECT_FALSE(makeRaceName("123456789012345678901234567890123", name));
  EXPECT_FALSE(makeRaceName("", name));
  EXPECT_FALSE(makeRaceName("dwa slowa", name));
  EXPECT_FALSE(makeRaceName("\xc5\x82", name));
}

std::string hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  // Two digits and the terminating zero; a byte never needs more than two.
  char pair[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// The key is SHA-256 of the word and the answer HMAC-SHA256 of the challenge
// under it: the figures as Python's hashlib and hmac give them.
TEST(RaceCode, KeyAndAnswerAreSha256AndHmacSha256) {
  const RaceKey key = raceKey("rower");
  // A fixed figure is needed here: two sides sharing the same wrong digest would still agree with
  // each other.
  EXPECT_EQ(hex(key.data(), key.size()), "98178edd430f2dd840f9a2a03db1b4c645e7b6e75a5ca0bbe9348fa48cb38fc2");
  const Challenge zero{};
  const Answer answer = answerChallenge(key, zero);
  EXPECT_EQ(hex(answer.data(), answer.size()), "8e112f615b00f7228dd2f8ec543b95f22f01f7f21a1ab6ac7bee5f90ec1df9f3");
  Challenge other{};
  other[15] = 1;
  // The same key and challenge must give the same answer again, while one changed byte of the
  // challenge or a word one letter shorter must not.
  EXPECT_TRUE(answersEqual(answer, answerChallenge(key, zero)));
  EXPECT_FALSE(answersEqual(answer, answerChallenge(key, other)));
  EXPECT_FALSE(answersEqual(answer, answerChallenge(raceKey("rowe"), zero)));
}

}  // namespace
}  // namespace korbalin
