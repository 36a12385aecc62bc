#include "control/net_race.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "control/race_turn.h"
#include "display/finish.h"
#include "net/admission.h"
#include "net/lockstep.h"
#include "net/route_text.h"
#include "net/state_hash.h"
#include "riding/pass.h"
#include "riding/rules.h"

namespace korbalin {
namespace {

// Where the wait for a late machine is said, over the upper panel.
constexpr int kWaitColumn = 1;
constexpr int kWaitRow = 3;
constexpr int kWaitPauseMilliseconds = 2;
constexpr int kJoinPauseMilliseconds = 20;

// A rider's turn in a pass as in the race on one machine, with the power of
// the tick instead of the one just polled; the inputs are polled all the
// same, since strokes are timed on the clock.
struct NetTurn : RaceTurn {
  const std::array<std::int16_t, kRiderSlots>& powers;

  std::int16_t power(int r) {
    RaceTurn::power(r);
    return powers[static_cast<std::size_t>(r)];
  }
};

void showWaitLine(Console& console, int slot) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, kWaitForRiderText, slot);
  console.setColour(kProfileColour);
  console.moveToCell(kWaitColumn, kWaitRow);
  console.print(std::string_view(text, static_cast<std::size_t>(std::max(length, 0))), false);
}

void clearWaitLine(Console& console) {
  console.moveToCell(kWaitColumn, kWaitRow);
  console.print("                    ", false);
}

// The countdown, the race and what follows it, the same on every machine.
int raceAndResults(Simulation& sim, Console& console, const ProgramOptions& options, NetSession& session, NetRace& net,
                   double pace) {
  const double start = countDownToStart(sim, console);
  printStartClock(start, console);
  startPacer(sim.pacer, pace, sim.race.timeStep, start);

  const NetRaceEnd end = runNetRace(sim, console, net);
  levelTrainers(sim);
  session.reportDrops();
  switch (end) {
    case NetRaceEnd::Lost:
      writeReport(options, "the host is gone: the race ends here");
      console.showError(kDisconnectedText);
      return 1;
    case NetRaceEnd::Mismatch:
      writeReport(options, "the machines' races differ: the race ends");
      console.showError(kMismatchText);
      return 1;
    case NetRaceEnd::Left:
      return 0;
    case NetRaceEnd::Finished:
    case NetRaceEnd::Ended:
      break;
  }
  if (const int error = writeResults(sim, options.results); error != 0) {
    writeReport(options, std::string("the race results could not be written: ") + std::strerror(error));
    return 1;
  }
  showRaceEnd(sim, console);
  console.waitKey();
  return 0;
}

int runHost(Simulation& sim, Console& console, const ProgramOptions& options, NetSession& session) {
  RouteLoadReport loaded;
  if (!openRun(sim, console, options, loaded)) return 1;
  console.print("Dlugosc: ", false);
  console.printNumber(sim.route.endDistance, true);

  const std::array<bool, kRiderSlots> joiners = session.joinerSlots();
  NetRace net;
  net.host = true;
  for (int r = 1; r <= kRiderCount; ++r) net.local[static_cast<std::size_t>(r)] = !joiners[static_cast<std::size_t>(r)];
  sim.remoteSlots = joiners;
  // Rider 3 counts to the finish when a human rides it, here or on a joiner;
  // the joiners take the host's word for it.
  net.riderThreeFinishes = riderThreeWaitedFor(sourceOf(raceLineup(sim), 3).kind);
  StartRace start;
  start.riderMass = sim.riders[1].mass;
  start.timeStep = sim.race.timeStep;
  start.pace = options.pace > 0 ? options.pace : 1;
  start.passesPerTick = static_cast<std::uint16_t>(passesPerTick(sim.race.timeStep));
  start.riderThreeFinishes = net.riderThreeFinishes ? 1 : 0;
  const StartRace sent = session.beginRace(routeText(sim.route), start, startPowers());
  net.shared = &session.shared();
  net.passesPerTick = sent.passesPerTick;
  net.inputDelay = sent.inputDelay;
  net.ticksPerHash = ticksPerStateHash(sent.passesPerTick * sent.timeStep);
  return raceAndResults(sim, console, options, session, net, sent.pace);
}

