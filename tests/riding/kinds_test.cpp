#include "riding/kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace korbalin {
namespace {

// Every kind with what the history already holds for it and what the rules
// say of it: the names are in stored races and never change.
TEST(RiderKinds, EachRowNamesItsKindAndSaysItsRules) {
  using K = RiderKind;
  struct Case {
    K kind;
    const char* stored;
    const char* text;
    bool human;
    bool pedalledHere;
    bool waitedFor;
    bool ghostRide;
  };
  const Case cases[] = {
      {K::ConstantPower, "constant_power", "stala moc", false, false, false, true},
      {K::Joystick, "joystick", "joystick", true, true, true, true},
      {K::Mouse, "mouse", "mysz", true, true, true, true},
      {K::Device, "device", "urzadzenie", true, true, true, true},
      {K::Replay, "replay", "duch", false, false, false, false},
      // A person on another machine: a human's ride, which the race waits
      // for, but not this player's.
      {K::Peer, "peer", "przez siec", true, false, true, true},
  };
  ASSERT_EQ(std::size(cases), kRiderKinds.size());
  for (const Case& c : cases) {
    const RiderKindRow& row = riderKindRow(c.kind);
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(row.kind, c.kind);
    EXPECT_STREQ(row.storedName, c.stored);
    EXPECT_STREQ(riderKindText(c.kind), c.stored);
    EXPECT_STREQ(row.text, c.text);
    EXPECT_EQ(row.human, c.human);
    EXPECT_EQ(humanRides(c.kind), c.human);
    EXPECT_EQ(row.pedalledHere, c.pedalledHere);
    EXPECT_EQ(row.waitedFor, c.waitedFor);
    EXPECT_EQ(row.ghostRide, c.ghostRide);
    EXPECT_EQ(riderKindFromText(c.stored), c.kind);
    // Pedalled here is pedalled by a human.
    EXPECT_TRUE(!row.pedalledHere || row.human);
  }
}

TEST(RiderKinds, ANameNoRowHasIsNoKind) {
  for (const std::string text : {"", "Joystick", "joystick ", "constant", "peer\n", "ghost"}) {
    EXPECT_EQ(riderKindFromText(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace korbalin
