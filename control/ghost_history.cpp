#include "control/ghost_history.h"

#include <filesystem>
#include <system_error>

#include "ghost/stored.h"
#include "history/history.h"
#include "riding/kinds.h"

namespace korbalin {

bool HistoryGhostLibrary::candidates(std::vector<GhostCandidate>& rides, std::string& problem) {
  rides.clear();
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return true;
  try {
    for (const RaceRecord& race : listRaces(path_, RaceFilter{})) {
      for (const RiderRecord& rider : race.riders) {
        rides.push_back({race.id, rider.number, race.routeSha256, rider.finished, rider.raceTime, race.startUtc,
                         humanRides(rider.kind), rider.place, !riderKindRow(rider.kind).ghostRide});
      }
    }
  } catch (const HistoryError& error) {
    problem = error.what();
    return false;
  }
  return true;
}

bool HistoryGhostLibrary::load(const GhostCandidate& ride, const RouteTable& route, GhostTrace& trace,
                               std::string& problem) {
  try {
    const std::optional<RaceRecord> race = readRace(path_, ride.raceId);
    if (!race) {
      problem = "race " + std::to_string(ride.raceId) + " is no longer stored";
      return false;
    }
    for (const RiderRecord& rider : race->riders) {
      if (rider.number != ride.rider) continue;
      StoredRide stored;
      stored.mass = rider.mass;
      stored.finished = rider.finished;
      stored.timeStep = race->timeStep;
      stored.finalEnergy = rider.energy;
      stored.samples.reserve(rider.trace.size());
      for (const TraceSample& s : rider.trace) stored.samples.push_back({s.time, s.distance, s.speed, s.power});
      return ghostTraceOf(stored, route, trace, problem);
    }
    problem = "race " + std::to_string(ride.raceId) + " has no rider " + std::to_string(ride.rider);
    return false;
  } catch (const HistoryError& error) {
    problem = error.what();
    return false;
  }
}

}  // namespace korbalin
