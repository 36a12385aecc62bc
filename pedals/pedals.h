// Pedal input: pedal strokes on the joysticks and the mouse, and the power worked out from the time between strokes.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "riding/riding.h"

namespace korbalin {

struct ProfileView;

// Power in watts for a time between strokes in days; 0 or tiny intervals
// give the widest power a 16-bit field holds.
std::int16_t strokePower(double intervalDays);

// Clock value of the race start for every rider's stroke timing.
void startStrokeTiming(RiderTable& riders, double nowDays);

// Reads the active inputs (rider 1 joystick 1 from one human rider on,
// rider 2 joystick 2 from two, rider 3 the mouse with three) and updates the
// powers and stroke timing, in the order rider 1, 2, 3.
void pollPedals(RiderTable& riders, std::uint8_t riderCount, const ProfileView& view, Console& console);

}  // namespace korbalin
