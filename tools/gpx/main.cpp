// korbalin-gpx: converts a GPX track into a TRASA<n>.CSV route the game can race.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/gpx/gpx.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: korbalin-gpx INPUT.gpx OUTPUT.CSV [--smooth METRES | --no-smooth]\n"
    "\n"
    "Converts a GPX track (or route) into a route file for the game: one\n"
    "\"distance,altitude\" line per point, in metres. Name the output TRASA<n>.CSV\n"
    "and type <n> at the game's route prompt to race it.\n"
    "\n"
    "  --smooth METRES  width of the window that evens out GPS altitude noise\n"
    "                   (default 50; 0 turns smoothing off)\n"
    "  --no-smooth      keep the altitudes as recorded\n"
    "  -h, --help       show this text\n";

int usageError(std::string_view why) {
  std::cerr << "korbalin-gpx: " << why << "\n" << kUsage;
  return kExitUsage;
}

std::optional<double> parseWindow(const std::string& text) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used != text.size() || !std::isfinite(value) || value < 0.0) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The number the rider types at the route prompt, when the name is TRASA<n>.CSV.
std::optional<std::string> routeNumber(const std::filesystem::path& output) {
  std::string name = output.filename().string();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  constexpr std::string_view kPrefix = "TRASA";
  constexpr std::string_view kSuffix = ".CSV";
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return digits;
}

}  // namespace

int main(int argc, char** argv) {
  korbalin::gpx::Options options;
  std::vector<std::string> paths;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      paths.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--no-smooth") {
      options.smooth_window_m = 0.0;
    } else if (arg == "--smooth" || arg.starts_with("--smooth=")) {
      std::string value;
      if (arg == "--smooth") {
        if (i + 1 >= argc) return usageError("--smooth needs a window in metres");
        value = argv[++i];
      } else {
        value = arg.substr(std::string_view("--smooth=").size());
      }
      const auto window = parseWindow(value);
      if (!window) return usageError("--smooth needs a number of metres, 0 or more, not \"" + value + "\"");
      options.smooth_window_m = *window;
    } else {
      return usageError("unknown option " + arg);
    }
  }
  if (paths.size() != 2) return usageError("expected an input GPX file and an output CSV file");

  const std::filesystem::path input = paths[0];
  const std::filesystem::path output = paths[1];
  std::error_code ec;
  if (std::filesystem::equivalent(input, output, ec)) {
    std::cerr << "korbalin-gpx: " << output.string() << " is the input file; refusing to overwrite it\n";
    return kExitFailure;
  }
  try {
    const korbalin::gpx::Profile profile = korbalin::gpx::convertGpxFile(input, options);
    korbalin::gpx::writeRouteCsv(output, profile.records);
    std::cout << "Zapisano: " << output.string() << "\n" << korbalin::gpx::formatSummary(profile.summary);
    if (const auto number = routeNumber(output)) {
      std::cout << "Numer trasy: " << *number << "\n";
    } else {
      std::cerr << "korbalin-gpx: note: the game finds routes named TRASA<n>.CSV\n";
    }
  } catch (const korbalin::gpx::GpxError& e) {
    std::cerr << "korbalin-gpx: " << e.what() << "\n";
    return kExitFailure;
  } catch (const std::exception& e) {
    std::cerr << "korbalin-gpx: " << input.string() << ": " << e.what() << "\n";
    return kExitFailure;
  }
  return 0;
}
