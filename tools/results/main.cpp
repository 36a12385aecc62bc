// korbalin-results: prints and exports the races the game has stored.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/results/results.h"

int main(int argc, char** argv) {
  // A reader that has gone or a full disk is reported, not a reason to die;
  // past a file size limit a write fails as on a full disk.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::ostringstream out;
  const int status = korbalin::runResults(argc, argv, out, std::cerr);
  const std::string text = out.str();
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::cerr << "korbalin-results: cannot write standard output: " << std::strerror(errno) << "\n";
    return korbalin::kResultsFailure;
  }
  return status;
}
