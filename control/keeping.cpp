#include "control/keeping.h"

#include <cmath>
#include <cstdlib>

#include "riding/rules.h"
#include "trace/keep.h"

namespace korbalin {

void setUpKeeping(const CommandLine& commandLine, ProgramOptions& options) {
  options.keep.rideFolder = commandLine.rideFolder;
  options.keep.laps = commandLine.laps;
  options.keep.simulated = commandLine.simulated;
  if (!commandLine.historyPath.empty()) {
    options.keep.historyPath = commandLine.historyPath;
  } else if (!commandLine.noHistory) {
    options.keep.historyPath = defaultHistoryPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    options.keep.createHistoryFolder = true;
  }
  for (const SensorRequest& sensor : commandLine.sensors) {
    options.deviceAddresses[static_cast<std::size_t>(sensor.rider)] = sensor.address;
    options.devices[static_cast<std::size_t>(sensor.rider)].push_back({DeviceRole::Power, sensor.address, {}});
  }
  for (const SensorRequest& strap : commandLine.straps) {
    options.devices[static_cast<std::size_t>(strap.rider)].push_back({DeviceRole::HeartRate, strap.address, {}});
  }
  for (const SensorRequest& sensor : commandLine.cadenceSensors) {
    options.devices[static_cast<std::size_t>(sensor.rider)].push_back({DeviceRole::Cadence, sensor.address, {}});
  }
}

void nameDevice(ProgramOptions& options, const SensorRequest& request, const std::string& name) {
  const DeviceRole role = request.kind == SensorKind::HeartRate ? DeviceRole::HeartRate
                          : request.kind == SensorKind::Cadence ? DeviceRole::Cadence
                                                                : DeviceRole::Power;
  for (DeviceRecord& device : options.devices[static_cast<std::size_t>(request.rider)]) {
    if (device.role == role && device.address == request.address) device.name = name;
  }
}

RaceRecord keepRunsRace(Simulation& sim, const ProgramOptions& options, RaceFacts facts, RaceEnd end) {
  static const TraceRecorder kNoTrace;
  if (sim.trace != nullptr) endTrace(*sim.trace, sim.riders, sim.race);
  const TraceRecorder& trace = sim.trace != nullptr ? *sim.trace : kNoTrace;
  if (trace.dropped > 0) {
    std::fprintf(options.errors,
                 "korbalin: the race ran longer than a trace holds (%zu samples a rider); %zu later "
                 "samples are not kept\n",
                 trace.capacity, trace.dropped);
  }

  facts.end = end;
  facts.routeLength = sim.route.endDistance;
  facts.timeStep = sim.race.timeStep;
  facts.pace = options.pace > 0 ? options.pace : 0;
  const FinishOrder order = finishOrder(sim.riders, sim.route.endDistance);
  for (std::size_t place = 0; place < order.size(); ++place) {
    facts.places[static_cast<std::size_t>(order[place].rider)] = static_cast<int>(place) + 1;
  }
  for (int r = 1; r <= kRiderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    const double vs = averageSpeedKmh(sim.riders[slot]);
    facts.averageSpeeds[slot] = std::isnan(vs) ? 0 : vs;
    facts.kinds[slot] = sim.sources[slot].kind;
    if (facts.kinds[slot] == RiderKind::Device) facts.deviceAddresses[slot] = options.deviceAddresses[slot];
  }
  for (int r = 1; r <= kRiderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    // The power device only of a rider that rode on it; a strap whoever wore it.
    for (const DeviceRecord& device : options.devices[slot]) {
      if (device.role != DeviceRole::Power || facts.kinds[slot] == RiderKind::Device)
        facts.devices[slot].push_back(device);
    }
  }
  RaceRecord record = raceRecordOf(facts, sim.riders, trace);
  keepWorkout(sim.workout, record);
  keepRace(record, options.keep, options.errors);
  return record;
}

}  // namespace korbalin
