#include "pedals/pedals.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "display/display.h"

namespace korbalin {
namespace {

// The joystick selector of riders 1 and 2.
constexpr int kJoystickSelector[3] = {0, 0, 2};

std::int16_t mouseReading(double x) {
  const double rounded = std::nearbyint(x);
  if (!(rounded > -32768.0)) return -32768;  // also NaN
  if (rounded > 32767.0) return 32767;
  return static_cast<std::int16_t>(rounded);
}

// One rider's input after its reading is taken: a stroke sets the power from
// the interval, otherwise the power falls with the time since the last stroke.
void updatePower(Rider& rider, bool stroke, std::int16_t reading, Console& console) {
  if (stroke) {
    const double now = console.clockDays();
    rider.strokeInterval = now - rider.lastStrokeTime;
    rider.power = strokePower(rider.strokeInterval);
    rider.lastStrokeTime = now;
  } else {
    const double sinceStroke = console.clockDays() - rider.lastStrokeTime;
    if (sinceStroke > rider.strokeInterval) {
      const std::int16_t falling = strokePower(sinceStroke);
      // Before the first stroke (no interval yet) the time since the start
      // is no stroke at all: its power only ever lowers the start power,
      // which the rider holds until then, instead of starting at 32767 W.
      const bool beforeFirstStroke = rider.strokeInterval == 0;
      rider.power = beforeFirstStroke ? std::min(falling, rider.power) : falling;
    }
  }
  rider.lastReading = reading;
}

}  // namespace

std::int16_t strokePower(double intervalDays) {
  // Below about 1.32 ms the power leaves the 16-bit range; a zero or negative
  // interval has no power at all, so both are held at the top of the range.
  const double watts = kStrokeEnergyDays / intervalDays;
  if (!(intervalDays > 0) || !(watts < kMaxPower + 0.5)) return kMaxPower;
  return static_cast<std::int16_t>(std::lround(watts));
}

void startStrokeTiming(RiderTable& riders, double nowDays) {
  for (int r = 1; r <= kRiderCount; ++r) riders[static_cast<std::size_t>(r)].lastStrokeTime = nowDays;
}

bool joystickMissing(int r, std::uint8_t riderCount, const PowerFeeds& feeds, Console& console) {
  assert(r == 1 || r == 2);
  if (r > riderCount || feeds[static_cast<std::size_t>(r)] != nullptr) return false;
  return !console.joystickConnected(kJoystickSelector[r]);
}

void pollPedals(RiderTable& riders, std::uint8_t riderCount, const ProfileView& view, Console& console) {
  pollPedals(riders, riderCount, view, console, kNoPowerFeeds);
}

void pollPedals(RiderTable& riders, std::uint8_t riderCount, const ProfileView& view, Console& console,
                const PowerFeeds& feeds) {
  for (int r = 1; r <= 2; ++r) {
    Rider& rider = riders[static_cast<std::size_t>(r)];
    if (const PowerFeed feed = feeds[static_cast<std::size_t>(r)]) {
      rider.power = feed->load(std::memory_order_relaxed);
    } else if (r <= riderCount) {
      const auto reading = static_cast<std::int16_t>(console.joystickX(kJoystickSelector[r]));
      // Bit 15 set is the right half; the previous reading must be in the left.
      const bool stroke = reading < 0 && rider.lastReading >= 0;
      updatePower(rider, stroke, reading, console);
    }
  }
  Rider& rider = riders[3];
  if (const PowerFeed feed = feeds[3]) {
    rider.power = feed->load(std::memory_order_relaxed);
  } else if (riderCount == kMaxHumanRiders) {
    const std::int16_t reading = mouseReading(console.mouseX());
    const double middle = view.windowWidth / 2.0;
    const bool stroke = middle > reading && rider.lastReading >= middle;
    updatePower(rider, stroke, reading, console);
  }
}

}  // namespace korbalin
