/*
 * Feeds argument lists to the command line parser and checks how it takes --ghost: the requests it
 * yields, in order, or the usage error it stops with. Each row of the table at the end is one run.
 * The limit under test is that ghosts need riders without a sensor, so several rows combine both
 * options.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/command_line.h"
#include "tests/case_name.h"
#include "tests/command_line_run.h"

namespace korbalin {
namespace {

struct GhostOptionCase {
  const char* name;
  std::vector<const char*> args;  // after the program name
  int status;                     // kCommandLineGoOn or an exit status
  // Left empty in the rows that parse, where it is not looked at.
  const char* error;              // the start of the one-line error, with kExitUsage
  std::vector<GhostRequest> ghosts;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failing case would be printed as raw bytes.
void PrintTo(const GhostOptionCase& c, std::ostream* out) {
  *out << c.name;
}

class GhostOptions : public ::testing::TestWithParam<GhostOptionCase> {};

TEST_P(GhostOptions, AreCheckedBeforeAnyWindow) {
  const GhostOptionCase& c = GetParam();
  const test::ParsedCommandLine parsed = test::parseArguments(c.args);
  const CommandLine& options = parsed.options;
  ASSERT_EQ(parsed.status, c.status) << parsed.err;
  if (c.status == kExitUsage) {
    const std::string text = parsed.err;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
    EXPECT_NE(text.find("Usage:"), std::string::npos) << "no usage after the error";
    return;
  }
  // Stops the test on a different count, as the loop subscripts both lists with one index.
  ASSERT_EQ(options.ghosts.size(), c.ghosts.size());
  for (std::size_t i = 0; i < c.ghosts.size(); ++i) {
    EXPECT_EQ(options.ghosts[i].which, c.ghosts[i].which) << i;
    EXPECT_EQ(options.ghosts[i].raceId, c.ghosts[i].raceId) << i;
    EXPECT_EQ(options.ghosts[i].rider, c.ghosts[i].rider) << i;
  }
}

// The number before the equals sign is the rider put on the device. kA with kC leaves only rider 2
// free, and all three leave nobody for a ghost.
constexpr const char* kA = "1=AA:BB:CC:DD:EE:01";
constexpr const char* kB = "2=AA:BB:CC:DD:EE:02";
constexpr const char* kC = "3=AA:BB:CC:DD:EE:03";

// Both spellings, "--ghost last" and "--ghost=last", are covered, and 17:2 must come out as race
// 17, rider 2. Four ghosts are refused even with no sensor, being more than the three riders.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, GhostOptions,
    ::testing::Values(
        GhostOptionCase{"Bare", {}, kCommandLineGoOn, "", {}},
        GhostOptionCase{"ThreeInOrder",
                        {"--ghost", "best", "--ghost=last", "--ghost", "17:2"},
                        kCommandLineGoOn,
                        "",
                        {{GhostWhich::Best, 0, 0}, {GhostWhich::Last, 0, 0}, {GhostWhich::Ride, 17, 2}}},
        GhostOptionCase{"Four",
                        {"--ghost", "best", "--ghost", "best", "--ghost", "last", "--ghost", "1:1"},
                        kExitUsage,
                        "korbalin: --ghost: --ghost is given 4 times",
                        {}},
        GhostOptionCase{"EveryRiderOnADevice",
                        {"--sensor", kA, "--sensor", kB, "--sensor", kC, "--ghost", "best"},
                        kExitUsage,
                        "korbalin: --ghost: no rider is free for a ghost",
                        {}},
        GhostOptionCase{"OneFreeRiderTwoGhosts",
                        {"--sensor", kA, "--sensor", kC, "--ghost", "best", "--ghost", "last"},
                        kExitUsage,
                        "korbalin: --ghost: --ghost is given 2 times, but only 1 rider is not on a device",
                        {}},
        GhostOptionCase{"OneFreeRiderOneGhost",
                        {"--sensor", kA, "--sensor", kC, "--ghost", "last"},
                        kCommandLineGoOn,
                        "",
                        {{GhostWhich::Last, 0, 0}}},
        GhostOptionCase{"Malformed", {"--ghost", "fastest"}, kExitUsage, "korbalin: --ghost: expected best, last", {}},
        GhostOptionCase{"NoValue", {"--ghost"}, kExitUsage, "korbalin: ", {}}),
    test::CaseName());

}  // namespace
}  // namespace korbalin
