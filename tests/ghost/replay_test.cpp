#include "ghost/replay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ride_fixture.h"

namespace korbalin {
namespace {

using test::fillRoute;

// Up 10 m over 100 m, flat, down 10 m to the finish at 300 m, flat beyond.
std::vector<RoutePoint> shortPoints() {
  return {{0, 100}, {100, 110}, {200, 110}, {300, 100}, {400, 100}};
}

struct Moment {
  double time;
  GhostFigures want;
};

void expectFigures(const GhostFigures& got, const GhostFigures& want, double time) {
  SCOPED_TRACE(testing::Message() << "at " << time << " s");
  EXPECT_NEAR(got.posX, want.posX, 1e-9);
  EXPECT_NEAR(got.posY, want.posY, 1e-9);
  EXPECT_NEAR(got.speed, want.speed, 1e-9);
  EXPECT_NEAR(got.odometer, want.odometer, 1e-9);
  EXPECT_NEAR(got.riderTime, want.riderTime, 1e-9);
  EXPECT_NEAR(got.energy, want.energy, 1e-9);
  EXPECT_EQ(got.power, want.power);
  EXPECT_EQ(got.nextPoint, want.nextPoint);
}

TEST(GhostReplay, InterpolatesBetweenSamplesAndStandsWhereARideStopped) {
  RouteTable route;
  fillRoute(route, shortPoints());
  // A ride given up after 2 s, 20 m along the first climb.
  GhostTrace trace;
  trace.mass = 70;
  trace.samples = {{0, 0, 0.1, 0.1, 0, 0, 200}, {1, 8, 8, 8.5, 1, 200, 200}, {2, 20, 12, 20.5, 2, 400, 250}};
  // posY: 100 m plus a tenth of the distance on the climb.
  const Moment moments[] = {
      {-1, {0, 100, 0.1, 0.1, 0, 0, 200, 1}},
      {0, {0, 100, 0.1, 0.1, 0, 0, 200, 1}},
      {0.5, {4, 100.4, 4.05, 4.3, 0.5, 100, 200, 1}},
      {1, {8, 100.8, 8, 8.5, 1, 200, 200, 1}},
      // Half of the next sample's power change would be no power anyone pedalled.
      {1.25, {11, 101.1, 9, 11.5, 1.25, 250, 200, 1}},
      {2, {20, 102, 12, 20.5, 2, 400, 250, 1}},
      {7, {20, 102, 12, 20.5, 2, 400, 250, 1}},
  };
  GhostCursor cursor;
  for (const Moment& m : moments) expectFigures(replayGhost(trace, route, m.time, cursor), m.want, m.time);
}

TEST(GhostReplay, AFinishedRideIsShortOfTheEndUntilItsFinishingSample) {
  RouteTable route;
  fillRoute(route, shortPoints());
  ASSERT_EQ(route.endDistance, 300);
  // Fast over the line: the straight line between the samples would cross
  // it at 1.4 s, a tenth of a second before the pass that reached it.
  GhostTrace trace;
  trace.samples = {{0, 0, 0.1, 0.1, 0, 0, 300}, {1, 290, 25, 292, 1, 300, 300}, {1.5, 305, 30, 307, 1.4, 420, 300}};
  const Moment moments[] = {
      {1.2, {296, 100.4, 27, 298, 1.2, 348, 300, 3}},
      {1.5, {305, 100, 30, 307, 1.4, 420, 300, 4}},
      {9, {305, 100, 30, 307, 1.4, 420, 300, 4}},
  };
  GhostCursor cursor;
  for (const Moment& m : moments) expectFigures(replayGhost(trace, route, m.time, cursor), m.want, m.time);

  for (double t : {1.4, 1.45, 1.4999}) {
    const GhostFigures f = replayGhost(trace, route, t, cursor);
    EXPECT_LT(f.posX, 300) << t;
    EXPECT_GT(f.posX, 299.99) << t;
    EXPECT_EQ(f.riderTime, 1.4) << t;
  }
}

TEST(GhostReplay, TrimAtFinishKeepsTheFirstSampleAtOrPastTheEnd) {
  struct Case {
    std::vector<double> positions;
    double end;
    bool finished;
    std::size_t kept;
  };
  const Case cases[] = {
      {{0, 100, 250, 300, 310}, 300, true, 4},
      {{0, 100, 301, 310}, 300, true, 3},
      {{0, 100, 250}, 300, false, 3},
  };
  for (const Case& c : cases) {
    GhostTrace trace;
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      trace.samples.push_back({static_cast<double>(i), c.positions[i], 0, 0, 0, 0, 0});
    }
    EXPECT_EQ(trimAtFinish(trace, c.end), c.finished);
    EXPECT_EQ(trace.samples.size(), c.kept);
  }
}

TEST(GhostReplay, ProfileAltitudeFollowsTheSegmentUnderThePosition) {
  RouteTable route;
  // A step at 100 m: two points at one distance.
  fillRoute(route, {{0, 50}, {100, 60}, {100, 80}, {200, 70}, {300, 70}});
  struct Case {
    double posX;
    std::int32_t from;  // where the search starts
    double altitude;
    std::int32_t segmentEnd;
  };
  const Case cases[] = {
      {0, 1, 50, 1},    {50, 1, 55, 1},  {99.5, 1, 59.95, 1},
      {100, 1, 80, 3},  {150, 1, 75, 3}, {250, 1, 70, 4},  // beyond the last point the last segment's line goes on
      {350, 1, 70, 4},  {50, 4, 55, 1},                    // a search that starts too far on begins again
      {150, 99, 75, 3}, {-10, 3, 49, 1},
  };
  for (const Case& c : cases) {
    std::int32_t segmentEnd = c.from;
    EXPECT_NEAR(profileAltitude(route, c.posX, segmentEnd), c.altitude, 1e-12) << c.posX;
    EXPECT_EQ(segmentEnd, c.segmentEnd) << c.posX;
  }
}

// A cursor left anywhere gives the figures of a fresh one.
TEST(GhostReplay, FiguresDependOnTheTimeAloneWhateverTheCursor) {
  RouteTable route;
  fillRoute(route, test::hillyPoints(150));
  const test::RecordedRide ride = test::recordRide(route, 0.01, 250);
  const double times[] = {0, 3.3, 47.25, 120, 12.5, 0.5, 200, 199.99, 1e6, 64};
  GhostCursor reused;
  for (double t : times) {
    GhostCursor fresh;
    const GhostFigures a = replayGhost(ride.trace, route, t, reused);
    const GhostFigures b = replayGhost(ride.trace, route, t, fresh);
    EXPECT_EQ(a.posX, b.posX) << t;
    EXPECT_EQ(a.posY, b.posY) << t;
    EXPECT_EQ(a.odometer, b.odometer) << t;
    EXPECT_EQ(a.energy, b.energy) << t;
    EXPECT_EQ(a.nextPoint, b.nextPoint) << t;
  }
}

// Rider 1's turn keeps the race's clock whoever rides it; other turns read it.
TEST(GhostReplay, AGhostsTurnPutsTheRiderWhereTheReplaySays) {
  RouteTable route;
  fillRoute(route, shortPoints());
  GhostTrace trace;
  trace.samples = {{0, 0, 0.1, 0.1, 0, 0, 300}, {1, 90, 12, 91, 1, 300, 310}, {2, 150, 13, 152, 2, 610, 320}};
  struct Case {
    bool isRiderOne;
    double elapsedBefore;  // s
    double elapsedAfter;   // s
    double posX, posY;     // m
    double speed;          // m/s
    std::int32_t nextPoint;
    bool passed;
  };
  // Each turn starts from a rider on segment 1, as startRiders and one pass leave it.
  const Case cases[] = {
      {true, 0.75, 1, 90, 109, 12, 1, false},
      {false, 1.5, 1.5, 120, 110, 12.5, 2, true},
      {true, 1.9, 2, 150, 110, 13, 2, true},
  };
  for (const Case& c : cases) {
    Rider rider;
    rider.nextPoint = 1;
    RaceState race;
    race.timeStep = 0.25;
    if (c.isRiderOne) race.timeStep = c.elapsedAfter - c.elapsedBefore;
    race.elapsed = c.elapsedBefore;
    GhostCursor cursor;
    EXPECT_EQ(rideGhost(rider, race, c.isRiderOne, trace, route, cursor), c.passed) << c.elapsedAfter;
    EXPECT_DOUBLE_EQ(race.elapsed, c.elapsedAfter);
    EXPECT_DOUBLE_EQ(rider.posX, c.posX);
    EXPECT_DOUBLE_EQ(rider.posY, c.posY);
    EXPECT_DOUBLE_EQ(race.lastSpeed, c.speed);
    EXPECT_EQ(rider.nextPoint, c.nextPoint);
    EXPECT_DOUBLE_EQ(std::hypot(rider.velX, rider.velY), c.speed);
    EXPECT_EQ(rider.velY == 0, c.nextPoint == 2) << "flat on the second segment, climbing on the first";
  }
}

// The ghost's race passes: the race time grows by the step as in the race
// loop; returns the first pass at or past the end, with its figures.
struct GhostFinish {
  long pass = 0;
  double time = 0;
  GhostFigures figures;
};

GhostFinish raceGhost(const GhostTrace& trace, const RouteTable& route, double timeStep) {
  GhostCursor cursor;
  double elapsed = 0;
  for (long pass = 1;; ++pass) {
    elapsed = elapsed + timeStep;
    const GhostFigures f = replayGhost(trace, route, elapsed, cursor);
    if (f.posX >= route.endDistance) return {pass, elapsed, f};
  }
}

struct RideCase {
  const char* route;
  double recordedStep;
  double ghostStep;
};

void PrintTo(const RideCase& c, std::ostream* out) {
  *out << c.route << " ridden at " << c.recordedStep << " s, raced at " << c.ghostStep << " s";
}

class GhostOfARide : public testing::TestWithParam<RideCase> {};

// Replayed at its own step, a ride ends in its own finishing pass with its
// own final figures; at another step, within one step of its finishing pass.
TEST_P(GhostOfARide, EndsAsTheRideEnded) {
  const RideCase c = GetParam();
  RouteTable route;
  fillRoute(route, std::string(c.route) == "hilly" ? test::hillyPoints(150) : test::flatRoute(2000, 25));
  const test::RecordedRide ride = test::recordRide(route, c.recordedStep, 300);
  const GhostFinish finish = raceGhost(ride.trace, route, c.ghostStep);
  const GhostSample& last = ride.trace.samples.back();

  EXPECT_EQ(finish.figures.odometer, ride.rider.odometer);
  EXPECT_EQ(finish.figures.riderTime, ride.rider.riderTime);
  EXPECT_EQ(finish.figures.energy, ride.rider.energy);
  EXPECT_EQ(finish.figures.posX, ride.rider.posX);
  if (c.ghostStep == c.recordedStep) {
    EXPECT_EQ(finish.pass, ride.finishPass);
  } else {
    EXPECT_GE(finish.time, last.time);
    EXPECT_LT(finish.time, last.time + c.ghostStep * (1 + 1e-9));
  }
}

// Stamped with its own race time, as a store keeps it, and put back on the
// race's passes, the ride ends in its own finishing pass.
TEST_P(GhostOfARide, StampedWithItsRaceTimeEndsAsTheRideEnded) {
  const RideCase c = GetParam();
  RouteTable route;
  fillRoute(route, std::string(c.route) == "hilly" ? test::hillyPoints(150) : test::flatRoute(2000, 25));
  const test::RecordedRide ride = test::recordRide(route, c.recordedStep, 300);
  GhostTrace stored = ride.trace;
  for (GhostSample& sample : stored.samples) {
    sample.time = sample.riderTime;
    sample.riderTime = -1;
  }
  stampPasses(stored, true, c.recordedStep);
  ASSERT_EQ(stored.samples.size(), ride.trace.samples.size());
  for (std::size_t i = 0; i < stored.samples.size(); ++i) {
    EXPECT_EQ(stored.samples[i].time, ride.trace.samples[i].time) << i;
    EXPECT_EQ(stored.samples[i].riderTime, ride.trace.samples[i].riderTime) << i;
  }
  if (c.ghostStep == c.recordedStep) {
    EXPECT_EQ(raceGhost(stored, route, c.ghostStep).pass, ride.finishPass);
  }
}

TEST(GhostReplay, StampPassesLeavesARideThatStoppedWhereItStopped) {
  GhostTrace trace;
  trace.samples = {{0, 0, 0, 0, 0, 0, 0}, {1, 5, 0, 0, 0, 0, 0}, {1.5, 6, 0, 0, 0, 0, 0}};
  stampPasses(trace, false, 0.01);
  EXPECT_EQ(trace.samples.back().time, 1.5);
  EXPECT_EQ(trace.samples.back().riderTime, 1.5);
  EXPECT_EQ(trace.samples[1].riderTime, 1);
}

INSTANTIATE_TEST_SUITE_P(
    StepsAndRoutes, GhostOfARide,
    testing::Values(RideCase{"hilly", 0.1, 0.1}, RideCase{"hilly", 0.01, 0.01}, RideCase{"hilly", 0.001, 0.001},
                    RideCase{"flat", 0.1, 0.1}, RideCase{"flat", 0.01, 0.01}, RideCase{"flat", 0.001, 0.001},
                    RideCase{"hilly", 0.01, 0.1}, RideCase{"hilly", 0.1, 0.001}, RideCase{"flat", 0.001, 0.01}),
    [](const testing::TestParamInfo<RideCase>& param) {
      auto digits = [](double step) { return std::to_string(static_cast<int>(std::lround(-std::log10(step)))); };
      return std::string(param.param.route) + "_step" + digits(param.param.recordedStep) + "_ghost" +
             digits(param.param.ghostStep);
    });

}  // namespace
}  // namespace korbalin
