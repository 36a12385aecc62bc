#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "control/ghost_start.h"
#include "control/net_race.h"
#include "display/finish.h"
#include "support.h"
#include "tests/allocation_counter.h"
#include "tests/case_name.h"

namespace korbalin {
namespace {

using test::flatRoute;
using test::loadRace;
using test::prepareRace;

// Speed at which power balances rolling and air drag: P = v (F + 0.2 v^2).
double steadySpeed(double power, double rollForce) {
  double v = 10;
  for (int i = 0; i < 100; ++i) v -= (v * (rollForce + 0.2 * v * v) - power) / (rollForce + 0.6 * v * v);
  return v;
}

// A rolling profile with climbs and descents of up to about 6 %.
std::vector<RoutePoint> hillyRoute() {
  std::vector<RoutePoint> points;
  for (int i = 0; i <= 300; ++i) {
    const double d = i * 20.0;
    points.push_back({d, 200 + 40 * std::sin(d / 400) + 15 * std::sin(d / 97)});
  }
  return points;
}

int statusPrints(const MemoryConsole& console) {
  int count = 0;
  for (const PrintRecord& p : console.prints()) count += p.text.rfind("V: ", 0) == 0;
  return count;
}

TEST(Race, WithoutHumansEndsByItselfAtTheSteadySpeed) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, flatRoute(6000, 25));
  console.recordPrints = false;
  runRace(*sim, console);

  const double end = sim->route.endDistance;
  const Rider& one = sim->riders[1];
  const Rider& two = sim->riders[2];
  const Rider& three = sim->riders[3];
  EXPECT_GE(one.posX, end);
  EXPECT_GE(two.posX, end);
  // Rider 3 takes no part in the end test and is still on the way.
  EXPECT_LT(three.posX, end);
  EXPECT_NEAR(one.velX, steadySpeed(300, 4), steadySpeed(300, 4) * 0.001);
  EXPECT_NEAR(two.velX, steadySpeed(250, 4), steadySpeed(250, 4) * 0.001);
  EXPECT_EQ(one.velY, 0);

  // Rider 1 finished first: its counters stopped while it rode on.
  EXPECT_GT(one.posX, end + 50);
  EXPECT_NEAR(one.odometer, end, 0.2);
  EXPECT_LT(one.riderTime, sim->race.elapsed - 5);
  EXPECT_NEAR(one.energy, 300 * one.riderTime, 1e-3);
  // Rider 2 crossed the end in the last pass, whose step no longer counts.
  EXPECT_NEAR(two.riderTime, sim->race.elapsed - 0.01, 1e-9);
  EXPECT_DOUBLE_EQ(three.riderTime, sim->race.elapsed);
  EXPECT_EQ(console.pollKeyCount(), std::lround(sim->race.elapsed / 0.01));
}

TEST(Race, EscEndsTheRaceAfterThatPassesStatusLines) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, flatRoute(6000, 25));
  console.onPollKey = [](MemoryConsole& c) {
    if (c.pollKeyCount() == 9) c.pushKey(kKeyEsc);  // read by the tenth poll
  };
  runRace(*sim, console);
  EXPECT_EQ(console.pollKeyCount(), 10);
  EXPECT_EQ(statusPrints(console), 30);
  EXPECT_NEAR(sim->race.elapsed, 0.1, 1e-12);
  EXPECT_STREQ(sim->keptStatusLines[1].text.data(),
               "V:   3,31 km/h     S: 0 m     T: 0 s     Vs:   0,00 km/h     E: 30J     P:  300 W  ");
}

TEST(Race, PassDoesItsWorkInOrder) {
  // The first pass of the first race: point passing draws both panels, then
  // glyphs and the status line follow in each rider's turn.
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, flatRoute(6000, 25));
  console.pushKey(kKeyEsc);
  runRace(*sim, console);
  std::vector<std::string> texts;
  for (const PrintRecord& p : console.prints()) texts.push_back(p.text.substr(0, 3));
  // Each rider's status line is followed by its own line of facts ("+0,0%" on the flat).
  const std::vector<std::string> expected = {"90",  " kg", "80",  " kg", "70",  " kg", "o&o", "o&o", "V: ",
                                             "+0,", "o&o", "o&o", "V: ", "+0,", "o&o", "o&o", "V: ", "+0,"};
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(console.clearCount(), 1);
}

