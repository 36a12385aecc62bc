#include "control/command_line.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <ostream>
#include <string>

#ifndef KORBALIN_VERSION
#define KORBALIN_VERSION "0"
#endif

namespace korbalin {
namespace {

// A pace must be a number of simulated seconds per second that moves the
// race forward at a finite rate.
std::string checkPace(const std::string& text) {
  double value = 0;
  if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || !(value > 0)) {
    return "the pace must be a positive finite number, not " + text;
  }
  return {};
}

}  // namespace

int parseCommandLine(int argc, const char* const* argv, CommandLine& options, std::ostream& out, std::ostream& err) {
  CLI::App app{"KORBALIN: a bicycle race for three riders along the profile of a real route.", "korbalin"};
  app.set_version_flag("--version", "korbalin " KORBALIN_VERSION);
  app.add_option("--pace", options.pace,
                 "Simulated seconds per real second in every race (1: real time); "
                 "without it races run flat out")
      ->type_name("PACE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(CLI::Validator(checkPace, ""));
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "korbalin: " + std::string(error.what()) + "\n" + failed->help();
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error, out, err);
    return status == 0 ? 0 : kExitUsage;
  }
  return kCommandLineGoOn;
}

}  // namespace korbalin
