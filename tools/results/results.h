// korbalin-results: the stored races as tables, a race's figures, the bests per route, and ride files to export.
#pragma once

#include <iosfwd>
#include <string>

namespace korbalin {

inline constexpr int kResultsFailure = 1;  // no such race or rider, an unreadable history, a file not written
inline constexpr int kResultsUsage = 2;    // a wrong command line
// The chart's picture, pixels: the window's size at the start.
inline constexpr int kChartWidth = 1024;
inline constexpr int kChartHeight = 768;
inline constexpr int kMinChartSide = 100;
inline constexpr int kMaxChartSide = 8192;

// The whole tool: reads argv, and the settings file (--config FILE, else settingsPath; none when empty or with
// --no-config) for the options it shares with the game, prints to out, one line per problem to err, and returns the
// exit status. The environment's XDG_DATA_HOME and HOME give the history's default place.
int runResults(int argc, const char* const* argv, const std::string& settingsPath, std::ostream& out,
               std::ostream& err);
// The same without a default settings file.
int runResults(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace korbalin
