// The link and trainer state machines without D-Bus: what each step asks BlueZ for, and what reaches the rider.
#include "sensors/link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/case_name.h"

namespace korbalin {
namespace {

using test::CaseName;

using Bytes = std::vector<std::uint8_t>;

constexpr DeviceFacts kUnknown{};
constexpr DeviceFacts kKnown{true, false, false, {}};

struct Rig {
  SensorChannel channel;
  Link link;
  TrainerSettings settings;
  LinkSteps steps;  // of the last call

  Rig() {
    link.request = {2, "AA:BB:CC:00:00:02"};
    link.channel = &channel;
  }

  std::vector<AskKind> kinds() const {
    std::vector<AskKind> out;
    for (const Ask& ask : steps.asks) out.push_back(ask.kind);
    return out;
  }
  // The op codes of the control point writes of the last call.
  std::vector<int> writes() const {
    std::vector<int> out;
    for (const Ask& ask : steps.asks) {
      if (ask.kind == AskKind::WriteControl) out.push_back(ask.message.bytes[0]);
    }
    return out;
  }
  bool noted(const std::string& words) const {
    return std::any_of(steps.notes.begin(), steps.notes.end(),
                       [&](const std::string& line) { return line.find(words) != std::string::npos; });
  }
  void tick(const DeviceFacts& device, double t) {
    steps = {};
    linkTick(link, device, settings, t, steps);
  }
  // Starts the link on a device BlueZ knows and connects it at t: the link then resolves.
  void connect(double t) {
    startLink(link, true, t);
    tick(kKnown, t);
    steps = {};
    linkConnectReplied(link, ConnectReply::Connected, "", t, steps);
  }
  void power(const Bytes& bytes, double t) {
    steps = {};
    linkPowerData(link, bytes.data(), bytes.size(), true, t, steps);
  }
  // BlueZ's reply to the last control point write.
  void written(double t) {
    steps = {};
    trainerWriteReplied(link.trainer, true, "", linkName(link), t, steps);
  }
  void control(const Bytes& bytes, double t) {
    steps = {};
    trainerControlData(link.trainer, bytes.data(), bytes.size(), linkName(link), t, steps);
  }
};

DeviceFacts resolved(bool cyclingPower, bool bikeData, bool control) {
  DeviceFacts device{true, true, true, {}};
  device.services.cyclingPower = cyclingPower;
  device.services.bikeData = bikeData;
  device.services.trainer.control = control;
  return device;
}

// Brings the rig's link to Ready on a device with the given services.
void bringUp(Rig& rig, const DeviceFacts& device, double t) {
  rig.connect(t);
  rig.tick(device, t);
  rig.steps = {};
  linkSubscribed(rig.link, true, "", t, rig.steps);
  ASSERT_EQ(rig.link.state, LinkState::Ready);
}

TEST(Link, ConnectsToAKnownDeviceAndSubscribesToItsPower) {
  Rig rig;
  startLink(rig.link, false, 0);
  EXPECT_EQ(rig.link.state, LinkState::Searching);
  rig.tick(kUnknown, 0.05);
  EXPECT_TRUE(rig.steps.asks.empty());
  rig.tick(kKnown, 0.1);
  EXPECT_EQ(rig.link.state, LinkState::Connecting);
  EXPECT_EQ(rig.kinds(), std::vector<AskKind>{AskKind::Connect});
  // While the call runs nothing more is asked.
  rig.tick(kKnown, 0.15);
  EXPECT_TRUE(rig.steps.asks.empty());
  linkConnectReplied(rig.link, ConnectReply::Connected, "", 0.2, rig.steps);
  EXPECT_EQ(rig.link.state, LinkState::Resolving);
  EXPECT_TRUE(rig.link.weConnected);
  // Connected, services not yet resolved: waits.
  rig.tick({true, true, false, {}}, 3);
  EXPECT_EQ(rig.link.state, LinkState::Resolving);
  EXPECT_TRUE(rig.steps.asks.empty());
  rig.tick(resolved(true, true, true), 4);
  EXPECT_EQ(rig.link.state, LinkState::Subscribing);
  EXPECT_EQ(rig.kinds(), std::vector<AskKind>{AskKind::SubscribePower});
  EXPECT_FALSE(rig.link.bikeData) << "a device with both power sources is read through Cycling Power";
  rig.steps = {};
  linkSubscribed(rig.link, true, "", 4.1, rig.steps);
  EXPECT_EQ(rig.link.state, LinkState::Ready);
}

// Only a power device with a control point is a trainer, whose rider the race may ask to hold a power.
TEST(Link, SaysOnItsChannelWhetherTheDeviceIsATrainer) {
  struct {
    SensorKind kind;
    DeviceFacts device;
    bool trainer;
  } const cases[] = {
      {SensorKind::Power, resolved(true, false, false), false},
      {SensorKind::Power, resolved(false, true, true), true},
      {SensorKind::Power, resolved(true, true, true), true},
      {SensorKind::HeartRate, resolved(false, true, true), false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.link.request.kind = c.kind;
    DeviceFacts device = c.device;
    device.services.heartRate = true;
    rig.connect(0);
    rig.tick(device, 1);
    ASSERT_EQ(rig.link.state, LinkState::Subscribing);
    EXPECT_EQ(rig.channel.trainer.load(), c.trainer) << static_cast<int>(c.kind);
  }
}

TEST(Link, MakesADeviceWithoutPowerUnusable) {
  Rig rig;
  rig.connect(0);
  rig.tick(resolved(false, false, true), 1);
  EXPECT_EQ(rig.link.state, LinkState::Unusable);
  EXPECT_TRUE(rig.steps.asks.empty());
  EXPECT_NE(rig.link.unusableReason.find("neither"), std::string::npos);
  rig.tick(kKnown, 10);
  EXPECT_TRUE(rig.steps.asks.empty());
}

struct DownCase {
  const char* name;
  DeviceFacts device;  // seen while Resolving
  double at;           // s after the connection
  LinkState state;     // after the tick
};

void PrintTo(const DownCase& c, std::ostream* out) {
  *out << c.name;
}

class Resolving : public ::testing::TestWithParam<DownCase> {};

// A connection that does not show or that loses its device goes down, and
// the next attempt waits for the retry delay.
TEST_P(Resolving, GoesDownWhenTheDeviceDoesNotHoldTheConnection) {
  const DownCase& c = GetParam();
  Rig rig;
  rig.connect(0);
  rig.tick(c.device, c.at);
  EXPECT_EQ(rig.link.state, c.state);
  if (c.state != LinkState::Resolving) {
    rig.tick(kKnown, c.at + 0.5);
    EXPECT_TRUE(rig.steps.asks.empty()) << "connected again before the retry delay";
    rig.tick(kKnown, c.at + kFirstRetrySeconds);
    EXPECT_EQ(rig.kinds(), std::vector<AskKind>{AskKind::Connect});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Resolving,
                         ::testing::Values(DownCase{"NotYetConnected", kKnown, 1.9, LinkState::Resolving},
                                           DownCase{"NeverConnected", kKnown, 2.0, LinkState::Connecting},
                                           DownCase{"DeviceGone", kUnknown, 0.1, LinkState::Searching}),
                         CaseName());

TEST(Link, LosesAReadyDeviceOnceAndComesBack) {
  Rig rig;
  bringUp(rig, resolved(true, false, false), 0);
  rig.power({0x00, 0x00, 0xFA, 0x00}, 1);
  EXPECT_EQ(rig.channel.watts.load(), 250);
  rig.steps = {};
  linkDisconnected(rig.link, 2, rig.steps);
  EXPECT_EQ(rig.link.state, LinkState::Lost);
  EXPECT_EQ(rig.channel.watts.load(), 0);
  EXPECT_TRUE(rig.noted("lost"));
  rig.tick(kKnown, 3);
  EXPECT_EQ(rig.kinds(), std::vector<AskKind>{AskKind::Connect});
  rig.steps = {};
  linkConnectReplied(rig.link, ConnectReply::Failed, "Page Timeout", 3.1, rig.steps);
  EXPECT_TRUE(rig.noted("Page Timeout"));
  EXPECT_EQ(rig.link.state, LinkState::Lost);
  rig.steps = {};
  linkConnectReplied(rig.link, ConnectReply::Connected, "", 6, rig.steps);
  rig.tick(resolved(true, false, false), 6.1);
  rig.steps = {};
  linkSubscribed(rig.link, true, "", 6.2, rig.steps);
  EXPECT_TRUE(rig.noted("reconnected"));
}

TEST(Link, SilentDeviceRidesAtZeroAfterThreeSeconds) {
  Rig rig;
  bringUp(rig, resolved(true, false, false), 0);
  rig.power({0x00, 0x00, 0xC8, 0x00}, 10);
  rig.tick(resolved(true, false, false), 12.9);
  EXPECT_EQ(rig.channel.watts.load(), 200);
  rig.tick(resolved(true, false, false), 13);
  EXPECT_EQ(rig.channel.watts.load(), 0);
  EXPECT_TRUE(rig.noted("sends no power"));
  rig.tick(resolved(true, false, false), 13.5);
  EXPECT_TRUE(rig.steps.notes.empty()) << "the silence noted twice";
  rig.power({0x00, 0x00, 0xC8, 0x00}, 14);
  EXPECT_EQ(rig.channel.watts.load(), 200);
  EXPECT_TRUE(rig.noted("sends power again"));
}

TEST(Link, MalformedPowerChangesNothingAndIsNotedOnce) {
  Rig rig;
  bringUp(rig, resolved(true, false, false), 0);
  rig.power({0x00, 0x00, 0xC8, 0x00}, 1);
  rig.power({0x20, 0x00, 0x10}, 1.1);
  EXPECT_EQ(rig.channel.watts.load(), 200);
  EXPECT_TRUE(rig.noted("malformed"));
  rig.power({0x20}, 1.2);
  EXPECT_TRUE(rig.steps.notes.empty());
}

DeviceFacts trainerFacts(bool feature, bool status) {
  DeviceFacts device = resolved(false, true, true);
  device.services.trainer.feature = feature;
  device.services.trainer.status = status;
  return device;
}

// A rig whose trainer has subscribed to its control point and written its
// request for control at t = 1 s.
void askForControl(Rig& rig, const DeviceFacts& device) {
  rig.settings = {0, 0.0051, 0.2};
  bringUp(rig, device, 0);
  rig.tick(device, 1);
  ASSERT_EQ(rig.kinds(), std::vector<AskKind>{AskKind::SubscribeControl});
  rig.steps = {};
  trainerControlSubscribed(rig.link.trainer, true, "", linkName(rig.link), 1, rig.steps);
  ASSERT_EQ(rig.writes(), std::vector<int>{kOpRequestControl});
  rig.written(1);
}

// Control granted at t, then Start or Resume answered with result: the
// trainer is ready for gradients. The notes of the grant stay in the rig's steps.
void grant(Rig& rig, double t, std::uint8_t startResult = kResultSuccess) {
  rig.control({0x80, 0x00, 0x01}, t);
  const LinkSteps granted = rig.steps;
  ASSERT_EQ(rig.writes(), std::vector<int>{kOpStartOrResume});
  rig.written(t);
  rig.control({0x80, 0x07, startResult}, t);
  rig.steps.notes.insert(rig.steps.notes.end(), granted.notes.begin(), granted.notes.end());
}

// The op codes written by ticks from `from` to `to` (s), every 0.05 s, each write answered with success unless
// the trainer is silent.
std::vector<int> ride(Rig& rig, const DeviceFacts& device, double from, double to, bool answer = true) {
  std::vector<int> written;
  for (double t = from; t <= to + 1e-9; t += 0.05) {
    rig.tick(device, t);
    for (const int op : rig.writes()) {
      written.push_back(op);
      rig.written(t);
      if (answer) rig.control({0x80, static_cast<std::uint8_t>(op), 0x01}, t);
    }
  }
  return written;
}

TEST(Trainer, TakesControlStartsItThenWritesTheGradient) {
  Rig rig;
  const DeviceFacts device = trainerFacts(false, false);
  askForControl(rig, device);
  rig.channel.gradePercent.store(2.5);
  rig.tick(device, 1.1);
  EXPECT_TRUE(rig.writes().empty()) << "a gradient before control was granted";
  // Trainers without the op code still take the gradient.
  grant(rig, 1.2, kResultOpCodeNotSupported);
  rig.tick(device, 1.3);
  ASSERT_EQ(rig.writes(), std::vector<int>{kOpSetIndoorBikeSimulation});
  // 2.5 % = 250 (0.01 %), 0.0051 = 51, 0.2 kg/m = 20.
  const ControlMessage& message = rig.steps.asks.back().message;
  EXPECT_EQ(Bytes(message.bytes.begin(), message.bytes.begin() + message.size),
            (Bytes{0x11, 0x00, 0x00, 0xFA, 0x00, 51, 20}));
}

TEST(Trainer, ReadsItsFeaturesAndStatusFirst) {
  Rig rig;
  const DeviceFacts device = trainerFacts(true, true);
  bringUp(rig, device, 0);
  rig.tick(device, 0.1);
  EXPECT_EQ(rig.kinds(), std::vector<AskKind>{AskKind::ReadFeature});
  const Bytes simulates{0, 0, 0, 0, 0, 0x20, 0, 0};
  rig.steps = {};
  trainerFeatureRead(rig.link.trainer, true, simulates.data(), simulates.size(), linkName(rig.link), rig.steps);
  EXPECT_EQ(rig.kinds(), std::vector<AskKind>{AskKind::SubscribeStatus});
  rig.steps = {};
  trainerStatusSubscribed(rig.link.trainer, rig.steps);
  EXPECT_EQ(rig.kinds(), std::vector<AskKind>{AskKind::SubscribeControl}) << "a status it cannot give stops nothing";

  // Without the simulation target the trainer gets no gradient, yet control and a start: some consoles send
  // nothing until a workout is started through the control point.
  Rig plain;
  bringUp(plain, device, 0);
  plain.tick(device, 0.1);
  const Bytes noSimulation{0xFF, 0xFF, 0, 0, 0x0C, 0xDF, 0, 0};
  plain.steps = {};
  trainerFeatureRead(plain.link.trainer, true, noSimulation.data(), noSimulation.size(), linkName(plain.link),
                     plain.steps);
  EXPECT_EQ(plain.kinds(), std::vector<AskKind>{AskKind::SubscribeStatus});
  EXPECT_TRUE(plain.noted("takes no simulation parameters"));
  plain.steps = {};
  trainerStatusSubscribed(plain.link.trainer, plain.steps);
  plain.steps = {};
  trainerControlSubscribed(plain.link.trainer, true, "", linkName(plain.link), 0.2, plain.steps);
  EXPECT_EQ(plain.writes(), std::vector<int>{kOpRequestControl});
  plain.written(0.2);
  plain.channel.gradePercent.store(3);
  grant(plain, 0.25);
  EXPECT_TRUE(ride(plain, device, 0.3, 10).empty()) << "a gradient to a trainer without simulation";
  plain.power({0x41, 0x00, 0x64, 0x00}, 10);
  EXPECT_EQ(plain.channel.watts.load(), 100);
}

// Rides with the gradient rising by 0.5 % every tick from `from` to `to` (s), so that every write is due as soon
// as the policy lets it; the answer to the write numbered `lost` (from 0, none when negative) never comes.
// Returns the number of gradient writes.
int climb(Rig& rig, const DeviceFacts& device, double from, double to, int lost) {
  int writes = 0;
  for (double t = from; t <= to + 1e-9; t += 0.05) {
    rig.channel.gradePercent.store(rig.channel.gradePercent.load() + 0.5);
    rig.tick(device, t);
    for (const int op : rig.writes()) {
      rig.written(t);
      if (op == kOpSetIndoorBikeSimulation && writes++ == lost) continue;
      rig.control({0x80, static_cast<std::uint8_t>(op), 0x01}, t);
    }
  }
  return writes;
}

// One lost indication costs its own timeout, not one for every write after it: the answer to the next write
// is that write's.
TEST(Trainer, ALostAnswerCostsOnlyItsOwnTimeout) {
  const DeviceFacts device = trainerFacts(false, false);
  int writes[2] = {};
  for (const int lost : {-1, 1}) {
    Rig rig;
    askForControl(rig, device);
    grant(rig, 1);
    writes[lost < 0 ? 0 : 1] = climb(rig, device, 1.05, 13, lost);
  }
  // Two a second for 12 s (each due on the first tick 0.5 s or more after the one before), and with one loss
  // the 2 s it waits for that answer instead of 0.5 s: three fewer.
  EXPECT_EQ(writes[0], 23);
  EXPECT_GE(writes[1], writes[0] - 3);
}

// The user stops the trainer from its own buttons mid-ride (status 0x02): the game, holding control, starts it
// again and says so once.
TEST(Trainer, StartsATrainerTheUserStoppedAgain) {
  Rig rig;
  const DeviceFacts device = trainerFacts(false, true);
  bringUp(rig, device, 0);
  rig.tick(device, 0.5);
  rig.steps = {};
  trainerStatusSubscribed(rig.link.trainer, rig.steps);
  rig.steps = {};
  trainerControlSubscribed(rig.link.trainer, true, "", linkName(rig.link), 1, rig.steps);
  rig.written(1);
  grant(rig, 1);
  rig.channel.gradePercent.store(2);
  EXPECT_EQ(ride(rig, device, 1.05, 2), std::vector<int>{kOpSetIndoorBikeSimulation});
  int said = 0;
  for (const double at : {3.0, 6.0}) {
    rig.steps = {};
    const Bytes stopped{0x02, 0x01};
    trainerStatusData(rig.link.trainer, stopped.data(), stopped.size(), linkName(rig.link), at, rig.steps);
    said += rig.noted("stopped") ? 1 : 0;
    const std::vector<int> written = ride(rig, device, at, at + 1);
    // Started again, and the gradient of the moment sent again after it.
    EXPECT_EQ(written, (std::vector<int>{kOpStartOrResume, kOpSetIndoorBikeSimulation})) << at;
  }
  EXPECT_EQ(said, 1);
  // Without control the stop is the trainer's business until control comes back, which starts it anyway.
  Rig waiting;
  askForControl(waiting, trainerFacts(false, false));
  waiting.steps = {};
  const Bytes paused{0x02, 0x02};
  trainerStatusData(waiting.link.trainer, paused.data(), paused.size(), linkName(waiting.link), 1.1, waiting.steps);
  EXPECT_TRUE(waiting.steps.asks.empty());
}

struct LossCase {
  const char* name;
  bool status;  // the loss comes as a status notification, else as a refused gradient
};

void PrintTo(const LossCase& c, std::ostream* out) {
  *out << c.name;
}

class ControlLoss : public ::testing::TestWithParam<LossCase> {};

// Control taken back: asked for again after the retry delay, and the
// gradient of the moment written as soon as it is granted and started.
TEST_P(ControlLoss, AsksAgainAndSendsTheGradientAtOnce) {
  const LossCase& c = GetParam();
  Rig rig;
  const DeviceFacts device = trainerFacts(false, true);
  rig.settings = {0, 0.0051, 0.2};
  bringUp(rig, device, 0);
  rig.tick(device, 0.5);
  rig.steps = {};
  trainerStatusSubscribed(rig.link.trainer, rig.steps);
  rig.steps = {};
  trainerControlSubscribed(rig.link.trainer, true, "", linkName(rig.link), 1, rig.steps);
  rig.written(1);
  grant(rig, 1);
  EXPECT_EQ(ride(rig, device, 1.05, 2), std::vector<int>{kOpSetIndoorBikeSimulation});
  rig.channel.gradePercent.store(4);
  if (c.status) {
    rig.steps = {};
    const Bytes lost{0xFF};
    trainerStatusData(rig.link.trainer, lost.data(), lost.size(), linkName(rig.link), 2.2, rig.steps);
  } else {
    EXPECT_EQ(ride(rig, device, 2.05, 2.2, false), std::vector<int>{kOpSetIndoorBikeSimulation});
    rig.control({0x80, 0x11, 0x05}, 2.2);
  }
  EXPECT_TRUE(rig.noted("asking for control again"));
  // No gradient while it is not ours; asked again 1 s later.
  const std::vector<int> before = ride(rig, device, 2.25, 3.15, false);
  EXPECT_TRUE(before.empty());
  EXPECT_EQ(ride(rig, device, 3.2, 3.2, false), std::vector<int>{kOpRequestControl});
  grant(rig, 3.3);
  EXPECT_TRUE(rig.noted("regained"));
  rig.steps = {};
  rig.tick(device, 3.35);
  ASSERT_EQ(rig.writes(), std::vector<int>{kOpSetIndoorBikeSimulation});
  EXPECT_EQ(rig.steps.asks.back().message.bytes[3], 0x90);  // 4 % = 400 = 0x0190
}

INSTANTIATE_TEST_SUITE_P(Ways, ControlLoss,
                         ::testing::Values(LossCase{"StatusControlPermissionLost", true},
                                           LossCase{"GradientNotPermitted", false}),
                         CaseName());

// A trainer held by another app refuses control: asked again every few
// seconds (said once), and taken when it is released.
TEST(Trainer, RetriesARefusalUntilGranted) {
  Rig rig;
  const DeviceFacts device = trainerFacts(false, false);
  askForControl(rig, device);
  rig.control({0x80, 0x00, 0x05}, 1.1);
  EXPECT_TRUE(rig.noted("control not permitted"));
  EXPECT_TRUE(rig.noted("another app"));
  std::vector<double> asked;
  for (double t = 1.15; t < 20; t += 0.05) {
    rig.tick(device, t);
    if (rig.writes() == std::vector<int>{kOpRequestControl}) {
      asked.push_back(t);
      rig.written(t);
      rig.control({0x80, 0x00, 0x05}, t);
      EXPECT_TRUE(rig.steps.notes.empty()) << "the refusal noted again";
    }
  }
  // 1, 2, 4, then 5 s apart (each within a tick of 0.05 s).
  ASSERT_EQ(asked.size(), 5u);
  const double gaps[] = {asked[0] - 1.1, asked[1] - asked[0], asked[2] - asked[1], asked[3] - asked[2],
                         asked[4] - asked[3]};
  const double expected[] = {1, 2, 4, 5, 5};
  for (int i = 0; i < 5; ++i) {
    EXPECT_GE(gaps[i], expected[i] - 1e-6) << i;
    EXPECT_LE(gaps[i], expected[i] + 0.051) << i;
  }
  double t = 20;
  for (; rig.writes() != std::vector<int>{kOpRequestControl} && t < 30; t += 0.05) rig.tick(device, t);
  rig.written(t);
  grant(rig, t);
  EXPECT_EQ(ride(rig, device, t + 0.05, t + 1), std::vector<int>{kOpSetIndoorBikeSimulation});
}

// No answer is no grant: the request is made again, and a late answer still
// counts, for its own request until the next one is made, then for that one.
TEST(Trainer, TakesNoAnswerAsNotGrantedAndALateAnswerAsItsOwn) {
  Rig rig;
  const DeviceFacts device = trainerFacts(false, false);
  askForControl(rig, device);
  EXPECT_TRUE(ride(rig, device, 1.05, 2.95, false).empty());
  rig.tick(device, 3);
  EXPECT_TRUE(rig.noted("no answer"));
  EXPECT_TRUE(rig.writes().empty()) << "taken as granted";
  EXPECT_EQ(ride(rig, device, 3.05, 4.1, false), std::vector<int>{kOpRequestControl});
  // Once asked again, an answer to either request is the latest one's: the first grant counts, a second
  // answer has no request left to answer.
  rig.control({0x80, 0x00, 0x01}, 4.2);
  EXPECT_EQ(rig.writes(), std::vector<int>{kOpStartOrResume});
  rig.control({0x80, 0x00, 0x05}, 4.3);
  EXPECT_EQ(rig.link.trainer.state, Control::Starting);
  // An answer before the request is made again is the first request's own.
  Rig early;
  askForControl(early, device);
  ride(early, device, 1.05, 3.2, false);
  early.control({0x80, 0x00, 0x01}, 3.3);
  EXPECT_EQ(early.writes(), std::vector<int>{kOpStartOrResume});
  // An answer to a request never made is ignored.
  Rig other;
  askForControl(other, device);
  other.control({0x80, 0x11, 0x05}, 1.2);
  EXPECT_TRUE(other.steps.notes.empty());
  other.control({0x80, 0x00, 0x01}, 1.3);
  other.control({0x80, 0x00, 0x05}, 1.4);
  EXPECT_EQ(other.link.trainer.state, Control::Starting) << "a second answer to one request counted";
}

// BlueZ's answers to a second StartNotify of one client: the session is held either way.
TEST(Link, TakesAHeldNotifySessionAsNotifying) {
  EXPECT_TRUE(notifySessionHeld("org.bluez.Error.Failed", "Already notifying"));
  EXPECT_TRUE(notifySessionHeld("org.bluez.Error.InProgress", "In Progress"));
  EXPECT_TRUE(notifySessionHeld("org.bluez.Error.InProgress", ""));
  EXPECT_FALSE(notifySessionHeld("org.bluez.Error.Failed", "Not connected"));
  EXPECT_FALSE(notifySessionHeld("org.bluez.Error.NotPermitted", "Already notifying"));
  EXPECT_FALSE(notifySessionHeld("org.freedesktop.DBus.Error.NoReply", ""));
}

// A refused subscription is tried again, and said once however often it is refused.
TEST(Link, SaysARefusedSubscriptionOnce) {
  Rig rig;
  const DeviceFacts device = resolved(true, false, false);
  rig.connect(0);
  int said = 0;
  int asked = 0;
  for (double t = 0; t < 30; t += 0.05) {
    rig.tick(device, t);
    if (rig.kinds() == std::vector<AskKind>{AskKind::SubscribePower}) {
      ++asked;
      rig.steps = {};
      linkSubscribed(rig.link, false, "Not permitted", t, rig.steps);
      said += rig.noted("refused its power notifications (Not permitted)") ? 1 : 0;
    }
  }
  EXPECT_GE(asked, 5);
  EXPECT_EQ(said, 1);
}

// A connection without services for 20 s: the game's own is ended and made again, another program's is left up
// (said once), the link waiting for its services.
TEST(Link, EndsOnlyItsOwnConnectionWithoutServices) {
  const DeviceFacts unresolved{true, true, false, {}};
  for (const ConnectReply reply : {ConnectReply::Connected, ConnectReply::AlreadyConnected}) {
    SCOPED_TRACE(reply == ConnectReply::Connected ? "ours" : "another program's");
    Rig rig;
    startLink(rig.link, true, 0);
    rig.tick(kKnown, 0);
    linkConnectReplied(rig.link, reply, "", 0.1, rig.steps);
    std::vector<AskKind> asked;
    int said = 0;
    for (double t = 0.15; t < 45; t += 0.05) {
      rig.tick(unresolved, t);
      for (const AskKind kind : rig.kinds()) asked.push_back(kind);
      said += rig.noted("shows no services") ? 1 : 0;
      if (rig.kinds() == std::vector<AskKind>{AskKind::Connect}) {
        rig.steps = {};
        linkConnectReplied(rig.link, ConnectReply::Connected, "", t, rig.steps);
      }
    }
    if (reply == ConnectReply::Connected) {
      EXPECT_EQ(std::count(asked.begin(), asked.end(), AskKind::Disconnect), 2);
      EXPECT_EQ(said, 2);
    } else {
      EXPECT_TRUE(asked.empty());
      EXPECT_EQ(said, 1);
      EXPECT_EQ(rig.link.state, LinkState::Resolving);
      rig.tick(resolved(true, false, false), 45);
      EXPECT_EQ(rig.kinds(), std::vector<AskKind>{AskKind::SubscribePower});
    }
  }
}

// --- power targets (ERG) ---

Bytes bytesOf(const Ask& ask) {
  return Bytes(ask.message.bytes.begin(), ask.message.bytes.begin() + static_cast<long>(ask.message.size));
}

// The control point messages written by ticks from `from` to `to` (s), every 0.05 s: each delivered and answered
// with `result` at once (no answer for 0), and those its answer writes in turn. The notes of it all go to notes.
std::vector<Bytes> rideWith(Rig& rig, const DeviceFacts& device, double from, double to,
                            std::uint8_t result = kResultSuccess, std::vector<std::string>* notes = nullptr) {
  std::vector<Bytes> written;
  const auto keep = [&] {
    if (notes) notes->insert(notes->end(), rig.steps.notes.begin(), rig.steps.notes.end());
  };
  for (double t = from; t <= to + 1e-9; t += 0.05) {
    rig.tick(device, t);
    keep();
    std::vector<Ask> asks = rig.steps.asks;
    while (!asks.empty()) {
      std::vector<Ask> next;
      for (const Ask& ask : asks) {
        if (ask.kind != AskKind::WriteControl) continue;
        written.push_back(bytesOf(ask));
        rig.written(t);
        keep();
        if (result == 0) continue;
        rig.control({0x80, ask.message.bytes[0], result}, t);
        keep();
        next.insert(next.end(), rig.steps.asks.begin(), rig.steps.asks.end());
      }
      asks = next;
    }
  }
  return written;
}

const Bytes kTarget200{0x05, 0xC8, 0x00};
const Bytes kTarget250{0x05, 0xFA, 0x00};
// 2.5 % with the rig's rolling and wind coefficients.
const Bytes kGrade250{0x11, 0x00, 0x00, 0xFA, 0x00, 51, 20};

// A trainer under control at 1.2 s, without features to read: it answers the targets itself.
void ergTrainer(Rig& rig, const DeviceFacts& device) {
  askForControl(rig, device);
  rig.channel.gradePercent.store(2.5);
  grant(rig, 1.2);
}

// A target goes out once control is held, and again only when it changes, at once; the gradient waits meanwhile.
TEST(Erg, HoldsTheTargetInPlaceOfTheGradient) {
  Rig rig;
  const DeviceFacts device = trainerFacts(false, false);
  rig.channel.targetWatts.store(200);
  askForControl(rig, device);
  EXPECT_TRUE(rideWith(rig, device, 1.05, 1.15).empty()) << "a target before control was granted";
  grant(rig, 1.2);
  EXPECT_EQ(rideWith(rig, device, 1.25, 3), std::vector<Bytes>{kTarget200});
  rig.channel.gradePercent.store(6);
  EXPECT_TRUE(rideWith(rig, device, 3.05, 5).empty()) << "a gradient, or the same target again";
  rig.channel.targetWatts.store(250);
  rig.tick(device, 5.05);
  ASSERT_EQ(rig.steps.asks.size(), 1u);
  EXPECT_EQ(bytesOf(rig.steps.asks[0]), kTarget250);
  // A target under 0 W is none the trainer can hold: it holds 0 W.
  rig.written(5.05);
  rig.control({0x80, 0x05, 0x01}, 5.05);
  rig.channel.targetWatts.store(-30);
  EXPECT_EQ(rideWith(rig, device, 5.1, 5.2), (std::vector<Bytes>{{0x05, 0x00, 0x00}}));
}

// From the target to the gradient and back, each switch sends the one switched to at once, even when it is the
// value the trainer had before.
TEST(Erg, SwitchesBetweenTargetAndGradientAtOnce) {
  Rig rig;
  const DeviceFacts device = trainerFacts(false, false);
  ergTrainer(rig, device);
  struct {
    double at;  // s
    std::int16_t target;
    Bytes sent;
  } const steps[] = {
      {1.25, kNoPowerTarget, kGrade250}, {1.3, 200, kTarget200},
      {1.35, kNoPowerTarget, kGrade250}, {1.4, 200, kTarget200},
      {1.45, 250, kTarget250},           {1.5, kNoPowerTarget, kGrade250},
  };
  for (const auto& step : steps) {
    rig.channel.targetWatts.store(step.target);
    EXPECT_EQ(rideWith(rig, device, step.at, step.at), std::vector<Bytes>{step.sent}) << step.at;
  }
}

struct RefusalCase {
  const char* name;
  std::uint8_t result;           // the trainer's answer to the target
  const char* note;              // said once
  std::vector<int> thenWritten;  // op codes written in the 1.5 s after it, their own answers not coming
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class ErgRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A refused target: not permitted is control lost, asked for again; not supported rides the gradient at once;
// any other refusal is said, and the next target goes out as it changes.
TEST_P(ErgRefusal, IsHandledByItsResult) {
  const RefusalCase& c = GetParam();
  Rig rig;
  const DeviceFacts device = trainerFacts(false, false);
  ergTrainer(rig, device);
  rig.channel.targetWatts.store(200);
  EXPECT_EQ(rideWith(rig, device, 1.25, 1.25, 0), std::vector<Bytes>{kTarget200});
  rig.control({0x80, 0x05, c.result}, 1.3);
  EXPECT_TRUE(rig.noted(c.note)) << "said: " << (rig.steps.notes.empty() ? "nothing" : rig.steps.notes[0]);
  std::vector<int> ops;
  for (const Bytes& message : rideWith(rig, device, 1.35, 2.8, 0)) ops.push_back(message[0]);
  EXPECT_EQ(ops, c.thenWritten);
  // Said once on the link, however often it happens.
  Rig again;
  ergTrainer(again, device);
  int said = 0;
  for (const std::int16_t watts : {200, 210, 220}) {
    again.channel.targetWatts.store(watts);
    again.tick(device, 1.25);
    if (!again.writes().empty()) again.written(1.25);
    again.control({0x80, 0x05, c.result}, 1.25);
    said += again.noted(c.note) ? 1 : 0;
    again.link.trainer.state = Control::Granted;
    again.link.trainer.awaitingResponse = false;
  }
  EXPECT_EQ(said, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Results, ErgRefusal,
    ::testing::Values(
        RefusalCase{"NotPermitted", kResultControlNotPermitted, "asking for control again", {kOpRequestControl}},
        RefusalCase{"NotSupported",
                    kResultOpCodeNotSupported,
                    "rides the route's gradient instead",
                    {kOpSetIndoorBikeSimulation}},
        RefusalCase{
            "InvalidParameter", kResultInvalidParameter, "did not take the power target (invalid parameter)", {}},
        RefusalCase{"OperationFailed", kResultOperationFailed, "did not take the power target (operation failed)", {}}),
    CaseName());

// A target that never reached the trainer, or that it never answered, may not be held: it is sent again after
// kTargetRetrySeconds (after the answer's timeout when unanswered), the target of that moment.
TEST(Erg, SendsALostTargetAgain) {
  const DeviceFacts device = trainerFacts(false, false);
  {
    Rig rig;
    ergTrainer(rig, device);
    rig.channel.targetWatts.store(200);
    rig.tick(device, 1.25);
    ASSERT_EQ(rig.writes(), std::vector<int>{kOpSetTargetPower});
    rig.written(1.25);
    std::vector<double> sent;
    for (double t = 1.3; t < 6; t += 0.05) {
      rig.tick(device, t);
      if (rig.noted("gave no answer to the power target")) sent.push_back(-t);
      if (!rig.writes().empty()) {
        sent.push_back(t);
        rig.written(t);
        rig.control({0x80, 0x05, 0x01}, t);
      }
    }
    // Timed out 2 s after the write, sent again 1 s later (each on the first tick due), then answered.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_GE(-sent[0], 3.25 - 1e-9);
    EXPECT_LE(-sent[0], 3.3 + 1e-9);
    EXPECT_GE(sent[1] + sent[0], 1 - 1e-9);
    EXPECT_LE(sent[1] + sent[0], 1.05 + 1e-9);
  }
  {
    Rig rig;
    ergTrainer(rig, device);
    rig.channel.targetWatts.store(200);
    rig.tick(device, 1.25);
    rig.steps = {};
    trainerWriteReplied(rig.link.trainer, false, "Not connected", linkName(rig.link), 1.3, rig.steps);
    EXPECT_TRUE(rig.noted("the power target did not reach the trainer (Not connected)"));
    rig.channel.targetWatts.store(250);
    EXPECT_TRUE(rideWith(rig, device, 1.35, 2.25).empty()) << "sent again before the retry";
    EXPECT_EQ(rideWith(rig, device, 2.3, 3), std::vector<Bytes>{kTarget250});
  }
}

// However control comes back (the trainer took it back, the user stopped it, the link went down and up), the
// target of the moment goes out as soon as the trainer is started again.
TEST(Erg, SendsTheTargetAgainOnceControlIsBack) {
  const DeviceFacts device = trainerFacts(false, true);
  enum class Way { TakenBack, StoppedByUser, Reconnected };
  for (const Way way : {Way::TakenBack, Way::StoppedByUser, Way::Reconnected}) {
    SCOPED_TRACE(static_cast<int>(way));
    Rig rig;
    rig.settings = {0, 0.0051, 0.2};
    bringUp(rig, device, 0);
    rig.tick(device, 0.5);
    rig.steps = {};
    trainerStatusSubscribed(rig.link.trainer, rig.steps);
    rig.steps = {};
    trainerControlSubscribed(rig.link.trainer, true, "", linkName(rig.link), 1, rig.steps);
    rig.written(1);
    grant(rig, 1);
    rig.channel.targetWatts.store(200);
    EXPECT_EQ(rideWith(rig, device, 1.05, 2), std::vector<Bytes>{kTarget200});
    std::vector<int> expected;
    double from = 2.5;
    if (way == Way::TakenBack) {
      const Bytes lost{0xFF};
      rig.steps = {};
      trainerStatusData(rig.link.trainer, lost.data(), lost.size(), linkName(rig.link), 2.2, rig.steps);
      expected = {kOpRequestControl, kOpStartOrResume, kOpSetTargetPower};
    } else if (way == Way::StoppedByUser) {
      const Bytes stopped{0x02, 0x01};
      rig.steps = {};
      trainerStatusData(rig.link.trainer, stopped.data(), stopped.size(), linkName(rig.link), 2.2, rig.steps);
      expected = {kOpStartOrResume, kOpSetTargetPower};
    } else {
      rig.steps = {};
      linkDown(rig.link, false, 2.2, rig.steps);
      bringUp(rig, device, 3.5);
      rig.tick(device, 3.5);
      rig.steps = {};
      trainerStatusSubscribed(rig.link.trainer, rig.steps);
      rig.steps = {};
      trainerControlSubscribed(rig.link.trainer, true, "", linkName(rig.link), 3.5, rig.steps);
      rig.written(3.5);
      grant(rig, 3.5);
      expected = {kOpSetTargetPower};
      from = 3.55;
    }
    std::vector<int> ops;
    std::vector<Bytes> written = rideWith(rig, device, from, from + 2);
    for (const Bytes& message : written) ops.push_back(message[0]);
    EXPECT_EQ(ops, expected);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), kTarget200);
  }
}

// A trainer whose features lack the power target rides the gradient for a target, said once; without the
// simulation either, it is written nothing.
TEST(Erg, TrainerWithoutPowerTargetsRidesTheGradient) {
  struct {
    Bytes features;
    const char* note;
    std::vector<Bytes> written;
  } const cases[] = {
      {{0, 0, 0, 0, 0x04, 0x20, 0, 0}, "takes no power targets; it rides the route's gradient instead", {kGrade250}},
      {{0, 0, 0, 0, 0x04, 0x00, 0, 0}, "takes no power targets; its resistance stays as the trainer sets it", {}},
  };
  const DeviceFacts device = trainerFacts(true, false);
  for (const auto& c : cases) {
    Rig rig;
    rig.settings = {0, 0.0051, 0.2};
    bringUp(rig, device, 0);
    rig.tick(device, 0.5);
    ASSERT_EQ(rig.kinds(), std::vector<AskKind>{AskKind::ReadFeature});
    rig.steps = {};
    trainerFeatureRead(rig.link.trainer, true, c.features.data(), c.features.size(), linkName(rig.link), rig.steps);
    rig.steps = {};
    trainerControlSubscribed(rig.link.trainer, true, "", linkName(rig.link), 1, rig.steps);
    rig.written(1);
    grant(rig, 1);
    rig.channel.gradePercent.store(2.5);
    rig.channel.targetWatts.store(200);
    std::vector<std::string> notes;
    std::vector<Bytes> written = rideWith(rig, device, 1.05, 2, kResultSuccess, &notes);
    rig.channel.targetWatts.store(260);
    for (const Bytes& message : rideWith(rig, device, 2.05, 4, kResultSuccess, &notes)) written.push_back(message);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                            [&](const std::string& line) { return line.find(c.note) != std::string::npos; }),
              1);
  }
}

// A trainer without simulation that holds a target gets no gradient to end it when the race asks none (a free
// ride): one that takes a resistance level is let go to its lowest and the next target goes out at once; one that
// does not, or refuses the level, keeps the last target, said once.
TEST(Erg, TrainerWithoutSimulationIsLetGoOfItsTargetOrKeepsIt) {
  const Bytes release{0x04, 0x00};
  const char* const keeps = "without a power target it keeps the last one";
  struct {
    const char* name;
    Bytes features;
    std::uint8_t releaseAnswer;  // the trainer's result for the resistance level
    std::vector<Bytes> freeRide;
    std::vector<Bytes> targetAgain;
    int keepsSaid;
  } const cases[] = {
      {"resistance level", {0, 0, 0, 0, 0x0C, 0x00, 0, 0}, kResultSuccess, {release}, {kTarget200}, 0},
      {"no resistance level", {0, 0, 0, 0, 0x08, 0x00, 0, 0}, kResultSuccess, {}, {}, 1},
      // Sent again: the level was written and might have let it go.
      {"level refused", {0, 0, 0, 0, 0x0C, 0x00, 0, 0}, 0x03, {release}, {kTarget200}, 1},
  };
  const DeviceFacts device = trainerFacts(true, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    bringUp(rig, device, 0);
    rig.tick(device, 0.5);
    ASSERT_EQ(rig.kinds(), std::vector<AskKind>{AskKind::ReadFeature});
    rig.steps = {};
    trainerFeatureRead(rig.link.trainer, true, c.features.data(), c.features.size(), linkName(rig.link), rig.steps);
    rig.steps = {};
    trainerControlSubscribed(rig.link.trainer, true, "", linkName(rig.link), 1, rig.steps);
    rig.written(1);
    grant(rig, 1);
    rig.channel.gradePercent.store(2.5);
    std::vector<std::string> notes;
    rig.channel.targetWatts.store(200);
    EXPECT_EQ(rideWith(rig, device, 1.05, 2, kResultSuccess, &notes), std::vector<Bytes>{kTarget200});
    rig.channel.targetWatts.store(kNoPowerTarget);
    EXPECT_EQ(rideWith(rig, device, 2.05, 4, c.releaseAnswer, &notes), c.freeRide) << "in the free ride";
    rig.channel.targetWatts.store(200);
    EXPECT_EQ(rideWith(rig, device, 4.05, 5, kResultSuccess, &notes), c.targetAgain) << "the same target again";
    // A second free ride says nothing more.
    rig.channel.targetWatts.store(kNoPowerTarget);
    rideWith(rig, device, 5.05, 7, c.releaseAnswer, &notes);
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                            [&](const std::string& line) { return line.find(keeps) != std::string::npos; }),
              c.keepsSaid);
  }
}

