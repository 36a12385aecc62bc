// Test helpers: temporary route files and a simulation set up as a run leaves it before the race.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "console/memory_console.h"
#include "control/run.h"
#include "tests/balance_speed.h"
#include "tests/route_points.h"
#include "tests/temp_dir.h"

namespace korbalin::test {

// A simulation as a run with Enter at every prompt (or the given rider count
// and mass) leaves it before the race, on the given route, for a console of
// the given size: loaded before the countdown (where the ghosts are loaded),
// prepared once the race has started.
inline void loadRace(Simulation& sim, Console& console, const std::vector<RoutePoint>& points,
                     std::uint8_t riderCount = 0, double mass = kDefaultMass) {
  resetRace(sim);
  setUpRun(sim, console);
  sim.settings.riderCount = riderCount;
  sim.riders[1].mass = mass;
  deriveRiders(sim);
  fillRoute(sim.route, points);
}
inline void prepareRace(Simulation& sim, Console& console, const std::vector<RoutePoint>& points,
                        std::uint8_t riderCount = 0, double mass = kDefaultMass) {
  loadRace(sim, console, points, riderCount, mass);
  startRace(sim, console);
}

// What a console does at each key poll of a scripted race: counts the poll in
// polls, moves the clock on by clockStep seconds, holds stick 1 down for p1
// polls and up for p1, stick 2 likewise for p2, and swings the mouse from side
// to side every pMouse polls.
inline std::function<void(MemoryConsole&)> strokes(double clockStep, long p1, long p2, long pMouse, long& polls) {
  return [clockStep, p1, p2, pMouse, &polls](MemoryConsole& console) {
    ++polls;
    console.advanceClockSeconds(clockStep);
    console.setJoystick(0, (polls / p1) % 2 ? 65535 : 0);
    console.setJoystick(1, (polls / p2) % 2 ? 65535 : 0);
    console.setMouseX((polls / pMouse) % 2 ? 100 : 900);
  };
}

// A route by name, "hilly" or "flat", raced at a time step.
struct StepCase {
  const char* route;
  double timeStep;
};

inline void PrintTo(const StepCase& c, std::ostream* out) {
  *out << c.route << " at " << c.timeStep << " s";
}

// Steps of 0.1, 0.01 and 0.001 s on the hilly and on the flat route.
inline auto stepCases() {
  return ::testing::Values(StepCase{"hilly", 0.1}, StepCase{"hilly", 0.01}, StepCase{"hilly", 0.001},
                           StepCase{"flat", 0.1}, StepCase{"flat", 0.01}, StepCase{"flat", 0.001});
}

// "hilly_step2" for the hilly route at 0.01 s.
inline std::string stepCaseName(const ::testing::TestParamInfo<StepCase>& param) {
  return std::string(param.param.route) + "_step" + std::to_string(std::lround(-std::log10(param.param.timeStep)));
}

// Whether the pixel shows the colour, fully or blended with the background
// at the edges of anti-aliased text.
inline bool showsColour(std::uint32_t pixel, int colour) {
  const std::uint32_t fg = CanvasConsole::paletteColour(colour);
  const std::uint32_t bg = CanvasConsole::backgroundColour();
  double share = -1;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int p = static_cast<int>((pixel >> shift) & 0xFF);
    const int f = static_cast<int>((fg >> shift) & 0xFF);
    const int b = static_cast<int>((bg >> shift) & 0xFF);
    if (std::abs(f - b) < 24) {
      if (std::abs(p - b) > 12 && std::abs(p - f) > 12) return false;
      continue;
    }
    const double t = static_cast<double>(p - b) / (f - b);
    if (share < 0) share = t;
    if (std::fabs(t - share) > 0.12) return false;
  }
  return share > 0.35;
}

// Whether any pixel of the rectangle [x0, x1] x [y0, y1] shows the colour.
inline bool hasColour(const CanvasConsole& console, int x0, int y0, int x1, int y1, int colour) {
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (showsColour(console.pixel(x, y), colour)) return true;
    }
  }
  return false;
}

}  // namespace korbalin::test
