// Keeping the races of a run: the history's place from the command line, the trace during a race, the store after it.
#pragma once

#include <cstdint>
#include <string>

#include "control/command_line.h"
#include "control/run.h"
#include "history/history.h"
#include "trace/keep.h"

namespace korbalin {

// The history and ride folder the command line asks for: --history FILE as
// given, nothing with --no-history, else the default place from the
// environment (its folder made when the first race is stored).
void setUpKeeping(const CommandLine& commandLine, ProgramOptions& options);

// The name a device gave, kept with it from here on.
void nameDevice(ProgramOptions& options, const SensorRequest& request, const std::string& name);

// After a race: the last samples of riders still riding, the history and the
// ride files. start holds what the run knew from before the race's start (its
// time, the route's name and hash); the rest is filled in from sim. Every
// fault is one warning line; the race is not the worse for it. Returns the
// race as kept, for its chart.
RaceRecord keepRunsRace(Simulation& sim, const ProgramOptions& options, RaceFacts start, RaceEnd end);

}  // namespace korbalin
