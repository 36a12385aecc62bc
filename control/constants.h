// Fixed figures of the run cycle: the prompts' defaults and ranges, the route entry and the countdown.
#pragma once

namespace korbalin {

// --- prompts, restored at every run ---
inline constexpr double kDefaultMass = 80;  // kg, rider 1
// Mass entries (kg) the physics holds: rider 3, 10 kg lighter, weighs at
// least 20 kg, and no race is too heavy to end.
inline constexpr double kMinMassEntry = 30;
inline constexpr double kMaxMassEntry = 300;
// Speed entries: steps from 1/10 s down to 1/10^9 s.
inline constexpr double kMinSpeedEntry = 1;
inline constexpr double kMaxSpeedEntry = 9;

// --- run cycle ---
inline constexpr int kRouteTextCapacity = 64;
inline constexpr int kCountdownFrom = 3;
inline constexpr int kCountdownSizes = 200;          // the digit grows from size 1 to this
inline constexpr int kCountdownPause = 5;            // ms per size
inline constexpr double kCountdownX = 200;           // pixels
inline constexpr double kCountdownY = 200;           // pixels
inline constexpr double kCountdownDigitWidth = 140;  // pixels, room for a digit at size 200

}  // namespace korbalin
