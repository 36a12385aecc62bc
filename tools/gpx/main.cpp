// korbalin-gpx: converts a GPX track into a TRASA<n>.CSV route the game can race.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/gpx/command_line.h"
#include "tools/gpx/gpx.h"

namespace {

// Everything for standard output goes through here: a reader that has gone
// is reported once, and the tool ends with a failure.
bool writeToStandardOutput(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
  return std::fflush(stdout) == 0;
}

// Right after writeToStandardOutput failed, while errno still says why.
int outputLost() {
  std::cerr << "korbalin-gpx: cannot write standard output: " << std::strerror(errno) << "\n";
  return korbalin::gpx::kGpxFailure;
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
  korbalin::gpx::GpxCommandLine command;
  std::ostringstream help;
  std::ostringstream wrong;
  const int status = korbalin::gpx::parseGpxCommandLine(argc, argv, command, help, wrong);
  std::cerr << wrong.str();
  if (status == 0) return writeToStandardOutput(help.str()) ? 0 : outputLost();
  if (status != korbalin::gpx::kGpxGoOn) return status;
  const korbalin::gpx::Options& options = command.options;

  const std::filesystem::path input = command.input;
  const std::filesystem::path output = command.output;
  const bool to_stdout = output == "-";
  std::error_code ec;
  if (input != "-" && !to_stdout && std::filesystem::equivalent(input, output, ec)) {
    std::cerr << "korbalin-gpx: " << output.string() << " is the input file; refusing to overwrite it\n";
    return korbalin::gpx::kGpxFailure;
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
    return korbalin::gpx::kGpxFailure;
  } catch (const std::exception& e) {
    std::cerr << "korbalin-gpx: " << input.string() << ": " << e.what() << "\n";
    return korbalin::gpx::kGpxFailure;
  }
  return 0;
}
