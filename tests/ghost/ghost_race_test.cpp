#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "control/ghost_start.h"
#include "display/finish.h"
#include "tests/captured.h"
#include "tests/core/support.h"

namespace korbalin {
namespace {

using test::loadRace;
using test::prepareRace;

// About 2 km of climbs and descents of up to some 8 %.
std::vector<RoutePoint> hillyRoute() {
  return test::hillyPoints(100);
}

std::vector<RoutePoint> routeNamed(const std::string& name) {
  return name == "hilly" ? hillyRoute() : test::flatRoute(1500, 25);
}

// Every rider's ride as the race loop leaves it after each pass: a sample at
// the start, in the pass that begins each simulated second, in the pass that
// reaches the end (where it stops), and at the race's end for a rider short
// of it. Also the pass each rider reached the end in.
struct RecordedRace {
  std::array<GhostTrace, kRiderSlots> rides;
  std::array<long, kRiderSlots> finishPass{};
  std::array<std::string, kRiderSlots> status;
  std::array<Rider, kRiderSlots> end;
};

GhostSample sampleOf(const Rider& rider, double time) {
  return {time,         rider.posX, std::hypot(rider.velX, rider.velY), rider.odometer, rider.riderTime,
          rider.energy, rider.power};
}

// Runs the prepared race with the console's script, recording it.
RecordedRace recordRace(Simulation& sim, MemoryConsole& console,
                        const std::function<void(MemoryConsole&)>& script = nullptr) {
  RecordedRace race;
  const double end = sim.route.endDistance;
  for (int r = 1; r <= kRiderCount; ++r) {
    race.rides[r].mass = sim.riders[r].mass;
    race.rides[r].samples.push_back(sampleOf(sim.riders[r], 0));
  }
  long passes = 0;
  console.onPollKey = [&](MemoryConsole& c) {
    ++passes;
    for (int r = 1; r <= kRiderCount; ++r) {
      if (race.finishPass[r] != 0) continue;
      const Rider& rider = sim.riders[r];
      std::vector<GhostSample>& samples = race.rides[r].samples;
      if (rider.posX >= end) {
        race.finishPass[r] = passes;
        samples.push_back(sampleOf(rider, sim.race.elapsed));
      } else if (std::floor(sim.race.elapsed) > std::floor(samples.back().time)) {
        samples.push_back(sampleOf(rider, sim.race.elapsed));
      }
    }
    if (script) script(c);
  };
  runRace(sim, console);
  for (int r = 1; r <= kRiderCount; ++r) {
    if (race.finishPass[r] == 0 && race.rides[r].samples.back().time < sim.race.elapsed) {
      race.rides[r].samples.push_back(sampleOf(sim.riders[r], sim.race.elapsed));
    }
    race.status[r] = sim.keptStatusLines[r].text.data();
    race.end[r] = sim.riders[r];
  }
  console.onPollKey = nullptr;
  return race;
}

// Rides kept in memory under one route hash; race r's rider n is ride (r, n).
class MemoryLibrary : public GhostLibrary {
 public:
  std::string hash = std::string(64, 'a');
  std::vector<GhostCandidate> rides;
  std::vector<GhostTrace> traces;  // one a candidate
  bool readable = true;

  void add(const GhostCandidate& ride, const GhostTrace& trace) {
    rides.push_back(ride);
    traces.push_back(trace);
  }
  bool candidates(std::vector<GhostCandidate>& out, std::string& problem) override {
    if (!readable) problem = "no such file";
    out = readable ? rides : std::vector<GhostCandidate>{};
    return readable;
  }
  bool load(const GhostCandidate& ride, const RouteTable&, GhostTrace& trace, std::string&) override {
    for (std::size_t i = 0; i < rides.size(); ++i) {
      if (rides[i].raceId == ride.raceId && rides[i].rider == ride.rider) trace = traces[i];
    }
    return true;
  }
};

// Everything a race with ghosts needs: the simulation, the console, the
// library and where the notes go.
struct GhostRace {
  GhostRace() { options.errors = errors.file(); }
  std::string notes() { return errors.text(); }
  // Prepared as a run leaves the race, with the ghosts in their seats.
  void prepare(const std::vector<RoutePoint>& points, std::vector<GhostRequest> ghosts, std::uint8_t riderCount = 0,
               double timeStep = kDefaultTimeStep) {
    loadRace(*sim, console, points, riderCount);
    sim->race.timeStep = timeStep;
    options.ghosts = std::move(ghosts);
    options.ghostLibrary = &library;
    loadGhosts(*sim, options, library.hash, console);
    startRace(*sim, console);
    seatGhosts(*sim);
  }

