// Benchmark of the start-up: the window opened, the font found and the title screen on it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "console/sdl_console.h"
#include "control/run.h"

namespace korbalin {
namespace {

void BM_StartToTitleScreen(benchmark::State& state) {
  // Without a display the window opens on SDL's offscreen driver.
  if (std::getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "dummy", 0);
  for (auto _ : state) {
    std::string error;
    auto console = openSdlConsole(error);
    if (!console) {
      state.SkipWithError(error.c_str());
      break;
    }
    printTitleScreen(*console);
    // The first poll shows the title screen in the window.
    benchmark::DoNotOptimize(console->pollKey());
  }
}
BENCHMARK(BM_StartToTitleScreen)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace korbalin
