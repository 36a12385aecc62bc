// Test helper: riders and race states compared bit for bit, field by field (their padding aside).
#pragma once

#include <bit>
#include <cstdint>
#include <string>

#include "riding/riding.h"

namespace korbalin::test {

// The first field whose bits differ, empty when none does.
inline std::string riderBitsDiffer(const Rider& a, const Rider& b) {
  // Pairs each double of the comparison with its name, so the loop can report which one differs. A
  // field that is not listed is not compared, so a double added to Rider needs a row here.
  const struct {
    const char* name;
    double Rider::*field;
  } fields[] = {{"mass", &Rider::mass},          {"posX", &Rider::posX},         {"posY", &Rider::posY},
                {"velX", &Rider::velX},          {"velY", &Rider::velY},         {"dirCos", &Rider::dirCos},
                {"dirSin", &Rider::dirSin},      {"odometer", &Rider::odometer}, {"energy", &Rider::energy},
                {"riderTime", &Rider::riderTime}};
  for (const auto& f : fields) {
    // Compares bits and not values: 0.0 and -0.0 are equal to == but differ here, while a NaN
    // matches a NaN with the same bits, which == would deny.
    if (std::bit_cast<std::uint64_t>(a.*f.field) != std::bit_cast<std::uint64_t>(b.*f.field)) return f.name;
  }
  if (a.nextPoint != b.nextPoint) return "nextPoint";
  if (a.power != b.power) return "power";
  return {};
}

// Works as riderBitsDiffer does, for the doubles of RaceState: the name of the first differing
// field in table order, or an empty string.
inline std::string raceBitsDiffer(const RaceState& a, const RaceState& b) {
  const struct {
    const char* name;
    double RaceState::*field;
  } fields[] = {{"elapsed", &RaceState::elapsed},       {"timeStep", &RaceState::timeStep},
                {"gravity", &RaceState::gravity},       {"rollingFactor", &RaceState::rollingFactor},
                {"dragFactor", &RaceState::dragFactor}, {"rollForce", &RaceState::rollForce},
                {"lastSpeed", &RaceState::lastSpeed}};
  for (const auto& f : fields) {
    if (std::bit_cast<std::uint64_t>(a.*f.field) != std::bit_cast<std::uint64_t>(b.*f.field)) return f.name;
  }
  return {};
}

inline bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace korbalin::test
