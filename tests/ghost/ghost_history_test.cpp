/*
 * Races the simulation, keeps each result in an SQLite history and reads the rides back as ghosts,
 * checking what comes through that round trip. KeptRaces takes one race from loading to storing
 * and can be run again on the same file, so a later race finds an earlier one's rides through
 * HistoryGhostLibrary. The remaining tests need no simulation: they store bare records, or point
 * the library at a missing file or at plain text.
 */
#include "control/ghost_history.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "control/ghost_start.h"
#include "control/keeping.h"
#include "tests/captured.h"
#include "tests/core/support.h"
#include "trace/keep.h"
#include "trace/trace.h"

namespace korbalin {
namespace {

// Sixty-one points 20 m apart, from 0 to 1200 m. The two sines have periods of about 1257 m and
// 421 m, so the slope keeps changing while the height stays between 160 and 240 m.
std::vector<RoutePoint> hillyRoute() {
  std::vector<RoutePoint> points;
  for (int i = 0; i <= 60; ++i) {
    const double d = i * 20.0;
    points.push_back({d, 200 + 30 * std::sin(d / 200) + 10 * std::sin(d / 67)});
  }
  return points;
}

// Races kept in a history file of their own, as the game keeps them, on a
// route file whose content hash the history files them under.
struct KeptRaces {
  // Declared first because the initialiser of history reads it: members are initialised in this
  // order and destroyed in reverse.
  test::TempDir folder;
  std::string history = folder / "history.sqlite";
  std::string routePath;
  std::unique_ptr<TraceRecorder> trace = std::make_unique<TraceRecorder>();
  ProgramOptions options;
  test::Captured errors;
  // Goes up by one with each race, so the kept races have distinct, rising starts: 1000, then
  // 1001.
  std::int64_t startUtc = 1000;

  explicit KeptRaces(const std::vector<RoutePoint>& points) {
    routePath = folder.write("TRASA4.CSV", test::routeCsv(points));
    reserveTrace(*trace, 4000);
    options.keep.historyPath = history;
    options.errors = errors.file();
  }

