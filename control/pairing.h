// Devices remembered: --pair, --pair-hr, --pair-cadence and --unpair write the riders' devices into the settings file,
// every other line of it kept as it was.
#pragma once

#include <cstdio>
#include <string>

#include "control/command_line.h"

namespace korbalin {

// The settings text with options' pairs and unpairs applied: a rider's device (strap, crank sensor) replaces the one it
// had, and a device paired for one rider is taken from any other.
std::string pairedSettings(const std::string& text, const CommandLine& options);

// Reads options.settingsPath, applies the pairs and unpairs and writes it back beside-and-rename when it changes,
// saying what it did on out; refuses a result the game would not read. The exit status: 0, or 1 with one line on
// err.
int pairDevices(const CommandLine& options, std::FILE* out, std::FILE* err);

}  // namespace korbalin
