// A machine in a race through a race server without a window: it opens or joins the race, its one rider rides at
// constant power or on its --sensor device (a trainer given the gradient under it), it steps the whole field at the
// server's clock and writes the results lines as a window would.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "control/command_line.h"

namespace korbalin {

// The race from the connection to the results; the program's exit status
// (0 after the results, 1 when the race could not be raced or was lost).
int runServerMachine(const CommandLine& commandLine, const std::vector<std::string>& routeFolders, std::FILE* results,
                     std::FILE* errors);

}  // namespace korbalin