  // A race with these ghosts, run and kept; returns the pass in which each
  // rider first stood at or past the end (0 for none).
  std::array<long, kRiderSlots> race(Simulation& sim, const std::vector<RoutePoint>& points, double timeStep,
                                     std::vector<GhostRequest> ghosts, GhostLibrary& library) {
    MemoryConsole console;
    console.recordPrints = false;
    test::loadRace(sim, console, points);
    sim.race.timeStep = timeStep;
    options.ghosts = std::move(ghosts);
    options.ghostLibrary = &library;
    // The ghosts are looked up under the hash of the same route file that the race is stored under
    // below, which is how a second race finds the first one's rides. Loading comes before
    // startRace, seating after it.
    loadGhosts(sim, options, fileSha256(routePath), console);
    startRace(sim, console);
    seatGhosts(sim);
    sim.trace = trace.get();
    startTrace(*trace, sim.riders, sim.race);
    std::array<long, kRiderSlots> finishPass{};
    long passes = 0;
    // The count goes up before the riders are looked at, so a finish falls in pass 1 at the
    // earliest and 0 stays free to mean none. Later passes leave a noted finish alone.
    console.onPollKey = [&](MemoryConsole&) {
      ++passes;
      for (int r = 1; r <= kRiderCount; ++r) {
        if (finishPass[r] == 0 && sim.riders[r].posX >= sim.route.endDistance) finishPass[r] = passes;
      }
    };
    runRace(sim, console);
    RaceFacts start;
    start.startUtc = startUtc++;
    start.routeName = "TRASA4.CSV";
    start.routeSha256 = fileSha256(routePath);
    keepRunsRace(sim, options, start, RaceEnd::Finish);
    return finishPass;
  }
};

class GhostFromTheHistory : public ::testing::TestWithParam<test::StepCase> {};

// A race kept by the game and raced again with --ghost best: the ghost, rider
// 1's ride, ends in its pass with its S, T and E, and is kept as a replay,
// never itself a best or last ride.
TEST_P(GhostFromTheHistory, EndsAsTheKeptRideEnded) {
  const test::StepCase c = GetParam();
  const std::vector<RoutePoint> points = std::string(c.route) == "hilly" ? hillyRoute() : test::flatRoute(1000, 25);
  KeptRaces kept(points);
  HistoryGhostLibrary library(kept.history);

  auto first = std::make_unique<Simulation>();
  const auto firstPass = kept.race(*first, points, c.timeStep, {}, library);
  // Without this, a ride that never finished would let the comparison of passes below hold as 0
  // against 0.
  ASSERT_GT(firstPass[1], 0);
  auto second = std::make_unique<Simulation>();
  const auto secondPass = kept.race(*second, points, c.timeStep, {{GhostWhich::Best, 0, 0}}, library);

  ASSERT_TRUE(second->ghosts[3].riding);
  EXPECT_EQ(secondPass[3], firstPass[1]);
  // Compared without tolerance: the figures must come back from the file bit for bit, so rounding
  // on the way in or out would show here.
  EXPECT_EQ(second->riders[3].odometer, first->riders[1].odometer);
  EXPECT_EQ(second->riders[3].riderTime, first->riders[1].riderTime);
  EXPECT_EQ(second->riders[3].energy, first->riders[1].energy);
  EXPECT_EQ(second->riders[3].mass, first->riders[1].mass);
  EXPECT_EQ(second->routeRecord, first->riders[1].riderTime);

  std::vector<GhostCandidate> rides;
  std::string problem;
  ASSERT_TRUE(library.candidates(rides, problem)) << problem;
  // Two races of three riders each. The ghost's ride is listed with the others and only marked as
  // a replay.
  ASSERT_EQ(rides.size(), 6u);
  int replays = 0;
  for (const GhostCandidate& ride : rides) replays += ride.replay;
  EXPECT_EQ(replays, 1);
  // The replay belongs to the newest race, so choosing by race alone could pick it. The result is
  // an index into rides, checked for being non-negative before it is used as a subscript.
  const int last = chooseGhostRide({GhostWhich::Last, 0, 0}, rides, fileSha256(kept.routePath));
  ASSERT_GE(last, 0);
  EXPECT_FALSE(rides[static_cast<std::size_t>(last)].replay);
}

INSTANTIATE_TEST_SUITE_P(StepsAndRoutes, GhostFromTheHistory, test::stepCases(), test::stepCaseName);

// A kept ride damaged in the file afterwards, with figures that are numbers
// but no ride: refused as a ghost with the reason, before it rides.
TEST(GhostFromTheHistory, ADamagedRideIsRefusedWithTheReason) {
  const std::vector<RoutePoint> points = test::flatRoute(1000, 25);
  struct Case {
    // Must end in a WHERE clause, because the test appends a condition on the rider. That is why
    // one statement has the otherwise needless "seq >= 0".
    const char* damage;
    // Any part of the problem text, not the whole of it.
    const char* reason;
  };
  // In the file seq counts from 0, in the messages samples count from 1, so seq 5 is reported as
  // sample 6. The power is read into 16 signed bits: 100000 - 2 * 65536 = -31072, which is the
  // figure the message gives.
  const Case cases[] = {
      {"UPDATE samples SET distance_m = 1e300 WHERE seq = 5",
       "sample 6: its distance 1e+300 m lies outside the route's"},
      {"UPDATE samples SET power_w = 100000 WHERE seq = 5", "sample 6: its power -31072 W is outside 0 to 32767 W"},
      {"UPDATE samples SET speed_ms = -1e6 WHERE seq = 5", "sample 6: its speed -1e+06 m/s is outside"},
      {"UPDATE samples SET time_s = 0 WHERE seq >= 0", "s, faster than any rider"},
      {"DELETE FROM samples WHERE seq > 30", "the ride finished, but its samples stop at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    KeptRaces kept(points);
    HistoryGhostLibrary library(kept.history);
    auto sim = std::make_unique<Simulation>();
    kept.race(*sim, points, 0.01, {}, library);
    // The database is a temporary, closed at the end of this statement, so the change is in the
    // file before the library reads it.
    SQLite::Database(kept.history, SQLite::OPEN_READWRITE).exec(std::string(c.damage) + " AND rider = 1");
    std::vector<GhostCandidate> rides;
    std::string problem;
    // Listing the rides still succeeds; the damage is only found when the samples are loaded.
    ASSERT_TRUE(library.candidates(rides, problem)) << problem;
    // With a single race kept, whichever candidate comes first has the right race id; setting the
    // rider to 1 then points it at the damaged samples.
    GhostCandidate ride = rides.front();
    ride.rider = 1;
    GhostTrace trace;
    EXPECT_FALSE(library.load(ride, sim->route, trace, problem));
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
  }
}

TEST(GhostFromTheHistory, AHistoryNotThereYetHoldsNoRides) {
  test::TempDir folder;
  HistoryGhostLibrary library(folder / "none.sqlite");
  // Starts with one entry, so the check for an empty list proves that candidates clears what it is
  // given.
  std::vector<GhostCandidate> rides{{}};
  std::string problem;
  EXPECT_TRUE(library.candidates(rides, problem));
  EXPECT_TRUE(rides.empty());
  GhostTrace trace;
  RouteTable route;
  test::fillRoute(route, test::flatRoute(100, 10));
  GhostCandidate ride;
  ride.raceId = 7;
  ride.rider = 1;
  EXPECT_FALSE(library.load(ride, route, trace, problem));
}

// Each stored kind as a ghost candidate: a peer's ride is a human's, a
// replay's is the ride it replayed and never a ride of its own.
TEST(GhostFromTheHistory, ARidersKindSaysWhetherItIsAHumansRideAndMayBeAGhosts) {
  const struct {
    RiderKind kind;
    bool human;
    bool replay;
  } cases[] = {{RiderKind::ConstantPower, false, false}, {RiderKind::Joystick, true, false},
               {RiderKind::Mouse, true, false},          {RiderKind::Device, true, false},
               {RiderKind::Replay, false, true},         {RiderKind::Peer, true, false}};
  test::TempDir folder;
  const std::string path = folder / "history.sqlite";
  RaceRecord race;
  race.routeName = "TRASA4.CSV";
  race.routeSha256 = std::string(64, 'a');
  race.routeLength = 100;
  race.timeStep = 0.1;
  for (const auto& c : cases) {
    race.riders.clear();
    RiderRecord rider;
    rider.number = 1;
    rider.mass = 80;
    rider.kind = c.kind;
    race.riders.push_back(rider);
    ASSERT_TRUE(storeRace(path, race).stored);
  }
  HistoryGhostLibrary library(path);
  std::vector<GhostCandidate> rides;
  std::string problem;
  ASSERT_TRUE(library.candidates(rides, problem)) << problem;
  ASSERT_EQ(rides.size(), std::size(cases));
  for (const GhostCandidate& ride : rides) {
    // Race ids count from 1 in the order of storing, so id 5 is cases[4], the replay. This needs a
    // fresh file and one rider a race, and it makes the order of the list irrelevant.
    const auto& c = cases[static_cast<std::size_t>(ride.raceId - 1)];
    EXPECT_EQ(ride.human, c.human) << riderKindText(c.kind);
    EXPECT_EQ(ride.replay, c.replay) << riderKindText(c.kind);
  }
}

// Unlike a missing file, which counts as an empty history, a file that cannot be read as one makes
// candidates fail with a text.
TEST(GhostFromTheHistory, AFileThatIsNoHistoryIsSaidAsAProblem) {
  test::TempDir folder;
  const std::string path = folder.write("history.sqlite", "not a database at all, just text\n");
  HistoryGhostLibrary library(path);
  std::vector<GhostCandidate> rides;
  std::string problem;
  EXPECT_FALSE(library.candidates(rides, problem));
  EXPECT_FALSE(problem.empty());
}

}  // namespace
}  // namespace korbalin
