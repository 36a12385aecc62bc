// Every fixed figure of the simulator in one place: table sizes, physics defaults, layout and timing.
#pragma once

#include <cstdint>

namespace korbalin {

// --- route table ---
inline constexpr int kMaxPoints = 10000;            // highest point index; the table has kMaxPoints + 1 slots
inline constexpr double kNoLowestAltitude = 10000;  // m, lowest altitude before any point lowers it
// Route fields beyond this size (m) would overflow the segment geometry.
inline constexpr double kMaxRouteCoordinate = 1.0e9;

// --- riders ---
inline constexpr int kRiderCount = 3;                // riders are numbered 1 to 3
inline constexpr int kRiderSlots = kRiderCount + 1;  // slot 0 unused
inline constexpr int kMaxHumanRiders = 3;

// --- physics defaults, restored at every run ---
inline constexpr double kGravity = 9.81;          // m/s^2
inline constexpr double kRollingFactor = 0.05;    // N per kg of rider 1
inline constexpr double kDragFactor = 0.2;        // N per (m/s)^2
inline constexpr double kDefaultTimeStep = 0.01;  // s of simulated time per pass
inline constexpr double kDefaultMass = 80;        // kg, rider 1
inline constexpr double kMassStep = 10;           // kg, rider 2 is heavier and rider 3 lighter by this
// Mass entries (kg) the physics holds: rider 3, 10 kg lighter, weighs at
// least 20 kg, and no race is too heavy to end.
inline constexpr double kMinMassEntry = 30;
inline constexpr double kMaxMassEntry = 300;
// Speed entries: steps from 1/10 s down to 1/10^9 s.
inline constexpr double kMinSpeedEntry = 1;
inline constexpr double kMaxSpeedEntry = 9;
inline constexpr std::int16_t kBasePower = 250;  // W, rider 2
inline constexpr std::int16_t kPowerStep = 50;   // W, rider 1 rides with more, rider 3 with less
inline constexpr double kStartSpeed = 0.1;       // m/s
inline constexpr double kStartOdometer = 0.1;    // m
// The drive term divides by the speed, never by less than this (m/s).
inline constexpr double kMinDriveSpeed = 0.1;

// --- pedals ---
// Energy of one stroke as the clock counts it: watts x days.
inline constexpr double kStrokeEnergyDays = 0.0005;
inline constexpr std::int16_t kMaxPower = 32767;  // W, the widest power a 16-bit field holds
inline constexpr std::int16_t kFirstReading = -1;

// --- display ---
inline constexpr double kMaxScale = 1;               // pixels per metre
inline constexpr double kScaleDivisor = 2.5;         // window height per altitude range
inline constexpr double kBaseMargin = 24;            // pixels between the lowest point and a panel's baseline
inline constexpr double kGlyphRise = 16;             // pixels from the profile line up to a glyph's top
inline constexpr double kFirstPanelOrigin = -10000;  // m, panel 1 before its first redraw
inline constexpr double kBottomLabelRise = 13;       // pixels above the bottom edge for rider 3's line
inline constexpr double kStatusX = 130;              // pixels, start of riders 1 and 3 status lines
inline constexpr int kStatusColumn = 20;             // character cell of rider 2's status line
inline constexpr int kStatusRow = 1;
inline constexpr double kKmhPerMs = 3.6;
inline constexpr int kStatusTextCapacity = 160;
inline constexpr int kProfileColour = 0;

// --- run cycle ---
inline constexpr int kRouteTextCapacity = 64;
inline constexpr int kCountdownFrom = 3;
inline constexpr int kCountdownSizes = 200;  // the digit grows from size 1 to this
inline constexpr int kCountdownPause = 5;    // ms per size
inline constexpr double kCountdownX = 200;   // pixels
inline constexpr double kCountdownY = 200;   // pixels

}  // namespace korbalin
