// The riders' device feeds in the pedal polling and the race loop, with plain atomics standing in for the
// Bluetooth thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "pedals/pedals.h"
#include "sensors/channel.h"
#include "tests/allocation_counter.h"
#include "tests/case_name.h"
#include "tests/core/support.h"

namespace korbalin {
namespace {

using test::CaseName;

constexpr double kNoon = 0.5;  // days
constexpr std::int16_t kStartPower[kRiderSlots] = {0, 300, 250, 200};

struct FeedCase {
  const char* name;
  std::uint8_t riderCount;  // ILOSC GRACZY
  bool feed[kRiderSlots];   // riders on a device
};

void PrintTo(const FeedCase& c, std::ostream* out) {
  *out << c.name;
}

class Feeds : public ::testing::TestWithParam<FeedCase> {};

// A rider on a device takes the device's power and leaves its joystick or
// the mouse unread; the others follow the rider count as without devices.
TEST_P(Feeds, MakeTheirRidersHumanAndLeaveTheOthers) {
  const FeedCase& c = GetParam();
  std::atomic<std::int16_t> watts[kRiderSlots] = {0, 111, -7, 32767};
  PowerFeeds feeds{};
  for (int r = 1; r <= kRiderCount; ++r) {
    if (c.feed[r]) feeds[static_cast<std::size_t>(r)] = &watts[r];
  }
  MemoryConsole console;
  RiderTable riders;
  startRiders(riders, RouteTable{});
  RaceLineup lineup;
  lineup.riderCount = c.riderCount;
  lineup.feeds = feeds;
  PowerSources sources = choosePowerSources(lineup, riders);
  console.setClockDays(kNoon);
  startStrokeTiming(sources, kNoon);
  // A stroke on every input every 0.2 s: 216 W each.
  for (int i = 1; i <= 10; ++i) {
    console.setClockDays(kNoon + i * 0.1 / 86400);
    console.setJoystick(0, i % 2 ? 0 : 65535);
    console.setJoystick(1, i % 2 ? 0 : 65535);
    console.setMouseX(i % 2 ? 900 : 100);
    pollPedals(sources, 1024, console);
  }
  for (int r = 1; r <= kRiderCount; ++r) {
    const PowerSource& source = sources[static_cast<std::size_t>(r)];
    const bool human = r <= 2 ? r <= c.riderCount : c.riderCount == kMaxHumanRiders;
    if (c.feed[r]) {
      EXPECT_EQ(source.power, watts[r].load()) << "rider " << r;
      EXPECT_EQ(source.stroke.lastReading, kFirstReading) << "rider " << r << "'s own input was read";
    } else if (human) {
      EXPECT_EQ(source.power, 216) << "rider " << r;
    } else {
      EXPECT_EQ(source.power, kStartPower[r]) << "rider " << r;
    }
  }
  // The latest value counts.
  watts[1] = 250;
  watts[2] = 0;
  watts[3] = -32768;
  pollPedals(sources, 1024, console);
  for (int r = 1; r <= kRiderCount; ++r) {
    if (c.feed[r]) {
      EXPECT_EQ(sources[static_cast<std::size_t>(r)].power, watts[r].load());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Feeds,
                         ::testing::Values(FeedCase{"NoHumansOneDevice", 0, {false, false, true, false}},
                                           FeedCase{"OneHumanDeviceOnRiderOne", 1, {false, true, false, false}},
                                           FeedCase{"OneHumanDeviceOnRiderThree", 1, {false, false, false, true}},
                                           FeedCase{"TwoHumansDeviceOnRiderTwo", 2, {false, false, true, false}},
                                           FeedCase{"ThreeHumansDeviceOnTheMouseRider", 3, {false, false, false, true}},
                                           FeedCase{"AllOnDevices", 0, {false, true, true, true}},
                                           FeedCase{"NoDevices", 3, {false, false, false, false}}),
                         CaseName());

// Climbs and descents of a few per cent, every segment a different gradient.
std::vector<RoutePoint> hillyRoute() {
  std::vector<RoutePoint> points;
  for (int i = 0; i <= 200; ++i) {
    const double d = i * 25.0;
    points.push_back({d, 200 + 40 * std::sin(d / 400) + 15 * std::sin(d / 97)});
  }
  return points;
}

// A whole race on three devices: the race loop allocates nothing, the riders
// ride on the devices' watts and each rider's gradient follows its segment.
TEST(RaceOnDevices, AllocatesNothingAndFeedsBothWays) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  std::atomic<std::int16_t> watts[kRiderSlots] = {0, 400, 300, 350};
  std::atomic<double> grades[kRiderSlots] = {0, 99, 99, 99};
  std::atomic<std::int16_t> readings[kRiderSlots] = {0, 142, 88, kNoSensorReading};
  for (std::size_t r = 1; r <= kRiderCount; ++r) {
    sim->powerFeeds[r] = &watts[r];
    sim->gradeFeeds[r] = &grades[r];
    sim->heartRateFeeds[r] = &readings[r];
    sim->cadenceFeeds[r] = &readings[r];
  }
  test::prepareRace(*sim, console, hillyRoute());
  console.recordPrints = false;
  long passes = 0;
  double steepest[2] = {0, 0};  // %, rider 1's steepest descent and climb
  Simulation* race = sim.get();
  console.onPollKey = [&](MemoryConsole& c) {
    ++passes;
    c.advanceClockSeconds(0.01);
    // Every rider's gradient is its segment's at the end of its turn.
    for (std::size_t r = 1; r <= kRiderCount; ++r) {
      const Rider& rider = race->riders[r];
      ASSERT_EQ(grades[r].load(), segmentGradePercent(rider.dirSin, rider.dirCos));
    }
    steepest[0] = std::min(steepest[0], grades[1].load());
    steepest[1] = std::max(steepest[1], grades[1].load());
    if (passes == 3000) watts[2] = 150;
    // A reading that changes is printed again, in fixed buffers.
    if (passes == 4000) readings[3] = 61;
  };
  gAllocations = 0;
  gCounting = true;
  runRace(*sim, console);
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_GE(sim->riders[1].posX, sim->route.endDistance);
  EXPECT_EQ(sim->riders[1].power, 400);
  EXPECT_EQ(sim->riders[2].power, 150);
  EXPECT_EQ(sim->riders[3].power, 350);
  EXPECT_LT(steepest[0], -2) << "no descent steeper than 2 %";
  EXPECT_GT(steepest[1], 2) << "no climb steeper than 2 %";
}

// After the race a trainer rides flat until the next one.
TEST(RaceOnDevices, GradientsFlatAfterTheRace) {
  test::TempDir dir;
  dir.write("TRASA4.CSV", test::routeCsv(hillyRoute()));
  MemoryConsole console;
  for (int i = 0; i < 4; ++i) console.pushLine("");
  console.onKeysRunOut = [](MemoryConsole& c) { c.pushKey(kKeyEsc); };  // after the race
  auto sim = std::make_unique<Simulation>();
  std::atomic<std::int16_t> watts{500};
  std::atomic<double> grade{0};
  sim->powerFeeds[1] = &watts;
  sim->powerFeeds[2] = &watts;
  sim->gradeFeeds[2] = &grade;
  bool graded = false;
  console.onPollKey = [&](MemoryConsole& c) {
    c.advanceClockSeconds(0.01);
    graded = graded || grade.load() != 0;
  };
  ProgramOptions options;
  options.routeFolders = {dir.path()};
  std::FILE* null = std::fopen("/dev/null", "w");
  options.results = null;
  options.errors = null;
  EXPECT_EQ(runOnce(*sim, console, options), RunEnd::Quit);
  std::fclose(null);
  EXPECT_TRUE(graded);
  EXPECT_EQ(grade.load(), 0);
}

// Where rider r's heart rate and cadence stand in a 1024x768 window: 94
// cells (of 7 pixels) right of the status lines' start at 130 pixels, on the
// text line (13 pixels) below rider 1's (at 384) and rider 2's (at 0) and
// above rider 3's (at 755).
constexpr int kReadingsX = 130 + 94 * 7;
constexpr int kReadingsY[kRiderSlots] = {0, 384 + 13, 13, 755 - 13};

struct ReadingsCase {
  const char* name;
  std::int16_t heartRate[kRiderSlots];  // kNoSensorReading for none; the feed is null for -2
  std::int16_t cadence[kRiderSlots];
  const char* shown[kRiderSlots];  // the readings each rider's line shows, trimmed; null for no print at all
};

void PrintTo(const ReadingsCase& c, std::ostream* out) {
  *out << c.name;
}

class Readings : public ::testing::TestWithParam<ReadingsCase> {};

// A race's readings beside the status lines; a rider that never has any
// gets no print at all there, so a race without such devices draws what it
// always drew.
TEST_P(Readings, StandBesideTheirRidersStatusLines) {
  const ReadingsCase& c = GetParam();
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  std::atomic<std::int16_t> heartRates[kRiderSlots];
  std::atomic<std::int16_t> cadences[kRiderSlots];
  for (std::size_t r = 1; r <= kRiderCount; ++r) {
    heartRates[r] = c.heartRate[r];
    cadences[r] = c.cadence[r];
    if (c.heartRate[r] != -2) sim->heartRateFeeds[r] = &heartRates[r];
    if (c.cadence[r] != -2) sim->cadenceFeeds[r] = &cadences[r];
  }
  test::prepareRace(*sim, console, test::flatRoute(2500, 25));
  console.onPollKey = [](MemoryConsole& m) { m.advanceClockSeconds(0.01); };
  runRace(*sim, console);
  showRaceEnd(*sim, console);
  for (int r = 1; r <= kRiderCount; ++r) {
    int printed = 0;
    std::string last;
    for (const PrintRecord& print : console.prints()) {
      if (print.x < kReadingsX - 3 * 7 || print.y != kReadingsY[r]) continue;
      ++printed;
      last = print.text;
      EXPECT_EQ(print.x, kReadingsX) << "rider " << r;
      EXPECT_EQ(print.colour, r) << "rider " << r;
      // 33 cells show at 1024 pixels: the whole 19-cell field, spaces wiping longer readings.
      EXPECT_EQ(print.text.size(), 19u) << "rider " << r << ": \"" << print.text << '"';
    }
    if (!c.shown[r]) {
      EXPECT_EQ(printed, 0) << "rider " << r << " printed \"" << last << '"';
      continue;
    }
    // Printed when first known, again after each of the two redraws (a
    // pixel a metre: at about 1024 and 2048 m) and at the race end, not every pass.
    EXPECT_GE(printed, 4) << "rider " << r;
    EXPECT_LT(printed, 20) << "rider " << r;
    EXPECT_EQ(last.substr(0, last.find_last_not_of(' ') + 1), c.shown[r]) << "rider " << r;
  }
  for (const PrintRecord& print : console.prints()) {
    if (print.text.find("HR:") != std::string::npos || print.text.find("K:") != std::string::npos) {
      EXPECT_TRUE(print.x == kReadingsX) << "\"" << print.text << "\" at " << print.x << ", " << print.y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Readings,
    ::testing::Values(
        ReadingsCase{"NoFeeds", {0, -2, -2, -2}, {0, -2, -2, -2}, {nullptr, nullptr, nullptr, nullptr}},
        // A strap and a meter that never give a reading draw nothing either.
        ReadingsCase{"FeedsWithoutReadings",
                     {0, kNoSensorReading, kNoSensorReading, -2},
                     {0, -2, kNoSensorReading, kNoSensorReading},
                     {nullptr, nullptr, nullptr, nullptr}},
        ReadingsCase{"Both", {0, 142, -2, -2}, {0, 88, -2, -2}, {nullptr, "HR: 142  K: 88", nullptr, nullptr}},
        ReadingsCase{
            "EachRiderItsOwn", {0, -2, 61, kNoSensorReading}, {0, 0, -2, 112}, {nullptr, "K: 0", "HR: 61", "K: 112"}},
        ReadingsCase{
            "Highest", {0, -2, 32767, -2}, {0, -2, 32767, -2}, {nullptr, nullptr, "HR: 32767  K: 32767", nullptr}}),
    CaseName());

}  // namespace
}  // namespace korbalin