// Flat out and paced (a pass takes a tenth of its step, so every pass waits).
TEST(Race, MakesNoHeapAllocation) {
  for (const double pace : {kUnpaced, 1.0}) {
    MemoryConsole console;
    auto sim = std::make_unique<Simulation>();
    prepareRace(*sim, console, hillyRoute(), 3);
    if (pace > 0) startPacer(sim->pacer, pace, sim->race.timeStep, console.clockDays());
    console.recordPrints = false;
    long passes = 0;
    console.onPollKey = test::strokes(0.001, 25, 30, 20, passes);
    gAllocations = 0;
    gCounting = true;
    runRace(*sim, console);
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0) << "pace " << pace;
    EXPECT_GT(passes, 1000);
    EXPECT_GE(sim->riders[1].posX, sim->route.endDistance);
    EXPECT_EQ(console.waitCount() > 0, pace > 0);
  }
}

// A workout's figures, its trainer's targets, its texts and its lines: all in room made before the race.
TEST(Race, WithAWorkoutMakesNoHeapAllocation) {
  Workout workout;
  workout.steps.push_back({StepKind::Ramp, TargetUnit::FtpFraction, 20, 0.5, 1.0, 0, 0});
  workout.steps.push_back({StepKind::FreeRide, TargetUnit::Watts, 5, 0, 0, 0, 0});
  workout.steps.push_back({StepKind::Steady, TargetUnit::Watts, 20, 250, 250, 0, 0});
  workout.texts.push_back({3, 10, "Rozgrzewka"});
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  std::atomic<std::int16_t> power{200};
  std::atomic<std::int16_t> cadence{40};
  std::atomic<std::int16_t> target{kNoPowerTarget};
  sim->powerFeeds[3] = &power;
  sim->cadenceFeeds[3] = &cadence;
  sim->targetFeeds[3] = &target;
  sim->workout.workout = &workout;
  prepareRace(*sim, console, hillyRoute(), 2);
  console.recordPrints = false;
  long passes = 0;
  console.onPollKey = test::strokes(0.01, 25, 30, 20, passes);
  gAllocations = 0;
  gCounting = true;
  runRace(*sim, console);
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_NEAR(sim->race.elapsed, 45, 0.02);
  EXPECT_TRUE(sim->workoutLines[1].everShown);
  EXPECT_TRUE(sim->workoutLines[3].everShown);
}

// A ghost's turns read its samples, loaded before the race, and nothing else.
TEST(Race, WithAGhostMakesNoHeapAllocation) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  loadRace(*sim, console, hillyRoute());
  GhostSeat& ghost = sim->ghosts[3];
  ghost.trace.mass = 75;
  for (int i = 0; i <= 600; ++i)
    ghost.trace.samples.push_back({i * 1.0, i * 10.2, 10, i * 10.25, i * 1.0, i * 300.0, 300});
  ghost.riding = true;
  startRace(*sim, console);
  seatGhosts(*sim);
  console.recordPrints = false;
  gAllocations = 0;
  gCounting = true;
  runRace(*sim, console);
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_GE(sim->riders[3].posX, sim->route.endDistance);
}