// Only a connection the game made is the game's to end.
TEST(Link, OwnsOnlyTheConnectionsItMade) {
  for (const ConnectReply reply : {ConnectReply::Connected, ConnectReply::AlreadyConnected}) {
    Rig rig;
    startLink(rig.link, true, 0);
    rig.tick(kKnown, 0);
    linkConnectReplied(rig.link, reply, "", 0.1, rig.steps);
    EXPECT_EQ(rig.link.state, LinkState::Resolving);
    EXPECT_EQ(rig.link.weConnected, reply == ConnectReply::Connected);
  }
}

struct PacketCase {
  const char* name;
  Bytes packet;
  int watts;         // W on the rider after it, 150 before
  const char* note;  // words of the note it gives, "" for none
};

void PrintTo(const PacketCase& c, std::ostream* out) {
  *out << c.name;
}

class BikePacket : public ::testing::TestWithParam<PacketCase> {};

// Indoor Bike Data reaching the rider: a negative power rides as 0 W, a
// packet longer than its flags keeps the last power and is named once.
TEST_P(BikePacket, ReachesTheRider) {
  const PacketCase& c = GetParam();
  Rig rig;
  bringUp(rig, trainerFacts(false, false), 0);
  rig.power({0x41, 0x00, 0x96, 0x00}, 1);
  rig.power(c.packet, 1.5);
  EXPECT_EQ(rig.channel.watts.load(), c.watts);
  if (*c.note) {
    EXPECT_TRUE(rig.noted(c.note)) << (rig.steps.notes.empty() ? "" : rig.steps.notes[0]);
    rig.power(c.packet, 1.6);
    EXPECT_TRUE(rig.steps.notes.empty()) << "noted twice";
  } else {
    EXPECT_TRUE(rig.steps.notes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Packets, BikePacket,
    ::testing::Values(PacketCase{"Power", {0x41, 0x00, 0x66, 0x00}, 102, ""},
                      PacketCase{"Negative", {0x41, 0x00, 0xF6, 0xFF}, 0, ""},
                      PacketCase{"Lowest", {0x41, 0x00, 0x00, 0x80}, 0, ""},
                      PacketCase{"LongerThanItsFlags",
                                 {0x41, 0x00, 0x66, 0x00, 0x0D},
                                 150,
                                 "rider 2 (AA:BB:CC:00:00:02) sends Indoor Bike Data whose flags 0x0041 do not "
                                 "describe its 5 bytes"},
                      PacketCase{"CutShort", {0x41, 0x00, 0x66}, 150, "malformed"}),
    CaseName());

// A trainer whose packets cannot be trusted rides at 0 W after 3 s of them.
TEST(Link, UntrustedPacketsCountAsSilence) {
  Rig rig;
  const DeviceFacts device = trainerFacts(false, false);
  bringUp(rig, device, 0);
  rig.link.trainer.services = {};  // the control point stays out of it
  rig.power({0x41, 0x00, 0x96, 0x00}, 1);
  for (double t = 1.25; t < 4; t += 0.25) {
    rig.power({0x41, 0x00, 0x66, 0x00, 0x0D}, t);
    rig.tick(device, t);
    EXPECT_EQ(rig.channel.watts.load(), 150) << t;
  }
  rig.tick(device, 4);
  EXPECT_EQ(rig.channel.watts.load(), 0);
}

// A strap's link: connected and subscribed as a power device's, its heart
// rate in its channel; it never writes power and is never a trainer.
DeviceFacts strapFacts(bool heartRate) {
  DeviceFacts device = resolved(false, false, true);
  device.services.heartRate = heartRate;
  return device;
}

TEST(StrapLink, SubscribesToTheHeartRateAndFeedsIt) {
  Rig rig;
  rig.link.request.kind = SensorKind::HeartRate;
  EXPECT_EQ(rig.channel.heartRate.load(), kNoSensorReading);
  const DeviceFacts device = strapFacts(true);
  bringUp(rig, device, 0);
  rig.power({0x06, 0x8E}, 1);
  EXPECT_EQ(rig.channel.heartRate.load(), 142);
  rig.power({0x01, 0x2C, 0x01}, 1.5);
  EXPECT_EQ(rig.channel.heartRate.load(), 300);
  EXPECT_EQ(rig.channel.watts.load(), 0);
  EXPECT_EQ(rig.channel.cadence.load(), kNoSensorReading);
  // Off the chest: none, until the strap touches again.
  rig.power({0x04, 0x8E}, 2);
  EXPECT_EQ(rig.channel.heartRate.load(), kNoSensorReading);
  rig.power({0x00, 0x00}, 2.1);
  EXPECT_EQ(rig.channel.heartRate.load(), kNoSensorReading) << "0 bpm is no heart rate";
  rig.power({0x06, 0x90}, 2.5);
  EXPECT_EQ(rig.channel.heartRate.load(), 144);
  // A control point on the strap gets no writes.
  for (double t = 2.5; t < 5; t += 0.5) {
    rig.tick(device, t);
    EXPECT_TRUE(rig.steps.asks.empty()) << t;
  }
  rig.power({0x01, 0x8E}, 5);
  EXPECT_TRUE(rig.noted("rider 2 heart rate (AA:BB:CC:00:00:02) sent a malformed heart rate (2 bytes)"));
  EXPECT_EQ(rig.channel.heartRate.load(), 144);
}

TEST(StrapLink, WithoutHeartRateIsUnusable) {
  Rig rig;
  rig.link.request.kind = SensorKind::HeartRate;
  rig.connect(0);
  // A power meter given as a strap.
  rig.tick(resolved(true, false, false), 1);
  EXPECT_EQ(rig.link.state, LinkState::Unusable);
  EXPECT_EQ(rig.link.unusableReason, "offers no Heart Rate Measurement");
}

TEST(StrapLink, SilenceAndLossLeaveNoHeartRate) {
  Rig rig;
  rig.link.request.kind = SensorKind::HeartRate;
  const DeviceFacts device = strapFacts(true);
  bringUp(rig, device, 0);
  rig.power({0x00, 0x48}, 10);
  rig.tick(device, 12.9);
  EXPECT_EQ(rig.channel.heartRate.load(), 72);
  rig.tick(device, 13);
  EXPECT_EQ(rig.channel.heartRate.load(), kNoSensorReading);
  EXPECT_TRUE(rig.noted("rider 2 heart rate (AA:BB:CC:00:00:02) sends no heart rate"));
  rig.power({0x00, 0x49}, 14);
  EXPECT_EQ(rig.channel.heartRate.load(), 73);
  EXPECT_TRUE(rig.noted("sends heart rate again"));
  rig.steps = {};
  linkDisconnected(rig.link, 15, rig.steps);
  EXPECT_EQ(rig.channel.heartRate.load(), kNoSensorReading);
  EXPECT_TRUE(rig.noted("lost; no heart rate until it is back"));
}

// Crank revolution data: 1 revolution in 683/1024 s is 90 rpm.
TEST(CadenceLink, FollowsTheCrankAndStopsAfterThreeSeconds) {
  Rig rig;
  const DeviceFacts device = resolved(true, false, false);
  bringUp(rig, device, 0);
  rig.power({0x00, 0x00, 0xC8, 0x00}, 0.5);
  EXPECT_EQ(rig.channel.cadence.load(), kNoSensorReading) << "a meter without crank data gives no cadence";
  rig.power({0x20, 0x00, 0xC8, 0x00, 0xFF, 0xFF, 0x00, 0xFE}, 1);
  EXPECT_EQ(rig.channel.cadence.load(), 0);
  // 65535 to 0 revolutions, 0xFE00 to 0x00AB (65024 to 171) is 683 ticks.
  rig.power({0x20, 0x00, 0xC8, 0x00, 0x00, 0x00, 0xAB, 0x00}, 2);
  EXPECT_EQ(rig.channel.cadence.load(), 90);
  EXPECT_EQ(rig.channel.watts.load(), 200);
  // Power goes on, the crank stands.
  for (double t = 2.5; t < 5; t += 0.5) {
    rig.power({0x20, 0x00, 0xC8, 0x00, 0x00, 0x00, 0xAB, 0x00}, t);
    rig.tick(device, t);
    EXPECT_EQ(rig.channel.cadence.load(), 90) << t;
  }
  rig.tick(device, 5);
  EXPECT_EQ(rig.channel.cadence.load(), 0);
  // A loss: 0 rpm, and the next connection's first sample only starts the count.
  rig.steps = {};
  linkDisconnected(rig.link, 6, rig.steps);
  EXPECT_EQ(rig.channel.cadence.load(), 0);
  rig.steps = {};
  linkConnectReplied(rig.link, ConnectReply::Connected, "", 7, rig.steps);
  rig.tick(device, 7);
  rig.steps = {};
  linkSubscribed(rig.link, true, "", 7, rig.steps);
  rig.power({0x20, 0x00, 0xC8, 0x00, 0x05, 0x00, 0x00, 0x10}, 7.5);
  EXPECT_EQ(rig.channel.cadence.load(), 0);
  rig.power({0x20, 0x00, 0xC8, 0x00, 0x06, 0x00, 0x00, 0x14}, 8);
  EXPECT_EQ(rig.channel.cadence.load(), 60);
}

// A meter whose crank counter restarted (336 revolutions, then 14): the rider's cadence is none, not 32767 rpm,
// until the count has two good events again (720 ticks a revolution: 85 rpm).
TEST(CadenceLink, ARestartedCounterGivesNoCadenceUntilItCountsAgain) {
  Rig rig;
  const DeviceFacts device = resolved(true, false, false);
  bringUp(rig, device, 0);
  rig.power({0x20, 0x00, 0xC8, 0x00, 0x4F, 0x01, 0xB0, 0x2C}, 1);
  rig.power({0x20, 0x00, 0xC8, 0x00, 0x50, 0x01, 0x80, 0x2F}, 1.7);
  EXPECT_EQ(rig.channel.cadence.load(), 85);
  rig.power({0x20, 0x00, 0xC8, 0x00, 0x0E, 0x00, 0xB8, 0x0B}, 2.4);
  EXPECT_EQ(rig.channel.cadence.load(), kNoSensorReading);
  rig.tick(device, 2.5);
  EXPECT_EQ(rig.channel.cadence.load(), kNoSensorReading);
  rig.power({0x20, 0x00, 0xC8, 0x00, 0x0F, 0x00, 0x88, 0x0E}, 3.1);
  EXPECT_EQ(rig.channel.cadence.load(), 85);
  EXPECT_EQ(rig.channel.watts.load(), 200);
}

TEST(CadenceLink, TakesATrainersCadenceEvenWithoutPower) {
  Rig rig;
  const DeviceFacts device = trainerFacts(false, false);
  bringUp(rig, device, 0);
  rig.link.trainer.services = {};  // the control point stays out of it
  // 177 halves: 88.5 rpm.
  rig.power({0x44, 0x00, 0xC4, 0x09, 0xB1, 0x00, 0x96, 0x00}, 1);
  EXPECT_EQ(rig.channel.cadence.load(), 89);
  rig.power({0x05, 0x00, 0xA0, 0x00}, 2);
  EXPECT_EQ(rig.channel.cadence.load(), 80);
  EXPECT_EQ(rig.channel.watts.load(), 150);
  rig.tick(device, 4.9);
  EXPECT_EQ(rig.channel.cadence.load(), 80);
  rig.tick(device, 5);
  EXPECT_EQ(rig.channel.cadence.load(), 0);
}

DeviceFacts crankSensorFacts(bool speedCadence) {
  DeviceFacts device = resolved(false, false, true);  // a control point too: it is never a trainer
  device.services.speedCadence = speedCadence;
  return device;
}

// A crank sensor's link: its CSC Measurement's crank revolutions become its rider's cadence by the power meter's
// rules (a counter that steps back starts the count again), and nothing else of the rider changes.
TEST(CrankSensorLink, CountsTheCrankForTheCadence) {
  Rig rig;
  rig.link.request.kind = SensorKind::Cadence;
  const DeviceFacts device = crankSensorFacts(true);
  bringUp(rig, device, 0);
  EXPECT_EQ(linkName(rig.link), "rider 2 cadence (AA:BB:CC:00:00:02)");
  // 335 and 336 revolutions 720 ticks apart (85 rpm); a restart to 14; then 15 after 720 ticks again.
  rig.power({0x02, 0x4F, 0x01, 0xB0, 0x2C}, 1);
  EXPECT_EQ(rig.channel.cadence.load(), 0);
  rig.power({0x03, 1, 0, 0, 0, 0x10, 0x00, 0x50, 0x01, 0x80, 0x2F}, 1.7);
  EXPECT_EQ(rig.channel.cadence.load(), 85);
  rig.power({0x02, 0x0E, 0x00, 0xB8, 0x0B}, 2.4);
  EXPECT_EQ(rig.channel.cadence.load(), kNoSensorReading);
  rig.power({0x02, 0x0F, 0x00, 0x88, 0x0E}, 3.1);
  EXPECT_EQ(rig.channel.cadence.load(), 85);
  rig.power({0x02, 0x0F, 0x00}, 3.2);
  EXPECT_TRUE(rig.noted("malformed CSC Measurement (3 bytes)"));
  EXPECT_EQ(rig.channel.cadence.load(), 85);
  for (double t = 3.25; t < 20; t += 0.25) {
    rig.tick(device, t);
    EXPECT_TRUE(rig.writes().empty()) << "a crank sensor taken for a trainer";
  }
  EXPECT_EQ(rig.channel.cadence.load(), 0) << "a crank standing still";
  EXPECT_EQ(rig.channel.watts.load(), 0);
  EXPECT_EQ(rig.channel.heartRate.load(), kNoSensorReading);
  // Lost: no cadence until it is back.
  rig.steps = {};
  linkDisconnected(rig.link, 20, rig.steps);
  EXPECT_EQ(rig.channel.cadence.load(), kNoSensorReading);
  EXPECT_TRUE(rig.noted("lost; no cadence until it is back"));
}

TEST(CrankSensorLink, WithoutCscMeasurementIsUnusable) {
  Rig rig;
  rig.link.request.kind = SensorKind::Cadence;
  rig.connect(0);
  rig.tick(crankSensorFacts(false), 0.1);
  EXPECT_EQ(rig.link.state, LinkState::Unusable);
  EXPECT_EQ(rig.link.unusableReason, "offers no CSC Measurement");
  EXPECT_TRUE(rig.steps.asks.empty());
}

}  // namespace
}  // namespace korbalin
