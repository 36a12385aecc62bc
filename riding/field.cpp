#include "riding/field.h"

#include <cassert>

namespace korbalin {

double fieldRiderMass(double riderOneMass, int r) {
  assert(r >= 1 && r <= kFieldMaxRiders);
  switch (r % 3) {
    case 1:
      return riderOneMass;
    case 2:
      return riderOneMass + kMassStep;
    default:
      return riderOneMass - kMassStep;
  }
}

void startField(Field& field, const RouteTable& route, int riderCount, double riderOneMass, double timeStep) {
  assert(riderCount >= 1 && riderCount <= kFieldMaxRiders);
  field.riderCount = riderCount;
  field.race = RaceState{};
  field.race.timeStep = timeStep;
  field.race.rollForce = kRollingFactor * riderOneMass;
  field.race.lastSpeed = kStartSpeed;
  const std::array<std::int16_t, kRiderSlots> powers = startPowers();
  for (int r = 1; r <= kFieldMaxRiders; ++r) {
    Rider& rider = field.riders[static_cast<std::size_t>(r)];
    rider = Rider{};
    if (r > riderCount) continue;
    rider.mass = fieldRiderMass(riderOneMass, r);
    rider.odometer = kStartOdometer;
    rider.velX = kStartSpeed;
    rider.posX = route.points[0].distance;
    rider.posY = route.points[0].altitude;
    rider.power = powers[static_cast<std::size_t>((r - 1) % kRiderCount + 1)];
  }
  field.shownSpeed.fill(kStartSpeed);
}

void stepFieldPass(Field& field, const RouteTable& route, const FieldPowers& powers) {
  for (int r = 1; r <= field.riderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    Rider& rider = field.riders[slot];
    followRoute(rider, field.race, route);
    rider.power = powers[slot];
    stepRider(rider, field.race, r == 1);
    if (rider.posX < route.endDistance) addToCounters(rider, field.race);
    field.shownSpeed[slot] = field.race.lastSpeed;
  }
}

bool fieldOver(const Field& field, double endDistance, const FieldFlags& out) {
  for (int r = 1; r <= field.riderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    if (field.riders[slot].posX < endDistance && !out[slot]) return false;
  }
  return true;
}

}  // namespace korbalin
