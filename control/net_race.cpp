#include "control/net_race.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "control/net_lobby.h"
#include "control/race_turn.h"
#include "display/finish.h"
#include "display/net_screens.h"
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

// A rider's turn in a pass as in the race on one machine, with the power of
// the tick instead of the one just polled; the inputs are polled all the
// same, since strokes are timed on the clock. A rider whose machine left
// the race says so beside its status line, in place of its facts, and again
// after each redraw wiped it.
struct NetTurn : RaceTurn {
  const std::array<std::int16_t, kRiderSlots>& powers;
  RiderLeftNotices& left;

  std::int16_t power(int r) {
    RaceTurn::power(r);
    return powers[static_cast<std::size_t>(r)];
  }
  void afterStep(int r) {
    const auto slot = static_cast<std::size_t>(r);
    if (!left.gone[slot]) {
      RaceTurn::afterStep(r);
      return;
    }
    printStatusLine(r, sim.riders, sim.race, sim.view, sim.keptStatusLines, console);
    if (!left.shown[slot] || left.shownAtRedraw[slot] != sim.view.redraws) {
      showRiderLeft(r, sim.view, console);
      left.shown[slot] = true;
      left.shownAtRedraw[slot] = sim.view.redraws;
    }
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

  RiderLeftNotices left;
  const NetRaceEnd end = runNetRace(sim, console, net, left);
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
  const auto lastFrame = [&] {
    showRaceEnd(sim, console, true);
    for (int r = 1; r <= kRiderCount; ++r) {
      if (left.gone[static_cast<std::size_t>(r)]) showRiderLeft(r, sim.view, console);
    }
  };
  lastFrame();
  // The box names Esc alone: the one race over the network is over, and
  // no other key does anything. A window of another size shows the last
  // frame at it at once.
  for (;;) {
    const std::uint16_t key = console.waitKeyOrResize();
    if ((key & 0xFF) == kCharEsc) return 0;
    if (key == 0) {
      followWindowSize(sim, console);
      for (int r = 1; r <= kRiderCount; ++r) drawRiderGlyphs(r, sim.view, sim.riders, console);
      lastFrame();
    }
  }
}

int runHost(Simulation& sim, Console& console, const ProgramOptions& options, NetSession& session) {
  RouteLoadReport loaded;
  {
    // Who has joined stays in sight while the prompts wait for their keys.
    const HostLobbyShown lobby(console, session);
    if (!openRun(sim, console, options, loaded)) return 1;
  }
  console.print("Dlugosc: ", false);
  console.printNumber(sim.route.endDistance, true);

  const std::array<bool, kRiderSlots> joiners = session.joinerSlots();
  // The block's last word: the slots as the race takes them, and the route.
  // What prints after it (the start's clock) the race's first frame clears.
  LobbyView lobby = lobbyOf(session);
  for (int r = 1; r <= kRiderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    lobby.slots[slot] = joiners[slot] ? SlotRider::Joiner : SlotRider::Open;
  }
  lobby.routeKnown = true;
  lobby.routeLength = sim.route.endDistance;
  lobby.step = LobbyStep::Starting;
  drawLobby(lobby, console);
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
  setUpRun(sim, console);
  LobbyView lobby;
  switch (waitForStart(console, options, session, lobby)) {
    case JoinWaitEnd::Started:
      break;
    case JoinWaitEnd::Esc:
      return 0;
    case JoinWaitEnd::Failed:
      return 1;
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
  lobby.routeKnown = true;
  lobby.routeLength = sim.route.endDistance;
  lobby.step = LobbyStep::Starting;
  drawLobby(lobby, console);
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

NetRaceEnd runNetRace(Simulation& sim, Console& console, const NetRace& net, RiderLeftNotices& left) {
  RiderTable& riders = sim.riders;
  NetShared& shared = *net.shared;
  InputBoard& board = shared.board;
  const double endDistance = sim.route.endDistance;
  if (!sim.view.startDrawn) drawStartPanels(sim.view, riders, sim.route, console);
  std::array<std::int16_t, kRiderSlots> powers{};
  left = RiderLeftNotices{};
  NetTurn turn{{sim, console}, powers, left};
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
    // A rider stands from the tick its machine left at: from then on its line says so.
    for (std::size_t r = 1; r <= kRiderCount; ++r) {
      left.gone[r] = tick >= board.standsFrom[r].load(std::memory_order_acquire);
    }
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
    // A window of another size shows the race at it from the next tick on.
    if (console.resized()) followWindowSize(sim, console);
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
