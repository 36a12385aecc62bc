// korbalin-results: prints and exports the races the game has stored.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "settings/settings.h"
#include "tools/results/results.h"

int main(int argc, char** argv) {
  const std::string settings = korbalin::defaultSettingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  // A reader that has gone or a full disk is reported, not a reason to die;
  // past a file size limit a write fails as on a full disk.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::ostringstream out;
  const int status = korbalin::runResults(argc, argv, settings, out, std::cerr);
  const std::string text = out.str();
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::cerr << "korbalin-results: cannot write standard output: " << std::strerror(errno) << "\n";
    return korbalin::kResultsFailure;
  }
  return status;
}
