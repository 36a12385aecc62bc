/*
 * Picks the stick's half by the last counted reading, then clamps into it: 40000 counted left
 * gives 32767, so it stays positive.
 */
#include "pedals/stick.h"

#include <algorithm>

namespace korbalin {

std::int16_t countedStickReading(std::uint16_t reading, std::int16_t previous) {
  constexpr std::uint16_t kRightHalf = 32768;
  const bool right = previous < 0 ? reading >= kStickLeaveRight : reading > kStickEnterRight;
  const std::uint16_t held = right ? std::max(reading, kRightHalf) : std::min<std::uint16_t>(reading, kRightHalf - 1);
  return static_cast<std::int16_t>(held);
}

}  // namespace korbalin
