// Console drawing speed: the race's status lines must cost well under the time of one race pass.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "console/memory_console.h"

namespace {

constexpr int kStatusRows = 3;
// The canvas draws the cells that prints changed when it is looked at, as a
// window does 60 times a second; looking every thousand passes (far more
// often than a window at these rates) counts that drawing in full.
constexpr long kPassesPerLook = 1000;

// A status line whose figures change with every pass, as in a race.
int statusLine(char* out, std::size_t capacity, long pass) {
  double speed = 40.0 + static_cast<double>(pass % 997) * 0.01;
  return std::snprintf(
      out, capacity, "V: %6.2f km/h     S: %4ld m     T: %4ld s     Vs: %6.2f km/h     E: %6ldJ     P: %4ld W  ", speed,
      5980 + pass % 1000, 1234 + pass / 100 % 1000, speed - 1.6, 123456 + pass % 9000, 250 + pass % 50);
}

// Lines of consecutive passes, made beforehand so that only printing is timed.
struct StatusLines {
  static constexpr int kCount = 1024;
  char texts[kCount][128];
  int lengths[kCount];
  StatusLines() {
    for (int i = 0; i < kCount; ++i) lengths[i] = statusLine(texts[i], sizeof texts[i], i);
  }
  std::string_view operator[](long pass) const {
    int i = static_cast<int>(pass % kCount);
    return {texts[i], static_cast<std::size_t>(lengths[i])};
  }
};

// Prints one status line per iteration on rows 1 to rowCycle in turn.
void printStatusLines(benchmark::State& state, int rowCycle) {
  korbalin::MemoryConsole console;
  console.recordPrints = false;
  static const StatusLines lines;
  long pass = 0;
  for (auto _ : state) {
    console.moveToCell(1, 1 + static_cast<int>(pass % rowCycle));
    console.print(lines[pass++], false);
    if (pass % kPassesPerLook == 0) benchmark::DoNotOptimize(console.canvas().pixels.data());
  }
  benchmark::DoNotOptimize(console.canvas().pixels.data());
}

// The same row again and again: only the changed figures are redrawn.
void BM_PrintStatusLine(benchmark::State& state) {
  printStatusLines(state, 1);
}

// Whole lines redrawn: seventeen rows cycle through the sixteen remembered
// places, so no print finds its place remembered.
void BM_PrintStatusLineCold(benchmark::State& state) {
  printStatusLines(state, 17);
}

// One race pass's drawing: three status lines and six rider glyphs.
void BM_RacePassDrawing(benchmark::State& state) {
  korbalin::MemoryConsole console;
  console.recordPrints = false;
  static const StatusLines lines;
  long pass = 0;
  for (auto _ : state) {
    for (int row = 0; row < kStatusRows; ++row) {
      console.setColour(row + 1);
      console.moveToCell(1, 50 + row);
      console.print(lines[pass + row * 300], false);
    }
    for (int rider = 0; rider < 6; ++rider) {
      console.setColour(rider % 4);
      console.moveTo(100.0 + rider * 120, 200.0 + static_cast<double>(pass / 50 % 3));
      console.print(rider < 3 ? "o&o" : "   ", false);
    }
    ++pass;
    if (pass % kPassesPerLook == 0) benchmark::DoNotOptimize(console.canvas().pixels.data());
  }
  benchmark::DoNotOptimize(console.canvas().pixels.data());
}

}  // namespace

BENCHMARK(BM_PrintStatusLine);
BENCHMARK(BM_PrintStatusLineCold);
BENCHMARK(BM_RacePassDrawing);
