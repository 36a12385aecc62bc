#include "ghost/stored.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ride_fixture.h"

namespace korbalin {
namespace {

using test::fillRoute;

TEST(StoredRide, APathEndsWhereItsLengthAlongTheSegmentsRunsOut) {
  RouteTable route;
  // Segments of 50 m (a 3-4-5 climb), 100 m flat, 20 m straight up, 100 m flat.
  fillRoute(route, {{0, 0}, {30, 40}, {130, 40}, {130, 60}, {230, 60}});
  struct Case {
    double path;  // m
    double posX;  // m
    std::int32_t segmentEnd;
  };
  const Case cases[] = {
      {0, 0, 1},     {25, 15, 1},   {50, 30, 2},   {100, 80, 2},  {150, 130, 3},
      {160, 130, 3}, {170, 130, 4}, {220, 180, 4}, {300, 260, 4},  // beyond the last point, on the last segment's line
      {25, 15, 1},                                                 // a shorter path than the last starts again
  };
  std::int32_t segmentEnd = 1;
  double pathStart = 0;
  for (const Case& c : cases) {
    EXPECT_NEAR(distanceAlongPath(route, c.path, segmentEnd, pathStart), c.posX, 1e-9) << c.path;
    EXPECT_EQ(segmentEnd, c.segmentEnd) << c.path;
  }
}

// A ride kept as the history keeps it: stamped with its race time, its
// path ridden and its power, but neither its position nor its energy.
StoredRide storedAsKept(const test::RecordedRide& ride, double timeStep) {
  StoredRide stored;
  stored.mass = ride.trace.mass;
  stored.finished = true;
  stored.timeStep = timeStep;
  stored.finalEnergy = ride.rider.energy;
  for (const GhostSample& s : ride.trace.samples) stored.samples.push_back({s.riderTime, s.odometer, s.speed, s.power});
  return stored;
}

TEST(StoredRide, AKeptRideEndsInItsPassWithItsFiguresAndRidesWhereItRode) {
  for (const char* name : {"hilly", "flat"}) {
    for (const double step : {0.1, 0.01, 0.001}) {
      SCOPED_TRACE(testing::Message() << name << " at " << step << " s");
      RouteTable route;
      fillRoute(route, std::string(name) == "hilly" ? test::hillyPoints(150) : test::flatRoute(2000, 25));
      const test::RecordedRide ride = test::recordRide(route, step, 300);
      GhostTrace trace;
      std::string problem;
      ASSERT_TRUE(ghostTraceOf(storedAsKept(ride, step), route, trace, problem)) << problem;
      ASSERT_EQ(trace.samples.size(), ride.trace.samples.size());
      // Position and energy as rebuilt, against the ride's own: the
      // position within as many metres as the step has seconds; at the finish, at
      // the end distance, short of where the last step took the rider.
      const std::size_t last = trace.samples.size() - 1;
      EXPECT_EQ(trace.samples[last].posX, route.endDistance);
      for (std::size_t i = 0; i < trace.samples.size(); ++i) {
        EXPECT_EQ(trace.samples[i].time, ride.trace.samples[i].time) << i;
        if (i < last) {
          EXPECT_NEAR(trace.samples[i].posX, ride.trace.samples[i].posX, step) << i;
        }
        EXPECT_NEAR(trace.samples[i].energy, ride.trace.samples[i].energy, 1e-6 * ride.trace.samples[i].energy) << i;
      }
      GhostCursor cursor;
      double elapsed = 0;
      long pass = 1;
      for (;; ++pass) {
        elapsed = elapsed + step;
        const GhostFigures f = replayGhost(trace, route, elapsed, cursor);
        if (f.posX >= route.endDistance) {
          EXPECT_EQ(f.odometer, ride.rider.odometer);
          EXPECT_EQ(f.riderTime, ride.rider.riderTime);
          EXPECT_EQ(f.energy, ride.rider.energy);
          break;
        }
      }
      EXPECT_EQ(pass, ride.finishPass);
    }
  }
}

TEST(StoredRide, SamplesThatMakeNoRideAreRefused) {
  RouteTable route;
  fillRoute(route, test::flatRoute(2000, 25));
  struct Case {
    const char* name;
    std::vector<StoredSample> samples;
    const char* problem;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"None", {}, "the ride has no samples"},
      {"TimeBack",
       {{0, 0.1, 0.1, 250}, {2, 20, 10, 250}, {1.5, 30, 10, 250}},
       "sample 3: it goes back in time or distance"},
      {"PathBack",
       {{0, 0.1, 0.1, 250}, {1, 20, 10, 250}, {2, 19, 10, 250}},
       "sample 3: it goes back in time or distance"},
      {"NoNumber", {{0, 0.1, 0.1, 250}, {nan, 20, 10, 250}}, "sample 2 has a figure that is no number"},
      // Damage with large finite figures, as a broken or edited history holds it.
      {"FarBeyondTheRoute",
       {{0, 0.1, 0.1, 250}, {1, 1e300, 10, 250}},
       "sample 2: its distance 1e+300 m lies outside the route's 2000 m"},
      {"BeforeTheStart", {{0, -5, 0.1, 250}}, "sample 1: its distance -5 m lies outside the route's 2000 m"},
      {"PowerWrapped",
       {{0, 0.1, 0.1, 250}, {1, 10, 10, -31072}},
       "sample 2: its power -31072 W is outside 0 to 32767 W"},
      {"SpeedBackwards",
       {{0, 0.1, 0.1, 250}, {1, 10, -1e6, 250}},
       "sample 2: its speed -1e+06 m/s is outside 0 to 250 m/s"},
      {"SpeedOfSound", {{0, 0.1, 0.1, 250}, {1, 10, 340, 250}}, "sample 2: its speed 340 m/s is outside 0 to 250 m/s"},
      {"TimeBeforeTheStart", {{-1, 0.1, 0.1, 250}}, "sample 1: its time -1 s is before the start"},
      {"AllTimesZero",
       {{0, 0.1, 0.1, 250}, {0, 10, 10, 250}, {0, 20, 10, 250}},
       "sample 2: it is 9.9 m on in 0 s, faster than any rider"},
  };
  for (const Case& c : cases) {
    StoredRide ride;
    ride.timeStep = 0.01;
    ride.samples = c.samples;
    GhostTrace trace;
    std::string problem;
    EXPECT_FALSE(ghostTraceOf(ride, route, trace, problem)) << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
}

// A ride kept as finished whose samples stop half way (at 500 s of about
// 1000) has lost its end; the same ride not finished is a ride that stopped.
TEST(StoredRide, AFinishedRideWhoseSamplesStopShortIsRefused) {
  RouteTable route;
  fillRoute(route, test::flatRoute(10000, 25));
  StoredRide ride;
  ride.timeStep = 0.01;
  for (int t = 0; t <= 500; ++t) ride.samples.push_back({static_cast<double>(t), 0.1 + 10.0 * t, 10, 250});
  GhostTrace trace;
  std::string problem;
  ride.finished = true;
  EXPECT_FALSE(ghostTraceOf(ride, route, trace, problem));
  EXPECT_EQ(problem, "the ride finished, but its samples stop at 5000 m of 9975 m");
  ride.finished = false;
  EXPECT_TRUE(ghostTraceOf(ride, route, trace, problem)) << problem;
}

TEST(StoredRide, KeptPositionsAndEnergiesAreTakenAsTheyAre) {
  RouteTable route;
  fillRoute(route, test::flatRoute(2000, 25));
  StoredRide ride;
  ride.timeStep = 0.01;
  ride.finalEnergy = 999;
  ride.samples = {{0, 0.1, 0.1, 250, 0, 0}, {1, 7, 6, 250, 6.5, 240}, {1.5, 9, 7, 260, 8.75, 370}};
  GhostTrace trace;
  std::string problem;
  ASSERT_TRUE(ghostTraceOf(ride, route, trace, problem)) << problem;
  ASSERT_EQ(trace.samples.size(), 3u);
  EXPECT_EQ(trace.samples[1].posX, 6.5);
  EXPECT_EQ(trace.samples[2].posX, 8.75);
  EXPECT_EQ(trace.samples[2].energy, 370);
  // A ride that did not finish stops at its last sample's time.
  EXPECT_EQ(trace.samples[2].time, 1.5);

  // Only a finished ride's last sample reaches the end distance (1975 m).
  ASSERT_EQ(route.endDistance, 1975);
  for (const bool finished : {true, false}) {
    ride.finished = finished;
    ride.samples = {{0, 0.1, 0.1, 250, 0, 0}, {200, 1975.5, 10, 250, 1975, 5e4}, {201, 1985, 10, 250, 1983, 5e4}};
    ASSERT_TRUE(ghostTraceOf(ride, route, trace, problem)) << problem;
    ASSERT_EQ(trace.samples.size(), 3u);
    EXPECT_LT(trace.samples[1].posX, 1975);
    EXPECT_GT(trace.samples[1].posX, 1974.999);
    EXPECT_EQ(trace.samples[2].posX, finished ? 1983 : std::nextafter(1975.0, 0.0));
    EXPECT_EQ(trace.samples[2].time, finished ? 201.01 : 201);
  }
}

}  // namespace
}  // namespace korbalin
