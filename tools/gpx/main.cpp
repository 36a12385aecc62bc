// korbalin-gpx: converts a GPX track into a TRASA<n>.CSV route the game can race.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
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
    "usage: korbalin-gpx INPUT.gpx OUTPUT.CSV [--smooth METRES | --no-smooth] [--track N]\n"
    "\n"
    "Converts a GPX track (or route) into a route file for the game: one\n"
    "\"distance,altitude,latitude,longitude\" line per point, in metres and\n"
    "degrees; the places go into the ride files. Name the output TRASA<n>.CSV\n"
    "and type <n> at the game's route prompt to race it. \"-\" as INPUT reads\n"
    "standard input, as OUTPUT writes the route to standard output.\n"
    "\n"
    "  --smooth METRES  width of the window that evens out GPS altitude noise\n"
    "                   (default 50; 0 turns smoothing off)\n"
    "  --no-smooth      keep the altitudes as recorded\n"
    "  --track N        convert only the file's N-th track (from 1); by default\n"
    "                   all tracks and segments are joined in order\n"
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

// A whole number from 1 up; anything else (0, a sign, a fraction, digits past
// what any file holds) is a wrong command line.
std::optional<std::size_t> parseTrackNumber(const std::string& text) {
  constexpr std::size_t kMaxDigits = 9;
  if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

// The value of "--name VALUE" or "--name=VALUE"; empty when it is missing.
std::optional<std::string> optionValue(int argc, char** argv, int& i, std::string_view name) {
  const std::string arg = argv[i];
  if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  if (i + 1 >= argc) return std::nullopt;
  return std::string(argv[++i]);
}

// Everything for standard output goes through here: a reader that has gone
// is reported once, and the tool ends with a failure.
bool writeToStandardOutput(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
  return std::fflush(stdout) == 0;
}

// Right after writeToStandardOutput failed, while errno still says why.
int outputLost() {
  std::cerr << "korbalin-gpx: cannot write standard output: " << std::strerror(errno) << "\n";
  return kExitFailure;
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
  // A reader of the output that has gone is reported, not a reason to die;
  // past a file size limit a write fails and is reported as on a full disk.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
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
      return writeToStandardOutput(kUsage) ? 0 : outputLost();
    } else if (arg == "--no-smooth") {
      options.smooth_window_m = 0.0;
    } else if (arg == "--smooth" || arg.starts_with("--smooth=")) {
      const auto value = optionValue(argc, argv, i, "--smooth");
      if (!value) return usageError("--smooth needs a window in metres");
      const auto window = parseWindow(*value);
      if (!window) {
        return usageError("--smooth needs a number of metres, 0 or more, not " + korbalin::quoted(*value));
      }
      options.smooth_window_m = *window;
    } else if (arg == "--track" || arg.starts_with("--track=")) {
      const auto value = optionValue(argc, argv, i, "--track");
      if (!value) return usageError("--track needs a track number");
      const auto track = parseTrackNumber(*value);
      if (!track) {
        return usageError("--track needs a track number, 1 or more, not " + korbalin::quoted(*value));
      }
      options.track = *track;
    } else {
      return usageError("unknown option " + korbalin::shortened(arg));
    }
  }
  if (paths.size() != 2) return usageError("expected an input GPX file and an output CSV file");

  const std::filesystem::path input = paths[0];
  const std::filesystem::path output = paths[1];
  const bool to_stdout = output == "-";
  std::error_code ec;
  if (input != "-" && !to_stdout && std::filesystem::equivalent(input, output, ec)) {
    std::cerr << "korbalin-gpx: " << output.string() << " is the input file; refusing to overwrite it\n";
    return kExitFailure;
  }
  try {
    const korbalin::gpx::Profile profile = korbalin::gpx::convertGpxFile(input, options);
    for (const std::string& line : korbalin::gpx::describeGaps(profile.gaps, profile.summary.from_routes)) {
      std::cerr << "korbalin-gpx: warning: " << line << "\n";
    }
    if (to_stdout) {
      if (!writeToStandardOutput(korbalin::gpx::checkedRouteCsv(profile.records, "(standardowe wyjscie)"))) {
        return outputLost();
      }
      // The summary steps aside to standard error, so that the route can be piped on.
      std::cerr << "Zapisano: (standardowe wyjscie)\n" << korbalin::gpx::formatSummary(profile.summary);
      return 0;
    }
    korbalin::gpx::writeRouteCsv(output, profile.records);
    std::string report = "Zapisano: " + output.string() + "\n" + korbalin::gpx::formatSummary(profile.summary);
    const auto number = routeNumber(output);
    if (number) report += "Numer trasy: " + *number + "\n";
    // The route is written, but a summary that could not be shown is a failed write all the same.
    if (!writeToStandardOutput(report)) return outputLost();
    if (!number) std::cerr << "korbalin-gpx: note: the game finds routes named TRASA<n>.CSV\n";
  } catch (const korbalin::gpx::GpxError& e) {
    std::cerr << "korbalin-gpx: " << e.what() << "\n";
    return kExitFailure;
  } catch (const std::exception& e) {
    std::cerr << "korbalin-gpx: " << input.string() << ": " << e.what() << "\n";
    return kExitFailure;
  }
  return 0;
}
