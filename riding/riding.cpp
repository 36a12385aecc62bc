#include "riding/riding.h"

#include <cassert>
#include <cmath>

namespace korbalin {

std::array<std::int16_t, kRiderSlots> startPowers() {
  std::array<std::int16_t, kRiderSlots> powers{};
  powers[1] = kBasePower + kPowerStep;
  powers[2] = kBasePower;
  powers[3] = kBasePower - kPowerStep;
  return powers;
}

void startRiders(RiderTable& riders, const RouteTable& route) {
  const std::array<std::int16_t, kRiderSlots> powers = startPowers();
  for (int r = 1; r <= kRiderCount; ++r) {
    Rider& rider = riders[static_cast<std::size_t>(r)];
    rider.velX = kStartSpeed;
    rider.velY = 0;
    rider.nextPoint = 0;
    rider.posX = route.points[0].distance;
    rider.posY = route.points[0].altitude;
    // A first segment of length 0 keeps this direction: along the flat.
    rider.dirCos = 1;
    rider.dirSin = 0;
    rider.power = powers[static_cast<std::size_t>(r)];
  }
}

void turnToSegment(Rider& rider, const RoutePoint& from, const RoutePoint& to) {
  const double dx = to.distance - from.distance;
  const double dy = to.altitude - from.altitude;
  const double length = std::sqrt(dx * dx + dy * dy);
  // Two equal points give no direction: the rider keeps the one it has.
  if (length > 0) {
    rider.dirCos = dx / length;
    rider.dirSin = dy / length;
  }
}

bool followRoute(Rider& rider, RaceState& race, const RouteTable& route) {
  assert(rider.nextPoint >= 0 && rider.nextPoint <= kMaxPoints);
  if (rider.nextPoint >= kMaxPoints) return false;
  const auto next = static_cast<std::size_t>(rider.nextPoint);
  if (!(rider.posX >= route.points[next].distance && route.points[next + 1].distance != 0)) return false;

  rider.nextPoint += 1;
  turnToSegment(rider, route.points[next], route.points[next + 1]);
  race.lastSpeed = std::sqrt(rider.velX * rider.velX + rider.velY * rider.velY);
  rider.velX = race.lastSpeed * rider.dirCos;
  rider.velY = race.lastSpeed * rider.dirSin;
  return true;
}

void stepRider(Rider& rider, RaceState& race, bool isRiderOne) {
  const double m = rider.mass;
  const double c = rider.dirCos;
  const double s = rider.dirSin;
  const double dt = race.timeStep;

  const double rolling = race.rollForce * c;
  double fx = -rolling * c;
  double fy = -rolling * s;
  double ax = -(race.gravity * s * c);
  double ay = -(race.gravity * s * s);
  const double speedSquared = rider.velX * rider.velX + rider.velY * rider.velY;
  race.lastSpeed = std::sqrt(speedSquared);
  double drag = race.dragFactor * speedSquared;
  // Drag stops a rider at most: with a tiny mass or a long step the Euler
  // step would otherwise reverse the speed, and the next step blow it up.
  if (dt * drag > race.lastSpeed * m) drag = race.lastSpeed * m / dt;
  fx = fx - drag * c;
  fy = fy - drag * s;
  // Without power a slow rider has no drive, and it stands on a climb.
  double driveSpeed = race.lastSpeed < kMinDriveSpeed ? kMinDriveSpeed : race.lastSpeed;
  if (race.lastSpeed < kCreepSpeed && rider.power > 0) {
    // With the drive taken at the new speed v1, the step along the segment,
    // v1 = v + dt (a + P / (m v1)), is the quadratic v1^2 - b v1 - q = 0 with
    // q > 0: one positive root, never zero. The steps settle, without passing
    // it, on the speed where the power balances the climb: the rider creeps.
    const double along = (ax + fx / m) * c + (ay + fy / m) * s;
    const double b = race.lastSpeed + dt * along;
    const double q = dt * rider.power / m;
    const double root = std::sqrt(b * b + 4 * q);
    // Each form avoids the cancellation of the other.
    driveSpeed = b >= 0 ? (b + root) / 2 : 2 * q / (root - b);
  }
  const double drive = rider.power / (m * driveSpeed);
  ax = ax + drive * c;
  ay = ay + drive * s;
  rider.velX = rider.velX + dt * (ax + fx / m);
  if (rider.velX < 0) {
    // A climb too steep for the rider's power stops it where it is: it
    // neither slides back nor, with the climb's last velY, rises on its own.
    rider.velX = 0;
    rider.velY = 0;
  } else {
    rider.velY = rider.velY + dt * (ay + fy / m);
  }
  rider.posX = rider.posX + rider.velX * dt;
  rider.posY = rider.posY + rider.velY * dt;
  if (isRiderOne) race.elapsed = race.elapsed + dt;
}

void addToCounters(Rider& rider, const RaceState& race) {
  rider.odometer = rider.odometer + race.lastSpeed * race.timeStep;
  rider.energy = rider.energy + race.timeStep * rider.power;
  rider.riderTime = race.elapsed;
}

}  // namespace korbalin
