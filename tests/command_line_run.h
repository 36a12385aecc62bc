// Test helper: the game's command line parsed as the program parses it, with what the parse prints.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "control/command_line.h"

namespace korbalin::test {

struct ParsedCommandLine {
  int status;  // kCommandLineGoOn or an exit status
  CommandLine options;
  std::string out;
  std::string err;
};

// Parses "korbalin" followed by the arguments.
inline ParsedCommandLine parseArguments(const std::vector<const char*>& arguments) {
  std::vector<const char*> argv = {"korbalin"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ParsedCommandLine parsed;
  std::ostringstream out;
  std::ostringstream err;
  parsed.status = parseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed.options, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

}  // namespace korbalin::test