  MemoryConsole console;
  std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
  MemoryLibrary library;
  ProgramOptions options;
  test::Captured errors;
};

// The race of riders 1 to 3 at constant power on the route at the step.
RecordedRace constantRace(const std::vector<RoutePoint>& points, double timeStep) {
  MemoryConsole console;
  console.recordPrints = false;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, points);
  sim->race.timeStep = timeStep;
  return recordRace(*sim, console);
}

// "S: 123 m", "T: 45 s", "Vs: ..." and "E: 678J" of a status line.
std::string finalFigures(const std::string& status) {
  const std::size_t s = status.find("S: ");
  const std::size_t p = status.find("P: ");
  return status.substr(s, p - s);
}

class GhostOfAConstantRide : public ::testing::TestWithParam<test::StepCase> {};

// Riders 1 and 2's rides raced again as ghosts in every slot: each ends with
// its ride's S, T, Vs and E in its ride's finishing pass, and the rider at
// constant power beside them rides as it did.
TEST_P(GhostOfAConstantRide, EndsWithTheStoredFiguresInTheSamePass) {
  const test::StepCase c = GetParam();
  const RecordedRace first = constantRace(routeNamed(c.route), c.timeStep);
  ASSERT_GT(first.finishPass[1], 0);
  ASSERT_GT(first.finishPass[2], 0);

  GhostRace race;
  race.library.add({1, 1, race.library.hash, true, first.end[1].riderTime, 100, false, 1}, first.rides[1]);
  race.library.add({1, 2, race.library.hash, true, first.end[2].riderTime, 100, false, 2}, first.rides[2]);
  // Rider 1's ride in slot 3, rider 2's in slot 2, rider 1's again in slot 1.
  race.prepare(routeNamed(c.route), {{GhostWhich::Ride, 1, 1}, {GhostWhich::Ride, 1, 2}, {GhostWhich::Ride, 1, 1}}, 0,
               c.timeStep);
  race.console.recordPrints = false;
  const RecordedRace second = recordRace(*race.sim, race.console);

  const int ride[] = {0, 1, 2, 1};  // the ride each slot replayed
  for (int slot = 1; slot <= 3; ++slot) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    EXPECT_TRUE(race.sim->ghosts[slot].riding);
    EXPECT_EQ(second.finishPass[slot], first.finishPass[ride[slot]]);
    EXPECT_EQ(finalFigures(second.status[slot]), finalFigures(first.status[ride[slot]]));
    EXPECT_EQ(second.end[slot].odometer, first.end[ride[slot]].odometer);
    EXPECT_EQ(second.end[slot].riderTime, first.end[ride[slot]].riderTime);
    EXPECT_EQ(second.end[slot].energy, first.end[ride[slot]].energy);
  }
  EXPECT_EQ(race.notes(), "");
}

INSTANTIATE_TEST_SUITE_P(StepsAndRoutes, GhostOfAConstantRide, test::stepCases(), test::stepCaseName);

// Rider 3's physics never acted on riders 1 and 2; a ghost in its place does not either.
TEST(GhostRace, RidersBesideAGhostRideAsBesideTheConstantRider) {
  const RecordedRace plain = constantRace(hillyRoute(), kDefaultTimeStep);
  GhostRace race;
  race.library.add({4, 1, race.library.hash, true, plain.end[1].riderTime, 100, false, 1}, plain.rides[1]);
  race.prepare(hillyRoute(), {{GhostWhich::Best, 0, 0}});
  race.console.recordPrints = false;
  const RecordedRace ghosted = recordRace(*race.sim, race.console);
  ASSERT_TRUE(race.sim->ghosts[3].riding);
  EXPECT_NE(ghosted.status[3], plain.status[3]);
  for (int r = 1; r <= 2; ++r) EXPECT_EQ(ghosted.status[r], plain.status[r]) << r;
}

// A human's ride, pedalled with scripted strokes, stands in its replay at
// every sample's time where it stood in its race.
TEST(GhostRace, AHumansRideStandsWhereItStoodAtEverySample) {
  const auto strokes = [](MemoryConsole& c) {
    c.advanceClockSeconds(0.004);
    // A swing every 36 passes, faster and slower by turns.
    const long n = c.pollKeyCount();
    c.setJoystick(0, (n / 18 + n / 500) % 2 ? 65535 : 0);
  };
  MemoryConsole console;
  console.recordPrints = false;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, hillyRoute(), 1);
  const RecordedRace first = recordRace(*sim, console, strokes);
  ASSERT_GT(first.finishPass[1], 0);
  const std::vector<GhostSample>& samples = first.rides[1].samples;

  GhostRace race;
  race.library.add({2, 1, race.library.hash, true, first.end[1].riderTime, 100, true, 2}, first.rides[1]);
  race.prepare(hillyRoute(), {{GhostWhich::Ride, 2, 1}});
  race.console.recordPrints = false;
  std::size_t next = 1;
  int compared = 0;
  race.console.onPollKey = [&](MemoryConsole&) {
    const Rider& ghost = race.sim->riders[3];
    if (next < samples.size() && race.sim->race.elapsed == samples[next].time) {
      EXPECT_EQ(ghost.posX, samples[next].posX) << samples[next].time;
      EXPECT_EQ(ghost.odometer, samples[next].odometer) << samples[next].time;
      EXPECT_EQ(ghost.power, samples[next].power) << samples[next].time;
      ++next;
      ++compared;
    }
  };
  runRace(*race.sim, race.console);
  // Every sample up to the finish; the ghost's ride ends before the race does.
  EXPECT_EQ(compared, static_cast<int>(samples.size()) - 1);
}

