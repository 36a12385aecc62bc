#include "pedals/pedals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "console/memory_console.h"
#include "tests/case_name.h"

namespace korbalin {
namespace {

constexpr double kNoon = 0.5;  // days
constexpr std::uint16_t kLeft = 0;
constexpr std::uint16_t kCentre = 32767;
constexpr std::uint16_t kRight = 65535;

// A race on one machine: riders on sticks and the mouse by the count, the ones on feeds on them.
RaceLineup lineupOf(std::uint8_t riderCount, const PowerFeeds& feeds) {
  RaceLineup lineup;
  lineup.riderCount = riderCount;
  lineup.feeds = feeds;
  return lineup;
}

struct Poll {
  double seconds;  // since the race start
  std::uint16_t reading;
  int power;  // W after the poll
};

struct StrokeCase {
  const char* name;
  std::vector<Poll> polls;
};

class JoystickStrokes : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(JoystickStrokes, GivePowerFromTheInterval) {
  MemoryConsole console;
  RiderTable riders;
  startRiders(riders, RouteTable{});
  PowerSources sources = choosePowerSources(lineupOf(1, kNoPowerFeeds), riders);
  console.setClockDays(kNoon);
  startStrokeTiming(sources, console.clockDays());
  for (const Poll& poll : GetParam().polls) {
    console.setClockDays(kNoon + poll.seconds / 86400);
    console.setJoystick(0, poll.reading);
    pollPedals(sources, 1024, console);
    EXPECT_EQ(sources[1].power, poll.power) << "at " << poll.seconds << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoystickStrokes,
    ::testing::Values(StrokeCase{"EveryQuarterSecond",
                                 {{0, kLeft, 300},
                                  {0.125, kRight, 346},
                                  {0.25, kLeft, 346},
                                  {0.375, kRight, 173},
                                  {0.5, kCentre, 173},
                                  {0.625, kRight, 173}}},
                      StrokeCase{"EverySecond", {{0.5, kLeft, 86}, {1, kRight, 43}, {1.5, kLeft, 43}, {2, kRight, 43}}},
                      StrokeCase{"HeldRightFalls",
                                 {{0.5, kLeft, 86},
                                  {1, kRight, 43},
                                  {2, kRight, 43},
                                  {3, kRight, 22},
                                  {21, kRight, 2},
                                  {86, kRight, 1},
                                  {88, kRight, 0},
                                  {300, kRight, 0}}},
                      StrokeCase{"FirstStrokeNeedsTheLeftHalfFirst",
                                 {{0.1, kRight, 300}, {0.2, kRight, 216}, {0.3, kLeft, 144}, {0.4, kRight, 108}}},
                      // The first stroke sets the power from its interval, above the start power too.
                      StrokeCase{"FirstStrokeIsNotHeldToTheStartPower",
                                 {{0.01, kLeft, 300}, {0.1, kRight, 432}, {0.2, kLeft, 432}, {0.3, kLeft, 216}}},
                      StrokeCase{"StrokesAtOneClockValueHoldTheTopPower",
                                 {{0, kLeft, 300},
                                  {0, kRight, 32767},
                                  {0, kLeft, 32767},
                                  {0, kRight, 32767},
                                  {0.0001, kLeft, 32767},
                                  {1, kLeft, 43}}}),
    test::CaseName());

TEST(MouseStrokes, RightOfTheBandThenLeftOfIt) {
  MemoryConsole console;
  RiderTable riders;
  startRiders(riders, RouteTable{});
  PowerSources sources = choosePowerSources(lineupOf(3, kNoPowerFeeds), riders);
  console.setClockDays(kNoon);
  startStrokeTiming(sources, kNoon);
  struct Move {
    double seconds;
    double x;
    int power;
  };
  // The band of a 1024-pixel window is 384 .. 640: 640 (also 640.4, rounded)
  // is not right of it, 384 not left of it; left to right is no stroke.
  const Move moves[] = {{0, 100, 200}, {0.5, 640, 86}, {1, 300, 43}, {1.25, 640.4, 35}, {1.5, 641, 29}, {1.75, 384, 25},
                        {2, 383, 22},  {2.5, 700, 22}, {3, 100, 43}, {3.5, 900, 43},    {4, 10, 43},    {5.5, 10, 29}};
  for (const Move& move : moves) {
    console.setClockDays(kNoon + move.seconds / 86400);
    console.setMouseX(move.x);
    pollPedals(sources, 1024, console);
    EXPECT_EQ(sources[3].power, move.power) << "at " << move.seconds << " s";
  }
}

// Strokes of pointer paths in a 1024-pixel window, one reading every 0.1 s.
TEST(MouseStrokes, OnlySweepsAcrossTheBandCount) {
  struct PathCase {
    const char* name;
    std::vector<double> path;  // pixels
    int strokes;
  };
  std::vector<double> drift;
  for (double x = 1000; x >= 0; x -= 7) drift.push_back(x);
  std::vector<double> driftBack = drift;
  for (double x = 0; x <= 1000; x += 7) driftBack.push_back(x);
  const PathCase cases[] = {
      {"FullSweeps", {1000, 20, 1000, 20, 1000, 20, 1000, 20}, 4},
      {"WiggleAcrossTheMiddle", {509, 515, 509, 515, 509, 515, 509, 515, 509}, 0},
      {"WiggleAcrossTheBand", {645, 380, 645, 380, 645, 380}, 3},
      {"SweepsOnTheRightOnly", {1000, 400, 1000, 400, 1000, 400}, 0},
      {"SweepsOnTheLeftOnly", {630, 20, 630, 20, 630, 20}, 0},
      {"LeftToRightOnly", {20, 1000}, 0},
      {"SlowDrift", drift, 1},
      {"SlowDriftThereAndBack", driftBack, 1},
      {"SweepThenWiggleOnTheLeft", {1000, 20, 300, 20, 300, 20}, 1},
  };
  for (const PathCase& c : cases) {
    MemoryConsole console;
    RiderTable riders;
    startRiders(riders, RouteTable{});
    PowerSources sources = choosePowerSources(lineupOf(3, kNoPowerFeeds), riders);
    startStrokeTiming(sources, kNoon);
    int strokes = 0;
    double lastStroke = kNoon;
    for (std::size_t i = 0; i < c.path.size(); ++i) {
      console.setClockDays(kNoon + 0.1 * static_cast<double>(i + 1) / 86400);
      console.setMouseX(c.path[i]);
      pollPedals(sources, 1024, console);
      if (sources[3].stroke.lastStrokeTime != lastStroke) {
        ++strokes;
        lastStroke = sources[3].stroke.lastStrokeTime;
      }
    }
    EXPECT_EQ(strokes, c.strokes) << c.name;
  }
}

// Strokes of stick paths, plain readings one every 0.1 s: a stick counts a
// stroke only when it crosses from below a quarter of the way right to past
// half way, so a stick shaking round the middle, or springing back from the
// right past the middle and a little beyond, does not pedal.
TEST(StickStrokes, OnlySwingsPastTheHysteresisCount) {
  struct PathCase {
    const char* name;
    std::vector<std::uint16_t> path;
    int strokes;
  };
  constexpr std::uint16_t kQuarter = 40959;  // a quarter of the way right of the middle
  constexpr std::uint16_t kHalfWay = 49151;  // half way
  const PathCase cases[] = {
      {"FullSwings", {kLeft, kRight, kLeft, kRight, kLeft, kRight}, 3},
      {"JitterRoundTheMiddle", {32267, 33267, 32267, 33267, 32267, 33267}, 0},
      {"UpToHalfWayOnly", {kLeft, kHalfWay, kLeft, kHalfWay, kLeft, kHalfWay}, 0},
      {"JustPastHalfWay", {kLeft, kHalfWay + 1, kLeft, kHalfWay + 1}, 2},
      {"SpringingBackToAQuarter", {kLeft, kRight, kQuarter, kRight, kQuarter, kRight}, 1},
      {"SpringingBackJustBelowAQuarter", {kLeft, kRight, kQuarter - 1, kRight, kQuarter - 1, kRight}, 3},
      {"BetweenAQuarterAndHalfWay", {kLeft, 45000, 42000, 48000, 41000, 49000}, 0},
      {"HeldRightFromTheStart", {kRight, kQuarter, kRight, kLeft, kRight}, 1},
  };
  for (const PathCase& c : cases) {
    MemoryConsole console;
    RiderTable riders;
    startRiders(riders, RouteTable{});
    PowerSources sources = choosePowerSources(lineupOf(1, kNoPowerFeeds), riders);
    startStrokeTiming(sources, kNoon);
    int strokes = 0;
    double lastStroke = kNoon;
    for (std::size_t i = 0; i < c.path.size(); ++i) {
      console.setClockDays(kNoon + 0.1 * static_cast<double>(i + 1) / 86400);
      console.setJoystick(0, c.path[i]);
      pollPedals(sources, 1024, console);
      if (sources[1].stroke.lastStrokeTime != lastStroke) {
        ++strokes;
        lastStroke = sources[1].stroke.lastStrokeTime;
      }
    }
    EXPECT_EQ(strokes, c.strokes) << c.name;
  }
}

TEST(PollPedals, RiderCountChoosesTheInputs) {
  for (std::uint8_t count = 0; count <= 3; ++count) {
    MemoryConsole console;
    RiderTable riders;
    startRiders(riders, RouteTable{});
    PowerSources sources = choosePowerSources(lineupOf(count, kNoPowerFeeds), riders);
    for (PowerSource& source : sources) source.stroke.lastReading = 0;
    sources[3].stroke.lastReading = 1000;
    startStrokeTiming(sources, kNoon);
    console.setClockDays(kNoon + 0.5 / 86400);
    console.setJoystick(0, kRight);
    console.setJoystick(1, kRight);
    console.setMouseX(10);
    pollPedals(sources, 1024, console);
    EXPECT_EQ(sources[1].power, count >= 1 ? 86 : 300) << int(count);
    EXPECT_EQ(sources[2].power, count >= 2 ? 86 : 250) << int(count);
    EXPECT_EQ(sources[3].power, count >= 3 ? 86 : 200) << int(count);
  }
}

// Until its first stroke a human rider rides with the lower of its start
// power and what a stroke right now would give; it never starts higher.
TEST(PollPedals, BeforeTheFirstStrokeThePowerNeverExceedsTheStartPower) {
  MemoryConsole console;
  RiderTable riders;
  startRiders(riders, RouteTable{});
  PowerSources sources = choosePowerSources(lineupOf(3, kNoPowerFeeds), riders);
  startStrokeTiming(sources, kNoon);
  const int startPower[] = {0, 300, 250, 200};
  // The sticks held right and the mouse held left make no stroke.
  console.setJoystick(0, kRight);
  console.setJoystick(1, kRight);
  console.setMouseX(10);
  for (double seconds : {0.0, 1e-6, 0.01, 0.1, 0.144, 0.2, 0.5, 2.0}) {
    console.setClockDays(kNoon + seconds / 86400);
    pollPedals(sources, 1024, console);
    for (int r = 1; r <= 3; ++r) {
      const int falling = seconds > 0 ? static_cast<int>(std::lround(std::min(43.2 / seconds, 32767.0))) : 32767;
      EXPECT_EQ(sources[r].power, std::min(falling, startPower[r])) << "rider " << r << " at " << seconds << " s";
    }
  }
}

// Every slot's source from the whole lineup: a slot another machine rides is
// a peer's whatever this machine has for it, a ghost's slot replays, a rider
// on a feed rides on it whatever the rider count says, the others follow the
// count; a joiner's one rider takes its device, the mouse as rider 3, else
// its first stick. The human seats follow.
TEST(PowerSources, ComeFromTheLineup) {
  // Riders 1 to 3 a character each. Flags: x set. Kinds: C constant power,
  // J joystick (with the stick's selector below it), M mouse, D device,
  // R replay, P peer.
  struct Case {
    const char* name;
    std::uint8_t riderCount;
    int ownSlot;
    const char* feeds;
    const char* replayed;
    const char* remote;
    const char* kinds;
    const char* sticks;
    const char* humans;
  };
  const Case cases[] = {
      {"nobody", 0, 0, "...", "...", "...", "CCC", "...", "..."},
      {"one", 1, 0, "...", "...", "...", "JCC", "0..", "x.."},
      {"two", 2, 0, "...", "...", "...", "JJC", "02.", "xx."},
      {"three", 3, 0, "...", "...", "...", "JJM", "02.", "xxx"},
      {"a device without a count", 0, 0, ".x.", "...", "...", "CDC", "...", ".x."},
      {"three, two on devices", 3, 0, "x.x", "...", "...", "DJD", ".2.", "xxx"},
      {"host of two, joiner as rider 1", 2, 0, "...", "...", "x..", "PJC", ".2.", "xx."},
      {"host of three, joiner on rider 3's device", 3, 0, "..x", "...", "..x", "JJP", "02.", "xxx"},
      {"joiner as rider 2", 0, 2, "...", "...", "x.x", "PJP", ".0.", "xxx"},
      {"joiner as rider 3", 0, 3, "...", "...", "xx.", "PPM", "...", "xxx"},
      {"joiner on its device as rider 1", 0, 1, "x..", "...", ".xx", "DPP", "...", "xxx"},
      {"joiner as rider 2, a device for rider 1", 0, 2, "x..", "...", "x.x", "PJP", ".0.", "xxx"},
      {"one rider and two ghosts", 1, 0, "...", ".xx", "...", "JRR", "0..", "x.."},
      {"a device and a ghost", 0, 0, ".x.", "..x", "...", "CDR", "...", ".x."},
  };
  const auto kindOf = [](char letter) {
    switch (letter) {
      case 'J':
        return RiderKind::Joystick;
      case 'M':
        return RiderKind::Mouse;
      case 'D':
        return RiderKind::Device;
      case 'R':
        return RiderKind::Replay;
      case 'P':
        return RiderKind::Peer;
      default:
        return RiderKind::ConstantPower;
    }
  };
  const std::atomic<std::int16_t> watts{123};
  RiderTable riders;
  startRiders(riders, RouteTable{});
  for (const Case& c : cases) {
    RaceLineup lineup;
    lineup.riderCount = c.riderCount;
    lineup.ownSlot = c.ownSlot;
    RiderFlags humans{};
    for (std::size_t r = 1; r <= kRiderCount; ++r) {
      lineup.feeds[r] = c.feeds[r - 1] == 'x' ? &watts : nullptr;
      lineup.replayed[r] = c.replayed[r - 1] == 'x';
      lineup.remote[r] = c.remote[r - 1] == 'x';
      humans[r] = c.humans[r - 1] == 'x';
    }
    const PowerSources sources = choosePowerSources(lineup, riders);
    for (std::size_t r = 1; r <= kRiderCount; ++r) {
      SCOPED_TRACE(std::string(c.name) + ", rider " + std::to_string(r));
      const RiderKind kind = kindOf(c.kinds[r - 1]);
      EXPECT_EQ(sources[r].kind, kind);
      EXPECT_EQ(sources[r].power, riders[r].power);
      EXPECT_EQ(sources[r].feed, kind == RiderKind::Device ? &watts : nullptr);
      if (kind == RiderKind::Joystick) {
        EXPECT_EQ(sources[r].joystick, c.sticks[r - 1] - '0');
      }
      EXPECT_EQ(sources[r].stroke.lastReading, kFirstReading);
      EXPECT_EQ(sources[r].stroke.strokeInterval, 0);
    }
    EXPECT_EQ(humanSeats(lineup), humans) << c.name;
  }
}

TEST(PollPedals, SecondJoystickIsSelectorTwo) {
  MemoryConsole console;
  RiderTable riders;
  PowerSources sources = choosePowerSources(lineupOf(2, kNoPowerFeeds), riders);
  for (PowerSource& source : sources) source.stroke.lastReading = 0;
  startStrokeTiming(sources, kNoon);
  console.setClockDays(kNoon + 1.0 / 86400);
  console.setJoystick(0, kLeft);
  console.setJoystick(1, kRight);
  pollPedals(sources, 0, console);
  EXPECT_EQ(sources[1].stroke.lastReading, 0);
  EXPECT_LT(sources[2].stroke.lastReading, 0);
  EXPECT_NEAR(sources[2].stroke.strokeInterval, 1.0 / 86400, 1e-12);
}

}  // namespace
}  // namespace korbalin
