// The race's turn hooks: what a pass hands to the display, the devices and the pedals in each rider's turn.
#pragma once

#include "control/run.h"
#include "display/display.h"
#include "display/facts.h"
#include "display/readings.h"
#include "ghost/replay.h"
#include "pedals/pedals.h"
#include "riding/feeds.h"
#include "riding/kinds.h"
#include "riding/rules.h"

namespace korbalin {

// A rider's turn in the race on one machine; a race over the network takes
// the same turn with the power of its tick.
struct RaceTurn {
  Simulation& sim;
  Console& console;

  void pointPassed(int r) {
    notePointPassed(sim.gaps, r, sim.riders[static_cast<std::size_t>(r)], sim.race.elapsed);
    // Rider 3 has a panel only when a person rides it.
    if (r <= sim.view.panels) scrollCheck(sim.view, sim.riders, sim.route, console);
  }
  void beforeStep(int r) {
    drawRiderGlyphs(r, sim.view, sim.riders, console);
    const auto slot = static_cast<std::size_t>(r);
    if (const GradeFeed grade = sim.gradeFeeds[slot]) {
      const Rider& rider = sim.riders[slot];
      grade->store(segmentGradePercent(rider.dirSin, rider.dirCos), std::memory_order_relaxed);
    }
  }
  // Every input is polled in every rider's turn: strokes are timed on the clock.
  std::int16_t power(int r) {
    pollPedals(sim.sources, sim.view.windowWidth, console);
    return sim.sources[static_cast<std::size_t>(r)].power;
  }
  void afterStep(int r) {
    printStatusLine(r, sim.riders, sim.race, sim.view, sim.keptStatusLines, console);
    const bool stickMissing = joystickMissing(sim.sources[static_cast<std::size_t>(r)], console);
    if (!stickMissing) sim.inputMissing[static_cast<std::size_t>(r)] = false;
    const FactsKey facts = raceFacts(r, sim.riders, sim.gaps, sim.route.endDistance, sim.race.elapsed, stickMissing);
    showFacts(r, facts, sim.view, sim.facts, console);
    showReadings(r, latestReading(sim.heartRateFeeds, r), latestReading(sim.cadenceFeeds, r), sim.view,
                 sim.readingLines, console);
    if (sim.workout.workout) rideWorkout(r);
  }
  // The rider's step in the workout while it is on the route (its figures, its trainer's target), and for a
  // rider pedalled here its workout lines.
  void rideWorkout(int r) {
    const auto slot = static_cast<std::size_t>(r);
    const Rider& rider = sim.riders[slot];
    if (rider.posX < sim.route.endDistance) {
      rideWorkoutStep(sim.workout, r, rider.power, sim.race.timeStep, sim.race.elapsed,
                      latestReading(sim.cadenceFeeds, r), sim.targetFeeds[slot]);
      if (sim.trace) {
        sim.trace->targets[slot] = sim.workout.riders[slot].target;
        sim.trace->trainerTargets[slot] = sim.workout.riders[slot].trainerTarget;
      }
    }
    if (!riderKindRow(sim.sources[slot].kind).pedalledHere) return;
    showWorkout(r, workoutKey(sim.workout, r), workoutNote(sim.workout, r, sim.race.elapsed), sim.view,
                sim.workoutLines, console);
  }
  bool replays(int r) const { return sim.ghosts[static_cast<std::size_t>(r)].riding; }
  bool replay(int r) {
    GhostSeat& ghost = sim.ghosts[static_cast<std::size_t>(r)];
    return rideGhost(sim.riders[static_cast<std::size_t>(r)], sim.race, r == 1, ghost.trace, sim.route, ghost.cursor);
  }
};

}  // namespace korbalin