int runJoiner(Simulation& sim, Console& console, const ProgramOptions& options, NetSession& session) {
  resetRace(sim);
  console.clear();
  console.setColour(kProfileColour);
  console.print(kWaitForHostText, true);
  setUpRun(sim, console);
  const double until = console.clockDays() + kJoinSeconds / kSecondsPerDay;
  for (;;) {
    const JoinState state = session.joinState();
    if (state == JoinState::Started) break;
    if (state == JoinState::Refused) {
      writeReport(options, std::string("the host refused this machine: ") + refusalText(session.refusal()));
      console.showError(std::string("ODMOWA: ") + refusalText(session.refusal()));
      return 1;
    }
    if (state == JoinState::Lost || (state == JoinState::Connecting && console.clockDays() > until)) {
      writeReport(options, state == JoinState::Lost ? "the host is gone" : "no answer from the host");
      console.showError(kDisconnectedText);
      return 1;
    }
    if (escPressed(console)) return 0;
    console.pause(kJoinPauseMilliseconds);
  }
  std::string text;
  StartRace start;
  session.takeStart(text, start);
  RouteLoadReport parsed;
  if (!parseRoute(sim.route, text, "the host's route", parsed)) {
    writeReport(options, parsed.error);
    console.showError(parsed.error);
    return 1;
  }
  sim.riders[1].mass = start.riderMass;
  sim.race.timeStep = start.timeStep;
  // The joiner's own rider pedals with its device, else rider 3 with the
  // mouse, riders 1 and 2 with joystick 1; every other slot is a peer's.
  const int own = session.ownSlot();
  sim.settings.riderCount = 0;
  sim.ownSlot = own;
  for (int r = 1; r <= kRiderCount; ++r) sim.remoteSlots[static_cast<std::size_t>(r)] = r != own;
  deriveRiders(sim);
  console.print("Dlugosc: ", false);
  console.printNumber(sim.route.endDistance, true);

  NetRace net;
  net.shared = &session.shared();
  net.local[static_cast<std::size_t>(own)] = true;
  net.passesPerTick = start.passesPerTick;
  net.inputDelay = start.inputDelay;
  net.ticksPerHash = ticksPerStateHash(start.passesPerTick * start.timeStep);
  net.riderThreeFinishes = start.riderThreeFinishes != 0;
  return raceAndResults(sim, console, options, session, net, start.pace);
}

}  // namespace

NetRaceEnd runNetRace(Simulation& sim, Console& console, const NetRace& net) {
  RiderTable& riders = sim.riders;
  NetShared& shared = *net.shared;
  InputBoard& board = shared.board;
  const double endDistance = sim.route.endDistance;
  if (!sim.view.startDrawn) drawStartPanels(sim.view, riders, sim.route, console);
  std::array<std::int16_t, kRiderSlots> powers{};
  NetTurn turn{{sim, console}, powers};
  const auto delay = static_cast<std::uint32_t>(net.inputDelay);
  // The host's Esc ends the race at the first tick that no machine can have
  // run: the one its next sample would be for. Until then the race goes on,
  // so that every machine stops after the same tick, and no sample goes out
  // for that tick or later.
  const auto hostEnds = [&](std::uint32_t sampledThrough) { endRaceAt(shared, sampledThrough + 1); };
  for (std::uint32_t tick = 0;; ++tick) {
    for (int r = 1; r <= kRiderCount; ++r) {
      const auto slot = static_cast<std::size_t>(r);
      if (net.local[slot] && tick + delay < shared.endAtTick.load(std::memory_order_acquire)) {
        storeInput(board, r, tick + delay, sim.sources[slot].power);
      }
    }
    bool waitShown = false;
    const double waitStart = console.clockDays();
    for (;;) {
      if (shared.mismatch.load(std::memory_order_acquire)) return NetRaceEnd::Mismatch;
      if (tick >= shared.endAtTick.load(std::memory_order_acquire)) return NetRaceEnd::Ended;
      if (shared.lost.load(std::memory_order_acquire)) return NetRaceEnd::Lost;
      const int missing = missingSlot(board, tick);
      if (missing == 0) break;
      if (!waitShown && (console.clockDays() - waitStart) * kSecondsPerDay > kShowWaitSeconds) {
        showWaitLine(console, missing);
        waitShown = true;
      }
      if (escPressed(console)) {
        if (!net.host) {
          shared.leaveFrom.store(tick + delay + 1, std::memory_order_release);
          return NetRaceEnd::Left;
        }
        hostEnds(tick + delay);
      }
      console.pause(kWaitPauseMilliseconds);
    }
    if (waitShown) clearWaitLine(console);
    for (int r = 1; r <= kRiderCount; ++r) inputFor(board, r, tick, powers[static_cast<std::size_t>(r)]);
    bool esc = false;
    for (int pass = 0; pass < net.passesPerTick; ++pass) {
      stepPass(riders, sim.race, sim.route, turn);
      esc = esc || escPressed(console);
      // A rider that stands after its machine left is no longer waited for.
      RiderFlags out{};
      for (std::size_t r = 1; r <= kRiderCount; ++r) {
        out[r] = tick >= board.standsFrom[r].load(std::memory_order_acquire);
      }
      if (raceOver(riders, endDistance, net.riderThreeFinishes, out)) return NetRaceEnd::Finished;
      const double dueDays = sim.pacer.pace > 0 ? pacePass(sim.pacer, sim.race.elapsed, console.clockDays()) : 0;
      // Esc during the wait ends the race after this tick, as any Esc does.
      if (!waitForPace(dueDays, console)) esc = true;
    }
    board.nextTick.store(tick + 1, std::memory_order_release);
    if ((tick + 1) % static_cast<std::uint32_t>(net.ticksPerHash) == 0) {
      publishHash(shared, tick, riderStateHash(riders, sim.race));
    }
    if (esc) {
      // A joiner's Esc leaves the race, its rider standing from its next
      // unsent tick.
      if (!net.host) {
        shared.leaveFrom.store(tick + delay + 1, std::memory_order_release);
        return NetRaceEnd::Left;
      }
      hostEnds(tick + delay);
    }
  }
}

int runNetProgram(Simulation& sim, Console& console, const ProgramOptions& options, NetSession& session) {
  try {
    return session.isHost() ? runHost(sim, console, options, session) : runJoiner(sim, console, options, session);
  } catch (const ConsoleClosed&) {
    return 0;
  }
}

}  // namespace korbalin
