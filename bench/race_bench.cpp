// Benchmarks of the race loop's work: the rider step, pedal polling (also of riders on devices), one whole pass and a
// full panel redraw.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "console/memory_console.h"
#include "console/sdl_window_console.h"
#include "control/ghost_start.h"
#include "control/run.h"
#include "pedals/pedals.h"
#include "tests/console/xvfb_display.h"

namespace korbalin {
namespace {

// The canvas draws the cells that prints changed when it is looked at: a
// window does 60 times a second, every 10,000 passes or more at the paces
// benchmarked here. Looking far more often counts that drawing in full.
constexpr long kPassesPerLook = 1000;

// A rolling route of about 20 km, points every 20 m.
void fillBenchRoute(RouteTable& route) {
  std::string csv;
  char line[64];
  for (int i = 0; i <= 1000; ++i) {
    const double d = i * 20.0;
    std::snprintf(line, sizeof line, "%.1f,%.2f\n", d, 200 + 40 * std::sin(d / 400) + 15 * std::sin(d / 97));
    csv += line;
  }
  RouteLoadReport report;
  parseRoute(route, csv, "bench", report);
}

// A simulation as the run cycle leaves it before the race, on the bench route.
// ghostTrace, when given, is rider 3's ride, loaded before the start.
std::unique_ptr<Simulation> prepared(Console& console, std::uint8_t riderCount, const PowerFeeds& feeds = kNoPowerFeeds,
                                     const GhostTrace* ghostTrace = nullptr) {
  auto sim = std::make_unique<Simulation>();
  sim->powerFeeds = feeds;
  resetRace(*sim);
  setUpRun(*sim, console);
  sim->settings.riderCount = riderCount;
  deriveRiders(*sim);
  fillBenchRoute(sim->route);
  if (ghostTrace != nullptr) {
    sim->ghosts[3].trace = *ghostTrace;
    sim->ghosts[3].riding = true;
  }
  startRace(*sim, console);
  if (ghostTrace != nullptr) seatGhosts(*sim);
  // Every race records its trace, as a game that keeps its races does.
  static TraceRecorder* trace = [] {
    auto* recorder = new TraceRecorder;
    reserveTrace(*recorder);
    return recorder;
  }();
  sim->trace = trace;
  startTrace(*trace, sim->riders, sim->race);
  return sim;
}

// Steps a rider of 80 kg at power (W) and speed velX (m/s) on a slope of the given direction, step after step.
void riderSteps(benchmark::State& state, double power, double velX, double dirCos, double dirSin) {
  RaceState race;
  race.rollForce = kRollingFactor * kDefaultMass;
  Rider rider;
  rider.mass = 80;
  rider.power = power;
  rider.velX = velX;
  rider.dirCos = dirCos;
  rider.dirSin = dirSin;
  for (auto _ : state) {
    stepRider(rider, race, true);
    benchmark::DoNotOptimize(rider);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RiderStep(benchmark::State& state) {
  riderSteps(state, 250, 8, 0.995, 0.0998);
}
BENCHMARK(BM_RiderStep);

// A rider whose power just holds a climb, creeping up it below 0.1 m/s: each
// step solves for its new speed.
void BM_RiderStepCreeping(benchmark::State& state) {
  riderSteps(state, 3, 0.05, 0.99875, 0.04994);
}
BENCHMARK(BM_RiderStepCreeping);

void BM_PollPedals(benchmark::State& state) {
  MemoryConsole console;
  auto sim = prepared(console, 3);
  long i = 0;
  for (auto _ : state) {
    // Every call sees the inputs move, so strokes and falls both happen.
    ++i;
    console.setJoystick(0, (i & 64) ? 65535 : 0);
    console.setJoystick(1, (i & 32) ? 65535 : 0);
    console.setMouseX((i & 128) ? 900 : 100);
    console.setClockDays(0.5 + i * 1e-9);
    pollPedals(sim->sources, sim->view.windowWidth, console);
  }
  benchmark::DoNotOptimize(sim->riders[1].power);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollPedals);

// Three riders on Bluetooth devices: each poll reads their latest watts,
// which another thread keeps changing meanwhile, as the sensor thread does.
void BM_PollPedalsSensors(benchmark::State& state) {
  MemoryConsole console;
  std::atomic<std::int16_t> watts[kRiderSlots] = {0, 250, 300, 200};
  PowerFeeds feeds{};
  for (std::size_t r = 1; r <= kRiderCount; ++r) feeds[r] = &watts[r];
  auto sim = prepared(console, 0, feeds);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::int16_t w = 0; !done.load(std::memory_order_relaxed); w = static_cast<std::int16_t>((w + 1) % 400)) {
      for (std::size_t r = 1; r <= kRiderCount; ++r) watts[r].store(w, std::memory_order_relaxed);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  for (auto _ : state) {
    pollPedals(sim->sources, sim->view.windowWidth, console);
    benchmark::DoNotOptimize(sim->sources);
  }
  done = true;
  writer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollPedalsSensors)->Name("BM_PollPedals/three_sensors");

// The bench race with riders 1 and 2 on joysticks and rider 3 a ghost: a
// ride of 10.2 m/s sampled every second along the whole route.
std::unique_ptr<Simulation> preparedWithGhost(Console& console) {
  GhostTrace ghost;
  ghost.mass = 75;
  for (int i = 0; i <= 2000; ++i) {
    ghost.samples.push_back({i * 1.0, i * 10.2, 10.2, i * 10.25, i * 1.0, i * 250.0, 250});
  }
  return prepared(console, 2, kNoPowerFeeds, &ghost);
}

// The bench race of three riders on joysticks and the mouse.
std::unique_ptr<Simulation> preparedThree(Console& console) {
  return prepared(console, 3);
}

// Runs the race of sim with a console that ends it after every pass, so that
// each iteration is one pass; a race that has finished is set up again by
// prepare(console).
template <typename Prepare>
void runPasses(benchmark::State& state, std::unique_ptr<Simulation>& sim, Console& console, const Prepare& prepare) {
  for (auto _ : state) {
    runRace(*sim, console);
    if (sim->riders[1].posX >= sim->route.endDistance && sim->riders[2].posX >= sim->route.endDistance) {
      state.PauseTiming();
      sim = prepare(console);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// What a pass of racePasses does besides moving the riders' inputs: nothing.
struct NoPollHook {
  void operator()(long /*polls*/) const {}
};

// One pass of the race loop: the race is ended by Esc after every pass and
// entered again, so each iteration is one pass on the real canvas. The
// canvas is looked at every kPassesPerLook passes, as a window would. The
// race is the one prepare(console) sets up; hook(polls) runs at every poll,
// before the Esc that ends the pass.
template <typename Prepare, typename Hook = NoPollHook>
void racePasses(benchmark::State& state, int width, int height, const Prepare& prepare, Hook hook = {}) {
  MemoryConsole console(width, height);
  console.recordPrints = false;
  auto sim = prepare(console);
  long polls = 0;
  console.onPollKey = [&polls, &hook](MemoryConsole& c) {
    ++polls;
    if (polls % kPassesPerLook == 0) benchmark::DoNotOptimize(c.canvas().pixels.data());
    c.advanceClockSeconds(0.01);
    c.setJoystick(0, (polls / 25) % 2 ? 65535 : 0);
    c.setJoystick(1, (polls / 30) % 2 ? 65535 : 0);
    c.setMouseX((polls / 20) % 2 ? 100 : 900);
    hook(polls);
    c.pushKey(kKeyEsc);
  };
  runPasses(state, sim, console, prepare);
}

void BM_RacePass(benchmark::State& state) {
  racePasses(state, 1024, 768, preparedThree);
}
BENCHMARK(BM_RacePass);
// A fixed count of passes, 6,000 s of race on the bench route, in which the
// riders spread out and some leave the part of the route a panel shows: the
// same work at every run, for counting instructions (callgrind).
BENCHMARK(BM_RacePass)->Name("BM_RacePass/whole_race")->Iterations(600000);

// The same passes with a stored ride replayed in rider 3's place.
void BM_RacePassGhost(benchmark::State& state) {
  racePasses(state, 1024, 768, preparedWithGhost);
}
BENCHMARK(BM_RacePassGhost)->Name("BM_RacePass/ghost_in_slot_3");

// The same with every rider's heart rate and cadence beside its status line,
// each changing every 100 passes (a strap sends about once a second).
void BM_RacePassReadings(benchmark::State& state) {
  std::atomic<std::int16_t> heartRates[kRiderSlots] = {0, 140, 150, 160};
  std::atomic<std::int16_t> cadences[kRiderSlots] = {0, 85, 90, 95};
  ReadingFeeds heartRateFeeds{};
  ReadingFeeds cadenceFeeds{};
  for (std::size_t r = 1; r <= kRiderCount; ++r) {
    heartRateFeeds[r] = &heartRates[r];
    cadenceFeeds[r] = &cadences[r];
  }
  const auto prepareWithReadings = [&](Console& console) {
    auto sim = prepared(console, 3);
    sim->heartRateFeeds = heartRateFeeds;
    sim->cadenceFeeds = cadenceFeeds;
    return sim;
  };
  racePasses(state, 1024, 768, prepareWithReadings, [&](long polls) {
    if (polls % 100 == 0) {
      for (std::size_t r = 1; r <= kRiderCount; ++r) {
        heartRates[r].store(static_cast<std::int16_t>(140 + (polls / 100) % 40), std::memory_order_relaxed);
        cadences[r].store(static_cast<std::int16_t>(80 + (polls / 100) % 20), std::memory_order_relaxed);
      }
    }
  });
}
BENCHMARK(BM_RacePassReadings)->Name("BM_RacePass/readings");

// The same with every rider riding a long workout (2000 steps of 40 s, ramps and steady ones, a text every 10
// steps), rider 3 on a trainer with its cadence: each rider's point of the workout, its 3 s power, its compliance,
// the trainer's target and the workout lines at every pass.
void BM_RacePassWorkout(benchmark::State& state) {
  Workout workout;
  workout.name = "Dlugi";
  for (int i = 0; i < 2000; ++i) {
    const double low = 0.5 + 0.05 * (i % 10);
    workout.steps.push_back(
        {i % 2 ? StepKind::Steady : StepKind::Ramp, TargetUnit::FtpFraction, 40, low, low + 0.2, 0, 0});
    if (i % 10 == 0) workout.texts.push_back({i * 40.0 + 5, 10, "Kadencja 95!"});
  }
  std::atomic<std::int16_t> power{220};
  std::atomic<std::int16_t> cadence{88};
  std::atomic<std::int16_t> target{kNoPowerTarget};
  const auto prepareWithWorkout = [&](Console& console) {
    PowerFeeds feeds{};
    feeds[3] = &power;
    auto sim = prepared(console, 2, feeds);
    sim->cadenceFeeds[3] = &cadence;
    sim->targetFeeds[3] = &target;
    sim->workout.workout = &workout;
    startWorkoutRide(sim->workout);
    resetWorkoutLines(sim->workoutLines);
    return sim;
  };
  racePasses(state, 1024, 768, prepareWithWorkout);
}
BENCHMARK(BM_RacePassWorkout)->Name("BM_RacePass/workout");

// The same passes in a 4K window: the window's size must cost the race little.
void BM_RacePass4K(benchmark::State& state) {
  racePasses(state, 3840, 2160, preparedThree);
}
BENCHMARK(BM_RacePass4K);

// The window console that ends the race with Esc after every pass, as the
// script of racePasses does, while the real window is refreshed as in a race.
class OnePassSdlConsole : public SdlConsole {
 public:
  std::uint16_t pollKey() override {
    SdlConsole::pollKey();
    return kKeyEsc;
  }
};

// One pass of the race loop in a real SDL window of the given size on an X
// server of its own, window refreshes included (args: width, height).
void BM_SdlRacePass(benchmark::State& state) {
  static test::XvfbDisplay display("3840x2160x24");
  if (!display.ok()) {
    state.SkipWithError("Xvfb is not installed or did not start");
    return;
  }
  OnePassSdlConsole console;
  if (!console.failure().empty()) {
    state.SkipWithError(console.failure().c_str());
    return;
  }
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  SDL_SetWindowSize(console.window(), width, height);
  for (int wait = 0; wait < 2000 && (console.width() != width || console.height() != height); ++wait) SDL_Delay(1);
  if (console.width() != width || console.height() != height) {
    state.SkipWithError("the window did not take the size");
    return;
  }
  auto sim = preparedThree(console);
  const PresentPacing before = console.pacing();
  const Uint64 started = SDL_GetPerformanceCounter();
  runPasses(state, sim, console, preparedThree);
  const double ticks = static_cast<double>(SDL_GetPerformanceCounter() - started);
  // How often the window was refreshed and what share of the time that took.
  const double seconds = ticks / static_cast<double>(SDL_GetPerformanceFrequency());
  state.counters["presents_per_s"] = static_cast<double>(console.pacing().count - before.count) / seconds;
  state.counters["present_share"] = static_cast<double>(console.pacing().totalCost - before.totalCost) / ticks;
}
BENCHMARK(BM_SdlRacePass)->Args({1024, 768})->Args({3840, 2160})->MinTime(3);

void BM_RedrawPanels(benchmark::State& state) {
  MemoryConsole console;
  console.recordPrints = false;
  auto sim = prepared(console, 0);
  sim->riders[1].posX = 3000;
  sim->riders[2].posX = 2900;
  sim->view.panelFirstPoint = {0, 150, 145};
  for (auto _ : state) {
    // One redraw clears the window and draws both panels.
    redrawPanels(1, sim->view, sim->riders, sim->route, console);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RedrawPanels)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korbalin
