#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/command_line.h"
#include "tests/command_line_run.h"

namespace korbalin {
namespace {

TEST(HistoryOptions, TheHistoryFileNoHistoryAndTheRideFolder) {
  struct Case {
    std::vector<const char*> arguments;
    int status;
    const char* history;
    bool noHistory;
    const char* rides;
  };
  const std::vector<Case> cases = {
      {{}, kCommandLineGoOn, "", false, ""},
      {{"--history", "/tmp/h.sqlite"}, kCommandLineGoOn, "/tmp/h.sqlite", false, ""},
      {{"--history=rel/h.sqlite", "--fit-dir", "rides"}, kCommandLineGoOn, "rel/h.sqlite", false, "rides"},
      {{"--no-history", "--fit-dir", "rides"}, kCommandLineGoOn, "", true, "rides"},
      {{"--no-history", "--history", "h.sqlite"}, kExitUsage, "", false, ""},
      {{"--history"}, kExitUsage, "", false, ""},
      {{"--fit-dir"}, kExitUsage, "", false, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* arg : c.arguments) shown += std::string(arg) + " ";
    const test::ParsedCommandLine parsed = test::parseArguments(c.arguments);
    const CommandLine& options = parsed.options;
    EXPECT_EQ(parsed.status, c.status) << shown;
    if (c.status != kCommandLineGoOn) {
      EXPECT_EQ(parsed.err.rfind("korbalin: ", 0), 0u) << shown << parsed.err;
      continue;
    }
    EXPECT_EQ(options.historyPath, c.history) << shown;
    EXPECT_EQ(options.noHistory, c.noHistory) << shown;
    EXPECT_EQ(options.rideFolder, c.rides) << shown;
  }
}

TEST(HistoryOptions, TheRideFilesLaps) {
  const struct {
    std::vector<const char*> arguments;
    int status;
    LapSplit laps;
  } cases[] = {
      {{}, kCommandLineGoOn, LapSplit::Kilometre},
      {{"--laps", "km"}, kCommandLineGoOn, LapSplit::Kilometre},
      {{"--laps=none", "--fit-dir", "rides"}, kCommandLineGoOn, LapSplit::Whole},
      {{"--laps", "mile"}, kExitUsage, LapSplit::Kilometre},
      {{"--laps"}, kExitUsage, LapSplit::Kilometre},
  };
  for (const auto& c : cases) {
    const test::ParsedCommandLine parsed = test::parseArguments(c.arguments);
    const std::string shown = c.arguments.empty() ? "" : c.arguments.back();
    EXPECT_EQ(parsed.status, c.status) << shown << parsed.err;
    if (c.status == kCommandLineGoOn) {
      EXPECT_EQ(parsed.options.laps, c.laps) << shown;
      EXPECT_FALSE(parsed.options.simulated) << shown;
    }
  }
  const test::ParsedCommandLine simulated = test::parseArguments({"--fit-dir", "rides", "--simulated"});
  EXPECT_EQ(simulated.status, kCommandLineGoOn) << simulated.err;
  EXPECT_TRUE(simulated.options.simulated);
}

}  // namespace
}  // namespace korbalin
