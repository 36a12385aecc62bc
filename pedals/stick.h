// A joystick's halves from its plain readings: the hysteresis that keeps a stick shaking round the middle from
// pedalling.
#pragma once

#include <cstdint>

#include "console/console.h"

namespace korbalin {

// Plain readings, as the console gives them (kStickResting the middle): a
// stick enters the right half past half way to the right and leaves it only
// below a quarter of the way, so that jitter round the middle, or a stick
// let go of on the right that springs back past the middle, makes no stroke.
inline constexpr std::uint16_t kStickEnterRight = kStickResting + 16384;  // enters the right half above this
inline constexpr std::uint16_t kStickLeaveRight = kStickResting + 8192;   // leaves it below this

// The reading as a stroke counts it: the plain reading held in the half the
// stick stands in, bit 15 set in the right half (so negative as a signed
// 16-bit number). The half follows from the reading counted before, in
// which a negative number is the right half: kFirstReading too, so a stick
// must stand in its left half before its first stroke.
std::int16_t countedStickReading(std::uint16_t reading, std::int16_t previous);

}  // namespace korbalin
