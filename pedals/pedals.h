// Pedal input: each rider's source of power, pedal strokes on the joysticks and the mouse, and the power worked out
// from the time between strokes.
#pragma once

#include <array>
#include <cstdint>

#include "console/console.h"
#include "riding/feeds.h"
#include "riding/kinds.h"
#include "riding/riding.h"
#include "riding/rules.h"

namespace korbalin {

inline constexpr int kMaxHumanRiders = 3;  // the mouse rider rides from three human riders on
// Energy of one stroke as the clock counts it: watts x days.
inline constexpr double kStrokeEnergyDays = 0.0005;
inline constexpr std::int16_t kMaxPower = 32767;  // W, the widest power a 16-bit field holds
// The band of the window's width that a mouse stroke must cross, right to left.
inline constexpr double kMouseBandRight = 5.0 / 8;
inline constexpr double kMouseBandLeft = 3.0 / 8;

// A stick's previous reading before the race's first: it counts as no
// reading in the stick's left half, so the first stroke needs one first.
inline constexpr std::int16_t kFirstReading = -1;

// The timing of a stroke input.
struct StrokeTiming {
  double lastStrokeTime = 0;                 // days, clock at the last stroke
  double strokeInterval = 0;                 // days, between the last two strokes; 0 before the second
  std::int16_t lastReading = kFirstReading;  // previous reading of the stick, as countedStickReading gives it
  bool swungOut = false;                     // the mouse has been right of its band since its last stroke
};

struct PowerSource {
  RiderKind kind = RiderKind::ConstantPower;
  std::int16_t power = 0;    // W, the rider's power as last polled
  int joystick = 0;          // console selector of a Joystick rider's stick
  PowerFeed feed = nullptr;  // a Device's watts
  StrokeTiming stroke;       // of a Joystick or a Mouse
};

// Riders are numbered 1 to 3; slot 0 is unused.
using PowerSources = std::array<PowerSource, kRiderSlots>;

// Power in watts for a time between strokes in days; 0 or tiny intervals
// give the widest power a 16-bit field holds.
std::int16_t strokePower(double intervalDays);

// Who rides each slot of a race, as the run knows it before the start: the
// one description every rider's source is chosen from.
struct RaceLineup {
  // This machine's riders on sticks and the mouse from rider 1 on, 0 to 3:
  // rider 1 on joystick 1, rider 2 on joystick 2, rider 3 on the mouse.
  std::uint8_t riderCount = 0;
  // A joiner's one rider: the slot it rides, on its device, as rider 3 on the
  // mouse, else on joystick 1; 0 seats this machine's riders by riderCount.
  int ownSlot = 0;
  PowerFeeds feeds{};     // riders on this machine's devices
  RiderFlags replayed{};  // slots a stored ride replays
  RiderFlags remote{};    // slots ridden on another machine of a race over the network
};

// Rider r's source in the lineup, without its start power: a slot ridden on
// another machine is a Peer; a replayed one a Replay; a rider on a feed rides
// on it, whatever riderCount says; a human of this machine on its stick or the
// mouse; the others at constant power.
PowerSource sourceOf(const RaceLineup& lineup, int r);

// The sources of a race, chosen once at its start: each as sourceOf gives it,
// with the rider's start power and no stroke.
PowerSources choosePowerSources(const RaceLineup& lineup, const RiderTable& riders);

// The slots a human rides, here or elsewhere, in the lineup.
RiderFlags humanSeats(const RaceLineup& lineup);

// Clock value of the race start for every source's stroke timing.
void startStrokeTiming(PowerSources& sources, double nowDays);

// Whether the rider pedals with a joystick that is not plugged in. The mouse
// rider is never without its device, as a window always has a pointer,
// whatever moves it.
bool joystickMissing(const PowerSource& source, Console& console);

// Reads the inputs of the stroke and feed sources and updates their powers
// and stroke timing, in the order rider 1, 2, 3, all at one time of the
// console's clock. A mouse stroke needs the
// pointer right of 5/8 of the window's width (pixels) and then left of 3/8:
// a wiggle across the middle is no stroke.
void pollPedals(PowerSources& sources, int windowWidth, Console& console);

}  // namespace korbalin