// A request that finds no ride: the notice in the window and on the error
// stream, and the slot at constant power.
TEST(GhostRace, NoRideOnTheRouteLeavesTheSlotAtConstantPower) {
  struct Case {
    const char* name;
    GhostRequest request;
    bool ridesHere;
  };
  const Case cases[] = {
      {"NoRideOnTheRoute", {GhostWhich::Best, 0, 0}, false},
      {"UnknownId", {GhostWhich::Ride, 99, 1}, true},
      {"AnotherRoutesRide", {GhostWhich::Ride, 7, 1}, true},
  };
  const RecordedRace plain = constantRace(test::flatRoute(300, 20), kDefaultTimeStep);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GhostRace race;
    if (c.ridesHere) {
      race.library.add({5, 2, race.library.hash, true, 50, 100, false, 1}, plain.rides[2]);
    }
    race.library.add({7, 1, std::string(64, 'b'), true, 20, 100, false, 1}, plain.rides[1]);
    race.prepare(test::flatRoute(300, 20), {c.request});
    EXPECT_FALSE(race.sim->ghosts[3].riding);
    EXPECT_FALSE(race.sim->view.ghost[3]);
    EXPECT_NE(race.console.printedText().find("brak ducha na tej trasie"), std::string::npos);
    EXPECT_EQ(race.notes(), "korbalin: --ghost " + ghostRequestText(c.request) + ": brak ducha na tej trasie\n");
    const RecordedRace ghostless = recordRace(*race.sim, race.console);
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(ghostless.status[r], plain.status[r]) << r;
  }
}

// Rider 3's ride, which the race's end cut short, replayed in rider 2's
// place: once it stands, the race ends as rider 1 comes in.
TEST(GhostRace, AGhostThatStoppedShortOfTheEndHoldsNoRaceUp) {
  const RecordedRace plain = constantRace(test::flatRoute(300, 20), kDefaultTimeStep);
  ASSERT_EQ(plain.finishPass[3], 0);
  GhostRace race;
  race.library.add({1, 1, race.library.hash, true, plain.end[1].riderTime, 100, false, 1}, plain.rides[1]);
  race.library.add({1, 3, race.library.hash, false, plain.end[3].riderTime, 100, false, 3}, plain.rides[3]);
  race.prepare(test::flatRoute(300, 20), {{GhostWhich::Ride, 1, 1}, {GhostWhich::Ride, 1, 3}});
  ASSERT_TRUE(race.sim->ghosts[2].riding);
  const long lastPass = plain.finishPass[2];
  race.console.onPollKey = [lastPass](MemoryConsole& c) {
    if (c.pollKeyCount() == 2 * lastPass) c.pushKey(kKeyEsc);
  };
  runRace(*race.sim, race.console);
  EXPECT_EQ(race.console.pollKeyCount(), lastPass);
  EXPECT_EQ(race.sim->riders[2].posX, plain.end[3].posX);
  EXPECT_EQ(finalFigures(race.sim->keptStatusLines[2].text.data()), finalFigures(plain.status[3]));
}

TEST(GhostRace, GhostsTakeTheSlotsThePromptLeftWithoutAHuman) {
  const RecordedRace plain = constantRace(test::flatRoute(300, 20), kDefaultTimeStep);
  GhostRace race;
  race.library.add({1, 1, race.library.hash, true, plain.end[1].riderTime, 100, false, 1}, plain.rides[1]);
  race.prepare(test::flatRoute(300, 20), {{GhostWhich::Best, 0, 0}, {GhostWhich::Last, 0, 0}}, 2);
  EXPECT_FALSE(race.sim->ghosts[1].riding);
  EXPECT_FALSE(race.sim->ghosts[2].riding);
  EXPECT_TRUE(race.sim->ghosts[3].riding);
  EXPECT_EQ(race.notes(), "korbalin: --ghost last: every other rider has a human, so it stays out\n");
}

