#include "tools/gpx/command_line.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ostream>
#include <string>

#include "route/route.h"

namespace korbalin::gpx {
namespace {

constexpr const char* kAbout =
    "Converts a GPX track (or route) into a route file for the game: one \"distance,altitude,latitude,longitude\" "
    "line per point, in metres and degrees; the places go into the ride files.";
constexpr const char* kFooter =
    "Name the output TRASA<n>.CSV and type <n> at the game's route prompt to race it. \"-\" as INPUT reads "
    "standard input, as OUTPUT writes the route to standard output.";

// A window of 0 metres or more; "0" turns smoothing off.
std::string checkWindow(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0.0) {
    return "needs a number of metres, 0 or more, not " + korbalin::quoted(text);
  }
  return {};
}

// A whole number from 1 up; anything else (0, a sign, a fraction, digits past
// what any file holds) is a wrong command line.
std::string checkTrack(const std::string& text) {
  constexpr std::size_t kMaxDigits = 9;
  bool digits = !text.empty() && text.size() <= kMaxDigits;
  for (const char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (!digits || text.find_first_not_of('0') == std::string::npos) {
    return "needs a track number, 1 or more, not " + korbalin::quoted(text);
  }
  return {};
}

}  // namespace

int parseGpxCommandLine(int argc, const char* const* argv, GpxCommandLine& line, std::ostream& out, std::ostream& err) {
  CLI::App app{kAbout, "korbalin-gpx"};
  app.footer(kFooter);
  app.add_option("INPUT", line.input, "The GPX file, or - for standard input")->type_name("FILE")->required();
  app.add_option("OUTPUT", line.output, "The route file to write, or - for standard output")
      ->type_name("FILE")
      ->required();
  CLI::Option* smooth =
      app.add_option("--smooth", line.options.smooth_window_m,
                     "Width of the window that evens out GPS altitude noise (default 50; 0 turns smoothing off)")
          ->type_name("METRES")
          ->check(CLI::Validator(checkWindow, ""));
  CLI::Option* raw = app.add_flag("--no-smooth")->description("Keep the altitudes as recorded")->excludes(smooth);
  app.add_option("--track", line.options.track,
                 "Convert only the file's N-th track (from 1); by default all tracks and segments are joined in order")
      ->type_name("N")
      ->check(CLI::Validator(checkTrack, ""));
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "korbalin-gpx: " + std::string(error.what()) + "\n" + failed->help();
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error, out, err);
    return status == 0 ? 0 : kGpxUsage;
  }
  if (raw->count() > 0) line.options.smooth_window_m = 0.0;
  return kGpxGoOn;
}

}  // namespace korbalin::gpx
