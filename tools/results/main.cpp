// korbalin-results: prints and exports the races the game has stored.
#include <cstdlib>
#include <iostream>

#include "settings/settings.h"
#include "tools/results/results.h"

int main(int argc, char** argv) {
  const std::string settings = korbalin::defaultSettingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  return korbalin::runResults(argc, argv, settings, std::cout, std::cerr);
}
