#include "control/ghost_start.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <vector>

namespace korbalin {
std::string ghostRequestText(const GhostRequest& request) {
  switch (request.which) {
    case GhostWhich::Best:
      return "best";
    case GhostWhich::Last:
      return "last";
    case GhostWhich::Ride:
      break;
  }
  return std::to_string(request.raceId) + ":" + std::to_string(request.rider);
}

void loadGhosts(Simulation& sim, const ProgramOptions& options, const std::string& routeHash, Console& console) {
  for (GhostSeat& seat : sim.ghosts) seat.riding = false;
  sim.routeRecord = std::numeric_limits<double>::quiet_NaN();
  GhostLibrary* library = options.ghostLibrary;

  std::vector<GhostCandidate> rides;
  // Rides are chosen from a library, by the route's hash.
  const bool choosing = library != nullptr && !routeHash.empty();
  if (library) {
    std::string problem;
    // Without ghosts asked for, the stored races only give the record: not
    // worth a word when they cannot be read.
    if (!library->candidates(rides, problem)) {
      if (!options.ghosts.empty()) writeReport(options, "the stored races cannot be read: " + problem);
      rides.clear();
    }
    const int best = choosing ? chooseGhostRide({GhostWhich::Best, 0, 0}, rides, routeHash) : -1;
    if (best >= 0) sim.routeRecord = rides[static_cast<std::size_t>(best)].raceTime;
  }

  const int count = static_cast<int>(options.ghosts.size());
  const std::array<int, kMaxGhosts> slots = ghostSlots(humanSeats(raceLineup(sim)), count);
  for (int g = 0; g < count && g < kMaxGhosts; ++g) {
    const GhostRequest& request = options.ghosts[static_cast<std::size_t>(g)];
    const int slot = slots[static_cast<std::size_t>(g)];
    if (slot == 0) {
      writeReport(options, "--ghost " + ghostRequestText(request) + ": every other rider has a human, so it stays out");
      continue;
    }
    GhostSeat& seat = sim.ghosts[static_cast<std::size_t>(slot)];
    const int chosen = choosing ? chooseGhostRide(request, rides, routeHash) : -1;
    std::string problem;
    const bool loaded = chosen >= 0 &&
                        library->load(rides[static_cast<std::size_t>(chosen)], sim.route, seat.trace, problem) &&
                        !seat.trace.samples.empty();
    if (!loaded) {
      writeReport(options, "--ghost " + ghostRequestText(request) + ": " + std::string(kNoGhostNotice) +
                               (problem.empty() ? "" : " (" + problem + ")"));
      console.print(kNoGhostNotice, true);
      continue;
    }
    seat.riding = true;
  }
}

void seatGhosts(Simulation& sim) {
  for (int r = 1; r <= kRiderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    GhostSeat& seat = sim.ghosts[slot];
    sim.view.ghost[slot] = seat.riding;
    if (!seat.riding) continue;
    Rider& rider = sim.riders[slot];
    seat.cursor = GhostCursor{};
    const GhostFigures start = replayGhost(seat.trace, sim.route, 0, seat.cursor);
    rider.mass = seat.trace.mass;
    placeRider(rider, start);
    // Polling leaves a replayed ride's power alone.
    assert(sim.sources[slot].kind == RiderKind::Replay);
    sim.sources[slot].power = start.power;
  }
}

}  // namespace korbalin
