// Benchmark of a paced race in the real window under a private Xvfb: the process's CPU share and the pace's drift.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "console/sdl_console.h"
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

// A race of about 30 s at pace 1 with the step 1/10^s of SZYBKOSC s = range(0),
// in the window as the game shows it.
void BM_PacedRaceInWindow(benchmark::State& state) {
  testing::XvfbDisplay display;
  if (!display.ok()) {
    state.SkipWithError("Xvfb is not installed or did not start");
    return;
  }
  std::string error;
  auto console = openSdlConsole(error);
  if (!console) {
    state.SkipWithError(error.c_str());
    return;
  }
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
BENCHMARK(BM_PacedRaceInWindow)->Arg(2)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace korbalin
