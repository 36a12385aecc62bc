// korbalin-gpx's command line: its options, their checks and the usage text, parsed with CLI11 as the game's.
#pragma once

#include <iosfwd>
#include <string>

#include "tools/gpx/gpx.h"

namespace korbalin::gpx {

// What the command line asks for: a GPX file ("-": standard input) made into
// a route file ("-": standard output) with the conversion's options.
struct GpxCommandLine {
  std::string input;
  std::string output;
  Options options;
};

// The status parseGpxCommandLine returns when the tool should go on.
inline constexpr int kGpxGoOn = -1;
inline constexpr int kGpxFailure = 1;  // a track not read, a route not written
inline constexpr int kGpxUsage = 2;    // a wrong command line

// Reads the arguments into line. --help prints to out and gives 0; a bad
// command line prints a one-line error and the usage to err and gives
// kGpxUsage; otherwise kGpxGoOn.
int parseGpxCommandLine(int argc, const char* const* argv, GpxCommandLine& line, std::ostream& out, std::ostream& err);

}  // namespace korbalin::gpx
