// Races that ride a workout: a stick rider following the targets its line shows, a trainer's target cut while the
// rider's cadence has stalled, the ride's end with the workout.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/workout_ride.h"
#include "support.h"
#include "trace/trace.h"
#include "workout/workout.h"

namespace korbalin {
namespace {

using test::flatRoute;
using test::prepareRace;

constexpr double kStep = 0.01;  // s, the default time step

Workout parsedZwo(const std::string& content) {
  Workout workout;
  WorkoutReport report;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  EXPECT_TRUE(parseWorkout(workout, bytes, "test.zwo", report)) << report.error;
  return workout;
}

// Three steps of 15, 15 and 10 s (150, 250 and 200 W for an FTP of 200 W) with a text in the second.
const char* const kIntervals = R"(<workout_file><name>Krotkie interwaly</name><workout>
  <SteadyState Duration="15" Power="0.75"/>
  <SteadyState Duration="15" Power="1.25"><textevent timeoffset="2" message="Mocniej!" duration="4"/></SteadyState>
  <SteadyState Duration="10" Power="1.0"/>
</workout></workout_file>)";

// A player on stick 1 who reads the target off rider 1's workout line and strokes at the pace that gives it; the
// notes under the line as they were printed.
struct StickPlayer {
  double periodSeconds = 0;  // between strokes, for the target last read; 0 before any
  double lastStroke = 0;     // s: the race's start times the first stroke
  double now = 0;            // s of the console's clock since the start
  std::vector<std::string> notes;

  void poll(MemoryConsole& console) {
    for (const PrintRecord& p : console.prints()) {
      if (p.text.rfind("cel ", 0) == 0) {
        const int watts = std::stoi(p.text.substr(4));
        // strokePower's energy: 0.0005 days of stroke at 1 W; the player strokes on the passes' hundredths of a
        // second, at the one nearest to the target's.
        periodSeconds = std::round(kStrokeEnergyDays * 86400 / watts / kStep) * kStep;
      } else if (p.text.rfind("krok ", 0) == 0 || p.text.rfind("Mocniej", 0) == 0) {
        const std::string note = p.text.substr(0, p.text.find_last_not_of(' ') + 1);
        // Printed again with every change of the line above it.
        if (notes.empty() || notes.back() != note) notes.push_back(note);
      }
    }
    console.clearPrints();
    console.advanceClockSeconds(kStep);
    now += kStep;
    const bool stroke = periodSeconds > 0 && now - lastStroke >= periodSeconds - 1e-9;
    if (stroke) lastStroke = now;
    console.setJoystick(0, stroke ? 65535 : 0);
  }
};

TEST(WorkoutRace, AStickRiderFollowsTheTargetsItsLineShowsAndTheRideEndsWithTheWorkout) {
  const Workout workout = parsedZwo(kIntervals);
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  sim->workout.workout = &workout;
  sim->workout.ftpGiven[1] = 200;
  prepareRace(*sim, console, flatRoute(6000, 25), 1);
  StickPlayer player;
  console.onPollKey = [&player](MemoryConsole& c) { player.poll(c); };
  runRace(*sim, console);

  // The workout's 40 s end the ride, far short of the route's end.
  EXPECT_TRUE(raceFinished(*sim));
  EXPECT_NEAR(sim->race.elapsed, 40, kStep + 1e-9);
  EXPECT_LT(sim->riders[1].posX, 1000);
  const WorkoutRider& rider = sim->workout.riders[1];
  const double targets[] = {150, 250, 200};
  ASSERT_EQ(rider.steps.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const StepRide& step = rider.steps[i];
    EXPECT_NEAR(step.seconds, workout.steps[i].durationSeconds, 2 * kStep);
    // The strokes give the target to within the clock's hundredth of a second.
    EXPECT_NEAR(step.work / step.seconds, targets[i], 0.05 * targets[i]);
    EXPECT_NEAR(step.targetWork / step.seconds, targets[i], 1e-6);
    // The 3 s power needs a few seconds to come round to a new step's target.
    const std::optional<double> share = complianceShare(step.compliance);
    ASSERT_TRUE(share.has_value());
    EXPECT_GE(*share, 0.7);
    EXPECT_LE(*share, 1.0);
  }
  // Step 1's compliance shows once it has ended, the text over it for its 4 s, then step 1's again until step 2's;
  // the last step's at the ride's end.
  const std::vector<std::string> prefixes = {"krok 1: ", "Mocniej!", "krok 1: ", "krok 2: ", "krok 3: "};
  ASSERT_EQ(player.notes.size(), prefixes.size());
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    EXPECT_EQ(player.notes[i].rfind(prefixes[i], 0), 0u) << player.notes[i];
    if (i != 1) {
      EXPECT_NE(player.notes[i].find("% w normie"), std::string::npos) << player.notes[i];
    }
  }
  // Rider 2 rides at its constant power and shows no workout line.
  EXPECT_FALSE(sim->workoutLines[2].everShown);
  EXPECT_TRUE(sim->workoutLines[1].everShown);
}

