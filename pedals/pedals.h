// Pedal input: pedal strokes on the joysticks and the mouse, and the power worked out from the time between strokes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "console/console.h"
#include "riding/riding.h"

namespace korbalin {

inline constexpr int kMaxHumanRiders = 3;  // the mouse rider rides from three human riders on
// Energy of one stroke as the clock counts it: watts x days.
inline constexpr double kStrokeEnergyDays = 0.0005;
inline constexpr std::int16_t kMaxPower = 32767;  // W, the widest power a 16-bit field holds

struct ProfileView;

// Power in watts for a time between strokes in days; 0 or tiny intervals
// give the widest power a 16-bit field holds.
std::int16_t strokePower(double intervalDays);

// Clock value of the race start for every rider's stroke timing.
void startStrokeTiming(RiderTable& riders, double nowDays);

// A rider's power from a device that another thread reads: the latest watts,
// or null for a rider without one. Its writer holds it to the 16-bit range.
using PowerFeed = const std::atomic<std::int16_t>*;
using PowerFeeds = std::array<PowerFeed, kRiderSlots>;
inline constexpr PowerFeeds kNoPowerFeeds{};

// Whether rider r (1 or 2) is human, by riderCount, and pedals with a
// joystick that is not plugged in. A rider on a power feed needs no stick;
// the mouse rider is never without its device, as a window always has a
// pointer, whatever moves it.
bool joystickMissing(int r, std::uint8_t riderCount, const PowerFeeds& feeds, Console& console);

// Reads the active inputs (rider 1 joystick 1 from one human rider on,
// rider 2 joystick 2 from two, rider 3 the mouse with three) and updates the
// powers and stroke timing, in the order rider 1, 2, 3. A rider with a power
// feed is human whatever riderCount says: its power is the feed's latest,
// and its joystick or the mouse is not read.
void pollPedals(RiderTable& riders, std::uint8_t riderCount, const ProfileView& view, Console& console);
void pollPedals(RiderTable& riders, std::uint8_t riderCount, const ProfileView& view, Console& console,
                const PowerFeeds& feeds);

}  // namespace korbalin
