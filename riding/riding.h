// Riding model: the three riders and the race-wide physics, start positions, point passing and the time step.
#pragma once

#include <array>
#include <cstdint>

#include "route/route.h"

namespace korbalin {

inline constexpr int kRiderCount = 3;                // riders are numbered 1 to 3
inline constexpr int kRiderSlots = kRiderCount + 1;  // slot 0 unused

// Physics defaults, restored at every run.
inline constexpr double kGravity = 9.81;          // m/s^2
inline constexpr double kRollingFactor = 0.05;    // N per kg of rider 1
inline constexpr double kDragFactor = 0.2;        // N per (m/s)^2
inline constexpr double kDefaultTimeStep = 0.01;  // s of simulated time per pass
inline constexpr std::int16_t kBasePower = 250;   // W, rider 2
inline constexpr std::int16_t kPowerStep = 50;    // W, rider 1 rides with more, rider 3 with less
inline constexpr double kStartSpeed = 0.1;        // m/s
inline constexpr double kMassStep = 10;           // kg, rider 2 is heavier and rider 3 lighter by this
inline constexpr double kStartOdometer = 0.1;     // m, every rider's odometer at the start
// The drive, power over speed, is taken at the speed a step starts from. Below
// this speed (m/s) a rider with power gets it at the step's new speed instead,
// which neither divides by zero nor throws a nearly stopped rider forward; a
// rider without power gets the drive of this speed.
inline constexpr double kMinDriveSpeed = 0.1;
// The start speed turned into a sloped first segment can come out a rounding
// below kMinDriveSpeed; a rider that close to it is driven as at it (m/s).
inline constexpr double kCreepSpeed = kMinDriveSpeed * (1 - 1e-12);

struct Rider {
  double mass = 0;  // kg
  double posX = 0;  // m, horizontal distance from the route start
  double posY = 0;  // m, altitude
  double velX = 0;  // m/s
  double velY = 0;  // m/s
  // Unit vector of the current segment, from its previous to its next point.
  double dirCos = 1;
  double dirSin = 0;
  std::int32_t nextPoint = 0;  // index of the route point the rider heads for
  std::int16_t power = 0;      // W: the start power, then its source's for each step
  double odometer = 0;         // m, path length ridden
  double energy = 0;           // J, pedal energy spent
  double riderTime = 0;        // s, race time, frozen at the finish
};

// Riders are numbered 1 to 3; slot 0 is unused.
using RiderTable = std::array<Rider, kRiderSlots>;

struct RaceState {
  double elapsed = 0;                     // s, simulated race time
  double timeStep = kDefaultTimeStep;     // s per pass
  double gravity = kGravity;              // m/s^2
  double rollingFactor = kRollingFactor;  // N/kg
  double dragFactor = kDragFactor;        // N/(m/s)^2
  double rollForce = 0;                   // N, from rider 1's mass, for all three
  double lastSpeed = kStartSpeed;         // m/s, most recent speed of any rider
};

// The power (W) each rider starts a race with; slot 0 holds 0.
std::array<std::int16_t, kRiderSlots> startPowers();

// All riders at the first route point with their start speed and power.
void startRiders(RiderTable& riders, const RouteTable& route);

// Passes at most one route point and turns the rider into the new segment.
// Returns true when a point was passed.
bool followRoute(Rider& rider, RaceState& race, const RouteTable& route);

// Points the rider along the segment from one route point to the next; two
// equal points leave its direction as it is.
void turnToSegment(Rider& rider, const RoutePoint& from, const RoutePoint& to);

// One explicit Euler step; rider 1's step also advances the race's time.
void stepRider(Rider& rider, RaceState& race, bool isRiderOne);

// Distance, energy and time of a rider still short of the end distance.
void addToCounters(Rider& rider, const RaceState& race);

}  // namespace korbalin