// A trainer that holds what it is asked at once, ridden at 90 rpm that falls to 30 rpm from 10 s to 20 s.
TEST(WorkoutRace, ATrainersTargetIsCutToAQuarterWhileTheCadenceHasStalledAndComesBackWithIt) {
  Workout workout;
  workout.name = "Rowno";
  workout.steps.push_back({StepKind::Steady, TargetUnit::Watts, 30, 200, 200, 0, 0});
  MemoryConsole console;
  console.recordPrints = false;
  auto sim = std::make_unique<Simulation>();
  std::atomic<std::int16_t> power{0};
  std::atomic<std::int16_t> cadence{90};
  std::atomic<std::int16_t> target{kNoPowerTarget};
  sim->powerFeeds[1] = &power;
  sim->cadenceFeeds[1] = &cadence;
  sim->targetFeeds[1] = &target;
  sim->workout.workout = &workout;
  prepareRace(*sim, console, flatRoute(6000, 25));
  ASSERT_EQ(sim->sources[1].kind, RiderKind::Device);
  TraceRecorder trace;
  reserveTrace(trace, 100);
  sim->trace = &trace;
  startTrace(trace, sim->riders, sim->race);
  std::vector<std::pair<double, std::int16_t>> asked;  // (s, W) at each pass
  console.onPollKey = [&](MemoryConsole&) {
    const double t = sim->race.elapsed;
    asked.emplace_back(t, target.load());
    power.store(std::max<std::int16_t>(target.load(), 0));
    cadence.store(t >= 10 && t < 20 ? 30 : 90);
  };
  runRace(*sim, console);

  EXPECT_NEAR(sim->race.elapsed, 30, kStep + 1e-9);
  double firstCut = -1;
  double lastCut = -1;
  for (const auto& [t, watts] : asked) {
    if (watts == 50) {
      if (firstCut < 0) firstCut = t;
      lastCut = t;
    } else if (t < 28 - 1e-6) {
      EXPECT_EQ(watts, 200) << "at " << t << " s";
    } else {
      // The end of the workout goes out as early as a new step would.
      EXPECT_EQ(watts, kNoPowerTarget) << "at " << t << " s";
    }
  }
  // Under 50 rpm for 2 s cuts the target; over 60 rpm ends the cut at once.
  EXPECT_NEAR(firstCut, 12, 3 * kStep);
  EXPECT_NEAR(lastCut, 20, 3 * kStep);
  EXPECT_EQ(asked.front().second, 200);
  EXPECT_EQ(asked.back().second, kNoPowerTarget);
  // The trace keeps each second what the workout asked, what the trainer was asked and what it measured.
  const std::vector<TraceSample>& samples = trace.samples[1];
  ASSERT_GE(samples.size(), 31u);
  for (const TraceSample& sample : samples) {
    SCOPED_TRACE(sample.time);
    if (sample.time < 1 || sample.time > 27) continue;
    EXPECT_EQ(sample.target, 200);
    const bool cut = sample.time > 12.1 && sample.time < 19.9;
    const bool uncut = sample.time < 11.9 || sample.time > 20.1;
    if (cut || uncut) {
      EXPECT_EQ(sample.trainerTarget, cut ? 50 : 200);
      // The trainer holds what it was asked on the pass before.
      EXPECT_EQ(sample.power, sample.trainerTarget);
    }
  }
  EXPECT_EQ(samples.front().target, kNoReading);
  EXPECT_EQ(samples.back().trainerTarget, kNoReading);
  // The ride's end leaves the trainer on the gradient once the run levels it.
  levelTrainers(*sim);
  EXPECT_EQ(target.load(), kNoPowerTarget);
}

