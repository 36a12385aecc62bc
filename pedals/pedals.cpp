#include "pedals/pedals.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "pedals/stick.h"

namespace korbalin {
namespace {

// The joystick selector of riders 1 and 2 (joysticks 1 and 2).
constexpr int kJoystickSelector[3] = {0, 0, 2};

std::int16_t mouseReading(double x) {
  const double rounded = std::nearbyint(x);
  if (!(rounded > -32768.0)) return -32768;  // also NaN
  if (rounded > 32767.0) return 32767;
  return static_cast<std::int16_t>(rounded);
}

// The time of one poll, read from the console when a rider first needs it:
// every rider polled at once shares it, and a window's clock costs a system
// call a read.
struct PollTime {
  Console& console;
  double days = 0;
  bool read = false;
  double now() {
    if (!read) {
      days = console.clockDays();
      read = true;
    }
    return days;
  }
};

// One source's input after its reading is taken: a stroke sets the power from
// the interval, otherwise the power falls with the time since the last stroke.
void updatePower(PowerSource& source, bool stroke, PollTime& time) {
  StrokeTiming& timing = source.stroke;
  if (stroke) {
    const double now = time.now();
    timing.strokeInterval = now - timing.lastStrokeTime;
    source.power = strokePower(timing.strokeInterval);
    timing.lastStrokeTime = now;
  } else {
    const double sinceStroke = time.now() - timing.lastStrokeTime;
    if (sinceStroke > timing.strokeInterval) {
      const std::int16_t falling = strokePower(sinceStroke);
      // Before the first stroke (no interval yet) the time since the start
      // is no stroke at all: its power only ever lowers the start power,
      // which the rider holds until then, instead of starting at 32767 W.
      const bool beforeFirstStroke = timing.strokeInterval == 0;
      source.power = beforeFirstStroke ? std::min(falling, source.power) : falling;
    }
  }
}

}  // namespace

std::int16_t strokePower(double intervalDays) {
  // Below about 1.32 ms the power leaves the 16-bit range; a zero or negative
  // interval has no power at all, so both are held at the top of the range.
  const double watts = kStrokeEnergyDays / intervalDays;
  if (!(intervalDays > 0) || !(watts < kMaxPower + 0.5)) return kMaxPower;
  return static_cast<std::int16_t>(std::lround(watts));
}

PowerSource sourceOf(const RaceLineup& lineup, int r) {
  const auto slot = static_cast<std::size_t>(r);
  PowerSource source;
  const bool ownRider = lineup.ownSlot != 0 ? r == lineup.ownSlot : r <= lineup.riderCount;
  if (lineup.remote[slot]) {
    source.kind = RiderKind::Peer;
  } else if (lineup.replayed[slot]) {
    source.kind = RiderKind::Replay;
  } else if (lineup.feeds[slot] != nullptr) {
    source.kind = RiderKind::Device;
    source.feed = lineup.feeds[slot];
  } else if (ownRider && r == kMaxHumanRiders) {
    source.kind = RiderKind::Mouse;
  } else if (ownRider) {
    source.kind = RiderKind::Joystick;
    // A joiner's one stick is its first, whichever rider it rides.
    source.joystick = kJoystickSelector[lineup.ownSlot != 0 ? 1 : r];
  }
  return source;
}

PowerSources choosePowerSources(const RaceLineup& lineup, const RiderTable& riders) {
  PowerSources sources{};
  for (int r = 1; r <= kRiderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    sources[slot] = sourceOf(lineup, r);
    sources[slot].power = riders[slot].power;
  }
  return sources;
}

RiderFlags humanSeats(const RaceLineup& lineup) {
  RiderFlags humans{};
  for (int r = 1; r <= kRiderCount; ++r) humans[static_cast<std::size_t>(r)] = humanRides(sourceOf(lineup, r).kind);
  return humans;
}

void startStrokeTiming(PowerSources& sources, double nowDays) {
  for (int r = 1; r <= kRiderCount; ++r) sources[static_cast<std::size_t>(r)].stroke.lastStrokeTime = nowDays;
}

bool joystickMissing(const PowerSource& source, Console& console) {
  return source.kind == RiderKind::Joystick && !console.joystickConnected(source.joystick);
}

void pollPedals(PowerSources& sources, int windowWidth, Console& console) {
  PollTime time{console};
  for (int r = 1; r <= kRiderCount; ++r) {
    PowerSource& source = sources[static_cast<std::size_t>(r)];
    switch (source.kind) {
      case RiderKind::Joystick: {
        const std::int16_t reading = countedStickReading(console.joystickX(source.joystick), source.stroke.lastReading);
        // Bit 15 set is the right half; the previous reading must be in the left.
        const bool stroke = reading < 0 && source.stroke.lastReading >= 0;
        source.stroke.lastReading = reading;
        updatePower(source, stroke, time);
        break;
      }
      case RiderKind::Mouse: {
        const std::int16_t reading = mouseReading(console.mouseX());
        StrokeTiming& timing = source.stroke;
        if (reading > windowWidth * kMouseBandRight) timing.swungOut = true;
        const bool stroke = timing.swungOut && reading < windowWidth * kMouseBandLeft;
        if (stroke) timing.swungOut = false;
        updatePower(source, stroke, time);
        break;
      }
      case RiderKind::Device:
        assert(source.feed != nullptr);
        source.power = source.feed->load(std::memory_order_relaxed);
        break;
      case RiderKind::ConstantPower:
      case RiderKind::Replay:
      case RiderKind::Peer:
        break;
    }
  }
}

}  // namespace korbalin
