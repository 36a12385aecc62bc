#include "control/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/command_line_run.h"

namespace korbalin {
namespace {

struct CommandLineCase {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  int status;
  double pace;          // when the program goes on
  const char* message;  // in the error's first line, or in the standard output
};

class CommandLines : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLines, GiveTheirStatusAndMessage) {
  const CommandLineCase& c = GetParam();
  const test::ParsedCommandLine parsed = test::parseArguments(c.arguments);
  const int status = parsed.status;
  const CommandLine& options = parsed.options;

  EXPECT_EQ(status, c.status);
  if (status == kCommandLineGoOn) {
    EXPECT_EQ(options.pace, c.pace);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.err, "");
  } else if (status == 0) {
    EXPECT_NE(parsed.out.find(c.message), std::string::npos) << parsed.out;
    EXPECT_EQ(parsed.err, "");
  } else {
    // One line that says what is wrong, then the usage.
    const std::string text = parsed.err;
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.rfind("korbalin: ", 0), 0u) << text;
    EXPECT_NE(first.find(c.message), std::string::npos) << text;
    EXPECT_NE(text.find("Usage: korbalin [OPTIONS]", first.size()), std::string::npos) << text;
    EXPECT_EQ(parsed.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLines,
    ::testing::Values(CommandLineCase{"Bare", {}, kCommandLineGoOn, kUnpaced, ""},
                      CommandLineCase{"Pace", {"--pace", "10"}, kCommandLineGoOn, 10, ""},
                      CommandLineCase{"PaceWithEquals", {"--pace=0.5"}, kCommandLineGoOn, 0.5, ""},
                      CommandLineCase{"DecimalCommaPace", {"--pace", "2,5"}, kExitUsage, 0, "not 2,5"},
                      CommandLineCase{"PaceTwice", {"--pace", "1", "--pace", "3"}, kCommandLineGoOn, 3, ""},
                      CommandLineCase{"Help", {"--help"}, 0, 0, "Usage: korbalin [OPTIONS]"},
                      CommandLineCase{"ShortHelp", {"-h"}, 0, 0, "--pace PACE"},
                      CommandLineCase{"Version", {"--version"}, 0, 0, "korbalin 0."},
                      CommandLineCase{"ZeroPace", {"--pace", "0"}, kExitUsage, 0, "from 0.01 to 1000000, not 0"},
                      // Paces from 0.01 to 1,000,000; beyond them a race would
                      // stand still or no machine could follow.
                      CommandLineCase{"SlowestPace", {"--pace", "0.01"}, kCommandLineGoOn, 0.01, ""},
                      CommandLineCase{"FastestPace", {"--pace", "1000000"}, kCommandLineGoOn, 1e6, ""},
                      CommandLineCase{"FastestPaceWithPowerOfTen", {"--pace", "1e6"}, kCommandLineGoOn, 1e6, ""},
                      CommandLineCase{"JustBelowSlowestPace",
                                      {"--pace", "0.0099"},
                                      kExitUsage,
                                      0,
                                      "the pace must be a number from 0.01 to 1000000, not 0.0099"},
                      CommandLineCase{"JustAboveFastestPace", {"--pace", "1000000.5"}, kExitUsage, 0, "not 1000000.5"},
                      CommandLineCase{"NanosecondPace", {"--pace", "1e-9"}, kExitUsage, 0, "not 1e-9"},
                      CommandLineCase{"TinyPace", {"--pace", "1e-300"}, kExitUsage, 0, "not 1e-300"},
                      CommandLineCase{"HugePace", {"--pace", "1e308"}, kExitUsage, 0, "not 1e308"},
                      CommandLineCase{"PaceBeyondAnyNumber", {"--pace", "1e999"}, kExitUsage, 0, "not 1e999"},
                      CommandLineCase{"NegativePace", {"--pace", "-1"}, kExitUsage, 0, "not -1"},
                      CommandLineCase{"InfinitePace", {"--pace", "inf"}, kExitUsage, 0, "not inf"},
                      CommandLineCase{"NanPace", {"--pace", "nan"}, kExitUsage, 0, "not nan"},
                      CommandLineCase{"WordPace", {"--pace", "fast"}, kExitUsage, 0, "not fast"},
                      CommandLineCase{"MissingPace", {"--pace"}, kExitUsage, 0, "--pace"},
                      CommandLineCase{"UnknownOption", {"--fast"}, kExitUsage, 0, "--fast"},
                      CommandLineCase{"StrayArgument", {"TRASA4.CSV"}, kExitUsage, 0, "TRASA4.CSV"}),
    test::CaseName());

struct NetCase {
  std::vector<const char*> arguments;
  const char* error;  // in the error's first line; null when the program goes on
  bool host;
  std::uint16_t port;
  const char* joinHost;
  std::uint16_t joinPort;
  int ride;
  const char* code;
};

TEST(CommandLineNet, HostAndJoinTakeTheirOptionsAndRefuseWhatDoesNotGo) {
  const std::vector<NetCase> cases = {
      {{"--host"}, nullptr, true, 4741, "", 4741, 0, ""},
      {{"--host", "--port", "5000", "--code", "rower"}, nullptr, true, 5000, "", 4741, 0, "rower"},
      {{"--join", "127.0.0.1", "--ride", "2"}, nullptr, false, 4741, "127.0.0.1", 4741, 2, ""},
      {{"--join", "gospodarz:6000", "--ride", "3", "--code", "x"}, nullptr, false, 4741, "gospodarz", 6000, 3, "x"},
      {{"--join", "a", "--ride", "4"}, "--ride", false, 0, "", 0, 0, ""},
      {{"--join", "a", "--ride", "0"}, "--ride", false, 0, "", 0, 0, ""},
      {{"--join", "a"}, "needs --ride R", false, 0, "", 0, 0, ""},
      {{"--join", "a", "--ride", "2", "--sensor", "1=C8:3A:35:0F:9E:01"}, "rides rider 2 only", false, 0, "", 0, 0, ""},
      {{"--join", "a", "--ride", "2", "--sensor", "2=C8:3A:35:0F:9E:01"}, nullptr, false, 4741, "a", 4741, 2, ""},
      {{"--ride", "1"}, "goes with --join", false, 0, "", 0, 0, ""},
      {{"--join", "a:70000", "--ride", "1"}, "not 70000", false, 0, "", 0, 0, ""},
      {{"--join", ":5", "--ride", "1"}, "no host", false, 0, "", 0, 0, ""},
      {{"--host", "--join", "a", "--ride", "1"}, "excludes", false, 0, "", 0, 0, ""},
      {{"--port", "5000"}, "goes with --host", false, 0, "", 0, 0, ""},
      {{"--listen", "127.0.0.1"}, "goes with --host", false, 0, "", 0, 0, ""},
      {{"--host", "--listen", "localhost"}, "--listen", false, 0, "", 0, 0, ""},
      {{"--host", "--listen", "127.0.0.1"}, nullptr, true, 4741, "", 4741, 0, ""},
      {{"--host", "--port", "0"}, "--port", false, 0, "", 0, 0, ""},
      {{"--code", "x"}, "goes with --host, --join or --server", false, 0, "", 0, 0, ""},
      {{"--host", "--code", "0123456789abcdef0123456789abcdef!"}, "1 to 32 characters", false, 0, "", 0, 0, ""},
      {{"--host", "--scan"}, "network", false, 0, "", 0, 0, ""},
      {{"--host", "--ghost", "best"}, "--ghost: cannot go with a race over the network", false, 0, "", 0, 0, ""},
      {{"--join", "a", "--ride", "2", "--ghost", "last"}, "--ghost: cannot go", false, 0, "", 0, 0, ""},
      {{"--host", "--history", "h.sqlite"}, "--history: cannot go", false, 0, "", 0, 0, ""},
      {{"--join", "a", "--ride", "1", "--fit-dir", "rides"}, "--fit-dir: cannot go", false, 0, "", 0, 0, ""},
      // It keeps nothing anyway.
      {{"--host", "--no-history"}, nullptr, true, 4741, "", 4741, 0, ""},
  };
  for (const NetCase& c : cases) {
    const test::ParsedCommandLine parsed = test::parseArguments(c.arguments);
    const int status = parsed.status;
    const CommandLine& options = parsed.options;
    const std::string first = parsed.err.substr(0, parsed.err.find('\n'));
    if (c.error) {
      EXPECT_EQ(status, kExitUsage) << c.arguments[0] << " " << first;
      EXPECT_NE(first.find(c.error), std::string::npos) << first;
      continue;
    }
    ASSERT_EQ(status, kCommandLineGoOn) << first;
    EXPECT_EQ(options.host, c.host);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.joinHost, c.joinHost);
    EXPECT_EQ(options.joinPort, c.joinPort);
    EXPECT_EQ(options.ride, c.ride);
    EXPECT_EQ(options.code, c.code);
  }
}

