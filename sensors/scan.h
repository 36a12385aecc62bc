// Bluetooth scan: lists the power meters and smart trainers that BlueZ hears advertising within a few seconds.
#pragma once

#include <cstdio>

namespace korbalin {

inline constexpr double kScanSeconds = 10;

// Discovers devices with the Cycling Power or Fitness Machine service for
// the given time and writes one line per device to out: address, name and
// services. Returns 0; with no system bus, no adapter or a switched-off
// adapter it writes one line to err and returns 1.
int scanSensors(std::FILE* out, std::FILE* err, double seconds = kScanSeconds);

}  // namespace korbalin