TEST(Race, RidersCreepUpAWallAndTheRaceEndsByItself) {
  // 100 m up over 50 m at 300, 310 and 290 kg: each rider climbs the wall at
  // the speed where its power balances it, rider 1 at 0.114 m/s, rider 2 at
  // 0.092 and rider 3 at 0.078, and riders 1 and 2 come to the end at 250 m.
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, {{0, 100}, {100, 100}, {150, 200}, {250, 200}, {350, 200}}, 0, 300);
  console.recordPrints = false;
  const long giveUp = 200000;  // 2000 s of race: far beyond the finish
  // Each rider halfway up the wall.
  std::array<double, kRiderSlots> wallSpeed{};
  std::array<Rider, kRiderSlots> halfway{};
  console.onPollKey = [&](MemoryConsole& c) {
    for (std::size_t r = 1; r <= kRiderCount; ++r) {
      const Rider& rider = sim->riders[r];
      if (wallSpeed[r] == 0 && rider.posX >= 125) {
        wallSpeed[r] = std::hypot(rider.velX, rider.velY);
        halfway[r] = rider;
      }
    }
    if (c.pollKeyCount() == giveUp) c.pushKey(kKeyEsc);
  };
  runRace(*sim, console);
  ASSERT_LT(console.pollKeyCount(), giveUp);

  const Rider& one = sim->riders[1];
  const Rider& two = sim->riders[2];
  const Rider& three = sim->riders[3];
  const double rollForce = 0.05 * 300;
  const double wallAngle = std::atan2(100, 50);
  const double speeds[] = {0, test::balanceSpeed(300, 300, wallAngle, rollForce),
                           test::balanceSpeed(310, 250, wallAngle, rollForce),
                           test::balanceSpeed(290, 200, wallAngle, rollForce)};
  EXPECT_NEAR(speeds[1], 0.1137, 1e-4);
  EXPECT_NEAR(speeds[2], 0.0917, 1e-4);
  EXPECT_NEAR(speeds[3], 0.0784, 1e-4);
  for (int r = 1; r <= kRiderCount; ++r) {
    EXPECT_NEAR(wallSpeed[static_cast<std::size_t>(r)], speeds[r], speeds[r] * 1e-9) << r;
  }
  EXPECT_GE(one.posX, 250);
  EXPECT_GE(two.posX, 250);
  EXPECT_EQ(std::floor(one.riderTime), 1014);
  EXPECT_EQ(std::floor(two.riderTime), 1252);
  // Most of it on the wall: 111.8 m at the climbing speed.
  const double wall = std::hypot(50, 100);
  EXPECT_NEAR(one.riderTime, wall / speeds[1], 40);
  EXPECT_NEAR(two.riderTime, wall / speeds[2], 40);
  // Rider 2 crossed the end in the race's last pass.
  EXPECT_NEAR(two.riderTime, sim->race.elapsed - 0.01, 1e-6);
  for (const Rider* rider : {&one, &two}) {
    EXPECT_NEAR(rider->odometer, 200 + wall, 0.3);
    EXPECT_NEAR(rider->energy, rider->power * rider->riderTime, 1e-6 * rider->energy);
  }
  // Rider 3 is still creeping up the wall (give or take the overshoot at its
  // foot), and has climbed at its speed since halfway.
  EXPECT_GT(three.posX, 100);
  EXPECT_LT(three.posX, 150);
  EXPECT_NEAR(three.posY, 100 + 2 * (three.posX - 100), 0.5);
  EXPECT_NEAR(std::hypot(three.velX, three.velY), speeds[3], speeds[3] * 1e-9);
  EXPECT_NEAR(three.odometer - halfway[3].odometer, (three.riderTime - halfway[3].riderTime) * speeds[3], 1e-6);
}

// The finish box, drawn once a run after the race, takes nothing from the heap either.
TEST(Race, FinishBoxMakesNoHeapAllocation) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, flatRoute(300, 20));
  runRace(*sim, console);
  console.recordPrints = false;
  gAllocations = 0;
  gCounting = true;
  drawFinishBox(sim->riders, sim->route.endDistance, sim->view, console);
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
}

// The same race must give the same figures, to the last bit, in every build.
TEST(Race, FiguresAreTheSameInEveryBuild) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, hillyRoute());
  console.recordPrints = false;
  runRace(*sim, console);
  char figures[512];
  std::snprintf(figures, sizeof figures, "%a %a %a %a | %a %a %a | %a %a %a", sim->race.elapsed, sim->riders[1].posX,
                sim->riders[1].posY, sim->riders[1].odometer, sim->riders[2].posX, sim->riders[2].energy,
                sim->riders[2].riderTime, sim->riders[3].posX, sim->riders[3].velX, sim->riders[3].odometer);
  EXPECT_STREQ(figures,
               "0x1.2fe0a3d709357p+10 0x1.0c2cb92d07651p+13 0x1.a37225e4a254fp+7 0x1.78e410d336178p+12 | "
               "0x1.75c1ab5a80731p+12 0x1.28c0cp+18 0x1.2fdffffffef8p+10 | "
               "0x1.5aecb2eb13087p+12 0x1.e3a80baeb7134p+0 0x1.5dde3a305f2f9p+12");
}