TEST(GhostRace, AnUnreadableLibraryIsSaidOnceAndCostsNothingElse) {
  GhostRace race;
  race.library.readable = false;
  race.prepare(test::flatRoute(300, 20), {{GhostWhich::Best, 0, 0}});
  EXPECT_EQ(race.notes(),
            "korbalin: the stored races cannot be read: no such file\n"
            "korbalin: --ghost best: brak ducha na tej trasie\n");
  EXPECT_FALSE(race.sim->ghosts[3].riding);

  // Asked for no ghost, the library only gives the record: nothing to say.
  GhostRace plain;
  plain.library.readable = false;
  plain.prepare(test::flatRoute(300, 20), {});
  EXPECT_EQ(plain.notes(), "");
  EXPECT_TRUE(std::isnan(plain.sim->routeRecord));
}

// The ghost's slot is labelled "duch" with the ride's mass, and named so in the finish box.
TEST(GhostRace, TheGhostIsLabelledAndNamedInTheFinishBox) {
  RecordedRace plain = constantRace(test::flatRoute(300, 20), kDefaultTimeStep);
  plain.rides[1].mass = 77.5;
  GhostRace race;
  race.library.add({1, 1, race.library.hash, true, plain.end[1].riderTime, 100, false, 1}, plain.rides[1]);
  race.prepare(test::flatRoute(300, 20), {{GhostWhich::Best, 0, 0}});
  runRace(*race.sim, race.console);
  std::string label;
  bool labelled = false;
  for (const PrintRecord& p : race.console.prints()) {
    if (p.colour != 3 || p.text == "o&o" || p.text.rfind("V: ", 0) == 0) continue;
    label += p.text;
    if (p.text == " kg") labelled = labelled || label == "duch 77,5 kg";
    if (p.text == " kg") label.clear();
  }
  EXPECT_TRUE(labelled);
  race.console.clearPrints();
  showRaceEnd(*race.sim, race.console);
  int named = 0;
  for (const PrintRecord& p : race.console.prints()) {
    if (p.text.find("Zawodnik ") == std::string::npos) continue;
    const bool ghost = p.text.find("Zawodnik 3") != std::string::npos;
    EXPECT_EQ(p.text.find(" duch ") != std::string::npos, ghost) << p.text;
    named += ghost;
  }
  EXPECT_EQ(named, 1);
}

// A human under the route's fastest stored time sees the record; at or over it, not.
TEST(GhostRace, AHumanUnderTheFastestStoredTimeSeesTheRecord) {
  const auto strokes = [](MemoryConsole& c) {
    c.advanceClockSeconds(0.002);
    c.setJoystick(0, (c.pollKeyCount() / 12) % 2 ? 65535 : 0);
  };
  for (const bool beaten : {true, false}) {
    GhostRace race;
    race.prepare(test::flatRoute(300, 20), {}, 1);
    race.console.recordPrints = false;
    const RecordedRace ridden = recordRace(*race.sim, race.console, strokes);
    ASSERT_GT(ridden.finishPass[1], 0);
    // The stored best, set after the ride to just over or at its time.
    race.sim->routeRecord = ridden.end[1].riderTime + (beaten ? 0.5 : 0);
    race.console.recordPrints = true;
    showRaceEnd(*race.sim, race.console);
    EXPECT_EQ(race.console.printedText().find("NOWY REKORD TRASY") != std::string::npos, beaten);
  }
}

// The record is a human's, on this machine or another one: the same finish
// shows it for the kinds a person rides and for no other.
TEST(GhostRace, TheRecordIsMarkedForTheKindsAHumanRides) {
  const struct {
    RiderKind kind;
    bool marked;
  } cases[] = {{RiderKind::ConstantPower, false}, {RiderKind::Joystick, true}, {RiderKind::Mouse, true},
               {RiderKind::Device, true},         {RiderKind::Replay, false},  {RiderKind::Peer, true}};
  GhostRace race;
  race.prepare(test::flatRoute(300, 20), {});
  race.console.recordPrints = false;
  runRace(*race.sim, race.console);
  ASSERT_GE(race.sim->riders[1].posX, race.sim->route.endDistance);
  race.sim->routeRecord = race.sim->riders[1].riderTime + 0.5;
  race.console.recordPrints = true;
  for (const auto& c : cases) {
    race.sim->sources[1].kind = c.kind;
    race.console.clearPrints();
    showRaceEnd(*race.sim, race.console);
    EXPECT_EQ(race.console.printedText().find("NOWY REKORD TRASY") != std::string::npos, c.marked)
        << riderKindText(c.kind);
  }
}

}  // namespace
}  // namespace korbalin
