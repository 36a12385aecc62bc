// Benchmarks of the real window under a private Xvfb while it mostly waits: a paced race, the countdown and a wait
// for a key, each as the process's CPU share.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "console/sdl_console.h"
#include "console/sdl_window_console.h"
#include "control/run.h"
#include "tests/console/xvfb_display.h"

namespace korbalin {
namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A flat route that riders 1 and 2 finish in about 30 s at 300 and 250 W.
void fillRoute(RouteTable& route) {
  std::string csv;
  for (int d = 0; d <= 290; d += 10) csv += std::to_string(d) + ",100\n";
  RouteLoadReport report;
  parseRoute(route, csv, "bench", report);
}

// The window console at the given size on an X server of its own; null (the
// benchmark skipped) when either cannot be had.
std::unique_ptr<SdlConsole> openWindow(benchmark::State& state, test::XvfbDisplay& display, int width, int height) {
  if (!display.ok()) {
    state.SkipWithError("Xvfb is not installed or did not start");
    return nullptr;
  }
  std::string error;
  std::unique_ptr<Console> opened = openSdlConsole(error);
  if (!opened) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  std::unique_ptr<SdlConsole> console(static_cast<SdlConsole*>(opened.release()));
  SDL_SetWindowSize(console->window(), width, height);
  for (int wait = 0; wait < 2000 && (console->width() != width || console->height() != height); ++wait) SDL_Delay(1);
  if (console->width() != width || console->height() != height) {
    state.SkipWithError("the window did not take the size");
    return nullptr;
  }
  return console;
}

// A race of about 30 s at pace 1 with the step 1/10^s of SZYBKOSC s = range(0),
// in a window of range(1) x range(2) as the game shows it.
void BM_PacedRaceInWindow(benchmark::State& state) {
  test::XvfbDisplay display("1920x1080x24");
  auto console = openWindow(state, display, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  if (!console) return;
  auto sim = std::make_unique<Simulation>();
  for (auto _ : state) {
    resetRace(*sim);
    setUpRun(*sim, *console);
    deriveRiders(*sim);
    sim->race.timeStep = 1 / std::pow(10.0, static_cast<double>(state.range(0)));
    fillRoute(sim->route);
    const double start = startRace(*sim, *console);
    startPacer(sim->pacer, 1, sim->race.timeStep, start);
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    runRace(*sim, *console);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    state.counters["cpu_share_%"] = 100 * (cpuSeconds() - cpuBefore) / wall;
    state.counters["max_drift_ms"] = 1000 * std::max(sim->pacer.maxLeadSeconds, sim->pacer.maxLagSeconds);
    state.counters["simulated_s"] = sim->race.elapsed;
  }
}
BENCHMARK(BM_PacedRaceInWindow)
    ->ArgNames({"szybkosc", "w", "h"})
    ->Args({2, 1024, 768})
    ->Args({4, 1024, 768})
    ->Args({2, 1920, 1080})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The countdown before a race (three digits growing through 200 sizes, about
// 3 s) in a 1024x768 window, as the first race of a program shows it.
void BM_Countdown(benchmark::State& state) {
  test::XvfbDisplay display("1920x1080x24");
  auto console = openWindow(state, display, 1024, 768);
  if (!console) return;
  for (auto _ : state) {
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    playCountdown(*console);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    state.counters["cpu_share_%"] = 100 * (cpuSeconds() - cpuBefore) / wall;
  }
}
BENCHMARK(BM_Countdown)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Three seconds of waiting for a key, as at a prompt or at the finish box,
// after the finish box has been drawn; another thread presses the key.
void BM_WaitForKeyInWindow(benchmark::State& state) {
  test::XvfbDisplay display("1920x1080x24");
  auto console = openWindow(state, display, 1024, 768);
  if (!console) return;
  for (auto _ : state) {
    printTitleScreen(*console);
    std::atomic<bool> done{false};
    std::thread presser([&done] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      SDL_Event event{};
      event.type = SDL_KEYDOWN;
      event.key.keysym.scancode = SDL_SCANCODE_RETURN;
      while (!done.load()) {
        SDL_PushEvent(&event);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(console->waitKey());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    done = true;
    presser.join();
    state.counters["cpu_share_%"] = 100 * (cpuSeconds() - cpuBefore) / wall;
  }
}
BENCHMARK(BM_WaitForKeyInWindow)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace korbalin