// A rider at constant power on a straight slope from the start speed, ridden
// with fine fourth-order Runge-Kutta steps along its path, apart from the
// race's own step: dv/dt = P / (m v) - g sin - (F cos + 0.2 v^2) / m.
struct SlopeRide {
  double time;   // s
  double path;   // m along the slope
  double speed;  // m/s
};

SlopeRide rideSlope(double mass, double power, double slopeAngle, double rollForce, double untilPath,
                    double untilTime) {
  const auto accel = [&](double v) {
    return power / (mass * v) - 9.81 * std::sin(slopeAngle) - (rollForce * std::cos(slopeAngle) + 0.2 * v * v) / mass;
  };
  const double h = 1e-3;
  SlopeRide ride{0, 0, 0.1};
  for (;;) {
    const double v = ride.speed;
    const double k1 = accel(v);
    const double k2 = accel(v + h / 2 * k1);
    const double k3 = accel(v + h / 2 * k2);
    const double k4 = accel(v + h * k3);
    const double next = v + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
    const double step = h * (v + next) / 2;
    // The last piece of the step up to the path or the time asked for.
    const double share = std::min((untilPath - ride.path) / step, (untilTime - ride.time) / h);
    if (share <= 1) return {ride.time + share * h, ride.path + share * step, v + share * (next - v)};
    ride = {ride.time + h, ride.path + step, next};
  }
}

struct SlopeCase {
  const char* name;
  double grade;   // rise per metre
  double length;  // m
};

class RaceOnASlope : public ::testing::TestWithParam<SlopeCase> {};

// Riders at their constant powers on a flat, a climb and a descent: the
// finish times, speeds, distances and energies, and each rider's results
// line, are those of the forces worked out apart from the race's own step.
TEST_P(RaceOnASlope, FinalFiguresAreWhatTheForcesGive) {
  const SlopeCase& c = GetParam();
  std::vector<RoutePoint> points;
  for (double d = 0; d <= c.length; d += 25) points.push_back({d, 300 + c.grade * d});
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, points);
  console.recordPrints = false;
  runRace(*sim, console);

  const double angle = std::atan(c.grade);
  const double endPath = sim->route.endDistance / std::cos(angle);
  const double masses[] = {0, 80, 90, 70};
  const double powers[] = {0, 300, 250, 200};
  const double none = 1e9;
  // Every rider rolls against rider 1's 80 kg: 4 N.
  const SlopeRide one = rideSlope(masses[1], powers[1], angle, 4, endPath, none);
  const SlopeRide two = rideSlope(masses[2], powers[2], angle, 4, endPath, none);
  // The race ends in the pass in which rider 2 crosses the end.
  const double raceEnd = sim->riders[2].riderTime + 0.01;
  SlopeRide atEnd[kRiderSlots];
  for (int r = 1; r <= kRiderCount; ++r) atEnd[r] = rideSlope(masses[r], powers[r], angle, 4, none, raceEnd);
  ASSERT_LT(one.time, two.time);
  ASSERT_LT(atEnd[3].path, endPath);
  EXPECT_NEAR(sim->riders[1].riderTime, one.time, 0.1);
  EXPECT_NEAR(sim->riders[2].riderTime, two.time, 0.1);
  EXPECT_NEAR(sim->race.elapsed, raceEnd, 1e-6);
  const double odometers[] = {0, endPath, endPath, atEnd[3].path};
  const double times[] = {0, one.time, two.time, raceEnd};

  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_EQ(writeResults(*sim, out), 0);
  std::fclose(out);
  std::string lines(text, size);
  std::free(text);
  // Decimal commas read as points.
  for (char& ch : lines) ch = ch == ',' ? '.' : ch;
  const char* at = lines.c_str();
  for (int r = 1; r <= kRiderCount; ++r) {
    SCOPED_TRACE(r);
    const Rider& rider = sim->riders[static_cast<std::size_t>(r)];
    EXPECT_NEAR(std::hypot(rider.velX, rider.velY), atEnd[r].speed, 0.002);
    EXPECT_NEAR(rider.odometer, odometers[r], 0.5);
    EXPECT_NEAR(rider.energy, powers[r] * times[r], powers[r] * 0.1);
    // Rider r's own figures in the line of rider r.
    int number = 0;
    double speed = 0;
    double distance = 0;
    double time = 0;
    double average = 0;
    double energy = 0;
    int power = 0;
    int read = 0;
    ASSERT_EQ(std::sscanf(at, "%d: V: %lf km/h S: %lf m T: %lf s Vs: %lf km/h E: %lfJ P: %d W %n", &number, &speed,
                          &distance, &time, &average, &energy, &power, &read),
              7)
        << at;
    EXPECT_EQ(number, r);
    EXPECT_NEAR(speed, atEnd[r].speed * 3.6, 0.01);
    EXPECT_NEAR(distance, std::floor(odometers[r]), 1);
    EXPECT_NEAR(time, std::floor(times[r]), 1);
    EXPECT_NEAR(average, odometers[r] / times[r] * 3.6, 0.01);
    EXPECT_NEAR(energy, powers[r] * times[r], powers[r] * 0.1);
    EXPECT_EQ(power, powers[r]);
    at += read;
  }
  EXPECT_EQ(*at, '\0');
}