struct ServerCase {
  std::vector<const char*> arguments;
  const char* error;  // in the error's first line; null when the program goes on
  const char* host;
  std::uint16_t port;
  const char* race;
  bool open;
  int power;
  const char* route;
  int startRiders;
};

TEST(CommandLineServer, RacesThroughAServerTakeTheirOptionsAndRefuseWhatDoesNotGo) {
  const std::vector<ServerCase> cases = {
      {{"--server", "s.example", "--race", "wieczor", "--no-window"},
       nullptr,
       "s.example",
       4741,
       "wieczor",
       false,
       200,
       "",
       1},
      {{"--server", "s:5000", "--open", "w", "--no-window", "--route", "4", "--power", "350", "--start-riders", "24",
        "--code", "kot"},
       nullptr,
       "s",
       5000,
       "w",
       true,
       350,
       "4",
       24},
      {{"--server", "s", "--no-window"}, "needs --open NAME or --race NAME", "", 0, "", false, 0, "", 0},
      {{"--server", "s", "--race", "w"}, "need --no-window", "", 0, "", false, 0, "", 0},
      {{"--server", "s", "--open", "w", "--no-window"}, "needs --route", "", 0, "", false, 0, "", 0},
      {{"--server", "s", "--open", "w", "--race", "w", "--no-window"}, "excludes", "", 0, "", false, 0, "", 0},
      {{"--server", "s", "--race", "dwa slowa", "--no-window"}, "without spaces", "", 0, "", false, 0, "", 0},
      {{"--server", "s", "--race", "0123456789abcdef0123456789abcdefX", "--no-window"},
       "1 to 32",
       "",
       0,
       "",
       false,
       0,
       "",
       0},
      {{"--server", "s:0", "--race", "w", "--no-window"}, "--server", "", 0, "", false, 0, "", 0},
      {{"--server", "s", "--race", "w", "--no-window", "--power", "2001"}, "--power", "", 0, "", false, 0, "", 0},
      {{"--server", "s", "--race", "w", "--no-window", "--sensor", "2=AA:BB:CC:DD:EE:FF"},
       "one rider: rider 1, not rider 2",
       "",
       0,
       "",
       false,
       0,
       "",
       0},
      {{"--server", "s", "--race", "w", "--no-window", "--sensor", "1=AA:BB:CC:DD:EE:FF", "--power", "300"},
       "--power: cannot go with --sensor",
       "",
       0,
       "",
       false,
       0,
       "",
       0},
      {{"--server", "s", "--race", "w", "--no-window", "--hr", "1=AA:BB:CC:DD:EE:FF"},
       "cannot go with --hr or --cadence for now",
       "",
       0,
       "",
       false,
       0,
       "",
       0},
      {{"--server", "s", "--race", "w", "--no-window", "--route", "4"},
       "--route: goes with --open",
       "",
       0,
       "",
       false,
       0,
       "",
       0},
      {{"--server", "s", "--race", "w", "--no-window", "--start-riders", "2"},
       "--start-riders: goes with --open",
       "",
       0,
       "",
       false,
       0,
       "",
       0},
      {{"--server", "s", "--open", "w", "--no-window", "--route", "4", "--start-riders", "101"},
       "--start-riders",
       "",
       0,
       "",
       false,
       0,
       "",
       0},
      // The machine's one rider on its device.
      {{"--server", "s", "--race", "w", "--no-window", "--sensor", "1=C8:3A:35:0F:9E:01"},
       nullptr,
       "s",
       4741,
       "w",
       false,
       200,
       "",
       1},
      {{"--server", "s", "--race", "w", "--no-window", "--host"}, "excludes", "", 0, "", false, 0, "", 0},
      {{"--server", "s", "--race", "w", "--no-window", "--ghost", "best"},
       "--ghost: cannot go",
       "",
       0,
       "",
       false,
       0,
       "",
       0},
      {{"--race", "w"}, "--race: goes with --server", "", 0, "", false, 0, "", 0},
      {{"--no-window"}, "--no-window: goes with --server", "", 0, "", false, 0, "", 0},
      {{"--power", "100"}, "--power: goes with --no-window", "", 0, "", false, 0, "", 0},
  };
  for (const ServerCase& c : cases) {
    const test::ParsedCommandLine parsed = test::parseArguments(c.arguments);
    const CommandLine& options = parsed.options;
    const std::string first = parsed.err.substr(0, parsed.err.find('\n'));
    if (c.error) {
      EXPECT_EQ(parsed.status, kExitUsage) << c.arguments[0] << " " << first;
      EXPECT_NE(first.find(c.error), std::string::npos) << first;
      continue;
    }
    ASSERT_EQ(parsed.status, kCommandLineGoOn) << first;
    EXPECT_EQ(options.serverHost, c.host);
    EXPECT_EQ(options.serverPort, c.port);
    EXPECT_EQ(options.raceName, c.race);
    EXPECT_EQ(options.openRace, c.open);
    EXPECT_TRUE(options.noWindow);
    EXPECT_EQ(options.power, c.power);
    EXPECT_EQ(options.route, c.route);
    EXPECT_EQ(options.startRiders, c.startRiders);
  }
}

}  // namespace
}  // namespace korbalin