// The cursor's walk gives the very point of a walk from the start, at and between the steps' ends, going on and
// going back, and past the end.
TEST(WorkoutCursor, GivesWorkoutPointAtsPointToTheLastBit) {
  Workout workout;
  workout.steps = {{StepKind::Ramp, TargetUnit::FtpFraction, 0.1, 0.3, 0.9, 0, 0},
                   {StepKind::Steady, TargetUnit::Watts, 0.2, 180, 180, 0, 0},
                   {StepKind::FreeRide, TargetUnit::Watts, 0.7, 0, 0, 0, 0},
                   {StepKind::Ramp, TargetUnit::Watts, 1e-3, 100, 400, 0, 0},
                   {StepKind::Steady, TargetUnit::FtpFraction, 33.3, 1.05, 1.05, 0, 0}};
  std::vector<double> moments;
  for (double t = -0.5; t < 36; t += 0.01) moments.push_back(t);
  // The steps' ends as their sums fall, and a moment back.
  double end = 0;
  for (const WorkoutStep& step : workout.steps) {
    end += step.durationSeconds;
    moments.push_back(end);
    moments.push_back(std::nextafter(end, 0.0));
  }
  moments.push_back(0.15);
  moments.push_back(1e9);
  WorkoutCursor cursor;
  for (const double t : moments) {
    SCOPED_TRACE(t);
    const WorkoutPoint expected = workoutPointAt(workout, t, 237);
    const WorkoutPoint point = workoutPointFrom(workout, t, 237, cursor);
    EXPECT_EQ(point.step, expected.step);
    EXPECT_EQ(point.hasTarget, expected.hasTarget);
    EXPECT_EQ(point.secondsIntoStep, expected.secondsIntoStep);
    EXPECT_EQ(point.secondsLeftInStep, expected.secondsLeftInStep);
    EXPECT_EQ(point.targetWatts, expected.targetWatts);
  }
}

// A trainer that holds 100 W whatever it is asked: after 30 s far from its 200 W target the rider is told so.
TEST(WorkoutRace, ATrainerThatIgnoresItsTargetGetsANoteAfter30s) {
  Workout workout;
  workout.steps.push_back({StepKind::Steady, TargetUnit::Watts, 40, 200, 200, 0, 0});
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  std::atomic<std::int16_t> power{100};
  std::atomic<std::int16_t> cadence{90};
  std::atomic<std::int16_t> target{kNoPowerTarget};
  sim->powerFeeds[1] = &power;
  sim->cadenceFeeds[1] = &cadence;
  sim->targetFeeds[1] = &target;
  sim->workout.workout = &workout;
  prepareRace(*sim, console, flatRoute(6000, 25));
  double notedAt = -1;
  std::string note;
  console.onPollKey = [&](MemoryConsole& c) {
    for (const PrintRecord& p : c.prints()) {
      if (notedAt < 0 && p.text.rfind("trenazer", 0) == 0) {
        notedAt = sim->race.elapsed;
        note = p.text.substr(0, p.text.find_last_not_of(' ') + 1);
      }
    }
    c.clearPrints();
  };
  runRace(*sim, console);
  EXPECT_EQ(note, "trenazer nie trzyma mocy");
  EXPECT_NEAR(notedAt, 30, 3 * kStep);
  EXPECT_NEAR(sim->workout.riders[1].ignoredNotedAt, 30, 3 * kStep);
}

}  // namespace
}  // namespace korbalin
