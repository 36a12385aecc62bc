// A field of many riders: up to kFieldMaxRiders riders stepped pass by pass by the very physics of the race of
// three, in fixed tables, for the races through a server where every machine runs the whole field.
#pragma once

#include <array>
#include <cstdint>

#include "riding/riding.h"
#include "route/route.h"

namespace korbalin {

inline constexpr int kFieldMaxRiders = 100;              // riders are numbered 1 to kFieldMaxRiders
inline constexpr int kFieldSlots = kFieldMaxRiders + 1;  // slot 0 unused

using FieldRiders = std::array<Rider, kFieldSlots>;
using FieldPowers = std::array<std::int16_t, kFieldSlots>;  // W, one a rider; slot 0 unused
using FieldFlags = std::array<bool, kFieldSlots>;

struct Field {
  int riderCount = 0;  // 1 to kFieldMaxRiders
  FieldRiders riders{};
  RaceState race;
  // m/s, the race's last speed right after each rider's step: the speed its
  // status line shows, as the race of three prints it in the rider's turn.
  std::array<double, kFieldSlots> shownSpeed{};
};

// Rider r's mass (kg) in a field whose rider 1 weighs riderOneMass: riders
// 1, 2 and 3 as in the race of three, and the same three masses over again
// for the riders after them.
double fieldRiderMass(double riderOneMass, int r);

// The field at the first route point, as a run sets the race of three up:
// the masses, the rolling force from rider 1's mass, the odometers, the
// start speed, the direction and the start powers, at race time 0.
void startField(Field& field, const RouteTable& route, int riderCount, double riderOneMass, double timeStep);

// One pass over riders 1 to riderCount, each with its power (W) for the
// step: the point passing, the step and the counters, in the order of the
// race of three (rider 1's step advances the race's time).
void stepFieldPass(Field& field, const RouteTable& route, const FieldPowers& powers);

// Every rider is at or past the end distance or out of the race (it stands:
// its machine is gone).
bool fieldOver(const Field& field, double endDistance, const FieldFlags& out);

}  // namespace korbalin