INSTANTIATE_TEST_SUITE_P(Cases, RaceOnASlope,
                         ::testing::Values(SlopeCase{"Flat", 0, 6000}, SlopeCase{"FourPercentUp", 0.04, 3000},
                                           SlopeCase{"ThreePercentDown", -0.03, 4000}),
                         test::CaseName());

// The race over the network's loop, with a peer's powers on the board and
// this machine's own sampled, allocates nothing either.
TEST(Race, TheLockstepLoopAllocatesNothing) {
  MemoryConsole console;
  console.recordPrints = false;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, hillyRoute());
  auto shared = std::make_unique<NetShared>();
  resetBoard(shared->board, startPowers(), 2);
  NetRace net;
  net.shared = shared.get();
  net.passesPerTick = passesPerTick(sim->race.timeStep);
  net.inputDelay = 2;
  net.ticksPerHash = 20;
  net.host = true;
  net.local = {false, true, false, true};
  console.onPollKey = [&](MemoryConsole&) {
    const std::uint32_t next = shared->board.nextTick.load();
    storeInput(shared->board, 2, next + 2, 250);
  };
  gAllocations = 0;
  gCounting = true;
  EXPECT_EQ(runNetRace(*sim, console, net), NetRaceEnd::Finished);
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_GT(shared->board.nextTick.load(), 100u);
}

}  // namespace
}  // namespace korbalin

namespace korbalin {
namespace {

// The trace recorded every pass takes nothing from the heap and changes no figure.
TEST(Race, TracingMakesNoHeapAllocationAndChangesNoFigure) {
  std::array<Rider, kRiderSlots> without{};
  for (const bool tracing : {false, true}) {
    MemoryConsole console;
    auto sim = std::make_unique<Simulation>();
    auto trace = std::make_unique<TraceRecorder>();
    reserveTrace(*trace);
    if (tracing) sim->trace = trace.get();
    prepareRace(*sim, console, hillyRoute(), 3);
    startTrace(*trace, sim->riders, sim->race);
    console.recordPrints = false;
    console.onPollKey = [](MemoryConsole& c) {
      c.advanceClockSeconds(0.001);
      c.setJoystick(0, (c.pollKeyCount() / 25) % 2 ? 65535 : 0);
      c.setJoystick(1, (c.pollKeyCount() / 30) % 2 ? 65535 : 0);
      c.setMouseX((c.pollKeyCount() / 20) % 2 ? 100 : 900);
    };
    gAllocations = 0;
    gCounting = true;
    runRace(*sim, console);
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0) << tracing;
    if (!tracing) {
      without = sim->riders;
      continue;
    }
    EXPECT_GT(trace->samples[1].size(), 10u);
    for (int r = 1; r <= kRiderCount; ++r) {
      const Rider& a = sim->riders[static_cast<std::size_t>(r)];
      const Rider& b = without[static_cast<std::size_t>(r)];
      EXPECT_TRUE(a.posX == b.posX && a.odometer == b.odometer && a.energy == b.energy && a.riderTime == b.riderTime)
          << r;
    }
  }
}

}  // namespace
}  // namespace korbalin
