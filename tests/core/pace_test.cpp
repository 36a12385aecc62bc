#include "control/pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "support.h"
#include "tests/case_name.h"

namespace korbalin {
namespace {

using test::flatRoute;
using test::prepareRace;

// A race on the in-memory console whose clock stands for the wall clock: each
// pass costs passSeconds of it, and each wait wakes oversleepSeconds late.
struct PacedRace {
  MemoryConsole console;
  std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
  double startDays = 0;
  long polls = 0;
  double worstDrift = 0;  // s of simulated time, the largest |simulated - pace x wall| seen at a pass

  PacedRace(double pace, double timeStep, double passSeconds, double oversleepSeconds = 0) {
    console.recordPrints = false;
    prepareRace(*sim, console, flatRoute(300, 20));
    sim->race.timeStep = timeStep;
    startDays = console.clockDays();
    if (pace > 0) startPacer(sim->pacer, pace, timeStep, startDays);
    // Every pass ends with a key poll; only a key pressed during a wait polls between passes.
    console.onPollKey = [this, pace, passSeconds](MemoryConsole& c) {
      ++polls;
      if (pace > 0) {
        const double wall = (c.clockDays() - startDays) * kSecondsPerDay;
        worstDrift = std::max(worstDrift, std::fabs(sim->race.elapsed - pace * wall));
      }
      c.advanceClockSeconds(passSeconds);
    };
    console.onWait = [oversleepSeconds](MemoryConsole& c, double days) {
      // A wait that oversleeps ends later than asked.
      if (days > c.clockDays()) c.setClockDays(days + oversleepSeconds / kSecondsPerDay);
    };
  }
  double wallSeconds() { return (console.clockDays() - startDays) * kSecondsPerDay; }
  long passes() const { return std::lround(sim->race.elapsed / sim->race.timeStep); }
};

struct PaceCase {
  const char* name;
  double pace;
  double timeStep;     // s
  double passSeconds;  // wall time one pass takes
};

class PacedRaces : public ::testing::TestWithParam<PaceCase> {};

// At every pass the simulated time stays within one step plus 2 ms of wall
// time (times the pace) of pace x wall time, and the race gives the very
// figures it gives flat out.
TEST_P(PacedRaces, KeepToThePaceAndRideAsFlatOut) {
  const PaceCase& c = GetParam();
  PacedRace flatOut(kUnpaced, c.timeStep, c.passSeconds);
  runRace(*flatOut.sim, flatOut.console);
  EXPECT_EQ(flatOut.console.waitCount(), 0);

  PacedRace paced(c.pace, c.timeStep, c.passSeconds, 0.0005);
  runRace(*paced.sim, paced.console);

  EXPECT_LE(paced.worstDrift, c.timeStep + 0.002 * c.pace);
  EXPECT_TRUE(keptPace(paced.sim->pacer));
  EXPECT_NEAR(paced.wallSeconds(), paced.sim->race.elapsed / c.pace, c.timeStep / c.pace + 0.002);
  EXPECT_EQ(paced.sim->race.elapsed, flatOut.sim->race.elapsed);
  for (int r = 1; r <= kRiderCount; ++r) {
    EXPECT_STREQ(paced.sim->keptStatusLines[r].text.data(), flatOut.sim->keptStatusLines[r].text.data())
        << "rider " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PacedRaces,
                         ::testing::Values(PaceCase{"RealTime", 1, 0.01, 20e-6},
                                           PaceCase{"TenTimesRealTime", 10, 0.01, 20e-6},
                                           PaceCase{"RealTimeFineStep", 1, 0.001, 20e-6},
                                           PaceCase{"FiftyTimesCoarseStep", 50, 0.1, 5e-6}),
                         test::CaseName());

// At a fine step the waits come in batches of a millisecond or more, not
// after every pass.
TEST(PacedRace, FineStepsWaitInBatches) {
  PacedRace race(1, 1e-5, 2e-6);
  race.console.onPollKey = [&race, inner = race.console.onPollKey](MemoryConsole& c) {
    inner(c);
    if (race.polls == 20000) c.pushKey(kKeyEsc);
  };
  runRace(*race.sim, race.console);
  EXPECT_EQ(race.passes(), 20000);
  EXPECT_LE(race.worstDrift, 1e-5 + 0.002);
  // 20000 passes of 10 us are 0.2 s: at most one wait a millisecond.
  EXPECT_GT(race.console.waitCount(), 0);
  EXPECT_LE(race.console.waitCount(), 200);
}

TEST(PacedRace, EscDuringAWaitEndsTheRaceWithoutAnotherPass) {
  PacedRace race(1, 0.01, 20e-6);
  long passesAtEsc = -1;
  race.console.onWait = [&](MemoryConsole& c, double) {
    if (c.waitCount() == 50) {
      passesAtEsc = race.passes();
      c.pushKey(kKeyEsc);
    }
  };
  runRace(*race.sim, race.console);
  EXPECT_EQ(passesAtEsc, 50);
  EXPECT_EQ(race.passes(), passesAtEsc);
  EXPECT_LT(race.sim->riders[1].posX, race.sim->route.endDistance);
}

TEST(PacedRace, OtherKeysDuringAWaitAreDroppedAndTheWaitGoesOn) {
  PacedRace race(1, 0.01, 20e-6);
  race.console.onWait = [](MemoryConsole& c, double days) {
    if (c.waitCount() % 7 == 3) {
      c.pushKey(keyCodeForChar('a'));
    } else if (days > c.clockDays()) {
      c.setClockDays(days);
    }
  };
  runRace(*race.sim, race.console);
  EXPECT_GE(race.sim->riders[1].posX, race.sim->route.endDistance);
  EXPECT_LE(race.worstDrift, 0.01 + 0.002);
}

TEST(PacedRace, ClosingTheWindowDuringAWaitEndsTheProgramAtOnce) {
  PacedRace race(1, 0.01, 20e-6);
  race.console.onWait = [&](MemoryConsole& c, double) {
    if (c.waitCount() == 10) throw ConsoleClosed{};
  };
  EXPECT_THROW(runRace(*race.sim, race.console), ConsoleClosed);
  EXPECT_EQ(race.passes(), 10);
}

// A machine too slow for the pace runs the passes one after another, as fast
// as it can, and the pacer knows the pace it reached.
TEST(PacedRace, AMachineThatCannotKeepUpRunsFlatOut) {
  PacedRace race(1, 0.01, 0.025);
  runRace(*race.sim, race.console);
  EXPECT_EQ(race.console.waitCount(), 0);
  EXPECT_FALSE(keptPace(race.sim->pacer));
  EXPECT_NEAR(reachedPace(race.sim->pacer), 0.4, 0.001);
}

TEST(Pacer, DueTimeAndDrift) {
  RacePacer pacer;
  startPacer(pacer, 10, 0.01, 0.5);
  // 0.05 s of simulated time after 1 ms of wall time is 4 ms ahead of pace 10.
  const double due = pacePass(pacer, 0.05, 0.5 + 0.001 / kSecondsPerDay);
  EXPECT_NEAR((due - 0.5) * kSecondsPerDay, 0.005, 1e-9);
  EXPECT_NEAR(pacer.maxLeadSeconds, 0.04, 1e-9);
  // Less than a millisecond ahead: no wait yet.
  EXPECT_EQ(pacePass(pacer, 0.055, 0.5 + 0.0046 / kSecondsPerDay), 0);
  // Behind: no wait, and the lag is counted.
  EXPECT_EQ(pacePass(pacer, 0.06, 0.5 + 0.1 / kSecondsPerDay), 0);
  EXPECT_NEAR(pacer.maxLagSeconds, 0.94, 1e-9);
  EXPECT_FALSE(keptPace(pacer));
  EXPECT_NEAR(reachedPace(pacer), 0.6, 1e-9);
}

// A race that was on pace until its last pass came late still kept its pace.
TEST(Pacer, ALateLastPassAloneKeepsThePace) {
  RacePacer pacer;
  startPacer(pacer, 1, 0.01, 0.5);
  pacePass(pacer, 30, 0.5 + 30.02 / kSecondsPerDay);
  EXPECT_NEAR(pacer.maxLagSeconds, 0.02, 1e-6);
  EXPECT_TRUE(keptPace(pacer));
  // A short race that far behind ran well below its pace.
  startPacer(pacer, 1, 0.01, 0.5);
  pacePass(pacer, 1, 0.5 + 1.02 / kSecondsPerDay);
  EXPECT_FALSE(keptPace(pacer));
}

}  // namespace
}  // namespace korbalin
