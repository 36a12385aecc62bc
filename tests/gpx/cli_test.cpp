#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/gpx/gpx_fixtures.h"

namespace korbalin::gpx {
namespace {

using testing::fixturePath;

using testing::slurp;

using testing::TempDir;

const std::string kTool = std::string(KORBALIN_BINARY_DIR) + "/korbalin-gpx";

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built tool with its output captured in files inside `dir`; the
// capture files are removed so that the folder shows only what the tool left.
ToolRun runTool(const TempDir& dir, const std::string& args) {
  const auto out = dir.path().parent_path() / (dir.path().filename().string() + ".out");
  const auto err = dir.path().parent_path() / (dir.path().filename().string() + ".err");
  const std::string command =
      "'" + kTool + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

TEST(Cli, ConvertsATrackAndPrintsTheSummary) {
  TempDir dir;
  const auto output = dir.path() / "TRASA12.CSV";
  const ToolRun run = runTool(dir, fixturePath("gpx10_meridian.gpx") + " " + output.string() + " --no-smooth");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(slurp(output), "0.0,200.0\n111.2,210.0\n222.5,220.0\n");
  for (const char* label :
       {"Punkty: 3", "Dlugosc: 0,2 km", "Najnizej: 200 m", "Najwyzej: 220 m", "Podjazdy: 20 m", "Numer trasy: 12"}) {
    EXPECT_NE(run.out.find(label), std::string::npos) << "no \"" << label << "\" in:\n" << run.out;
  }
}

TEST(Cli, SmoothOptionTakesAWindow) {
  TempDir dir;
  std::vector<testing::Pt> points = testing::meridianPoints(40, 0.0001, [](int) { return 100.0; });
  points[20].ele = 500.0;
  const auto input = dir.path() / "spike.gpx";
  std::ofstream(input) << testing::trackGpx(points);
  const auto output = dir.path() / "TRASA1.CSV";
  for (const char* option : {"--smooth 80", "--smooth=80", ""}) {
    const ToolRun run = runTool(dir, input.string() + " " + output.string() + " " + option);
    ASSERT_EQ(run.status, 0) << option << ": " << run.err;
    EXPECT_EQ(slurp(output).find("500.0"), std::string::npos) << option;
  }
  const ToolRun raw = runTool(dir, "--no-smooth " + input.string() + " " + output.string());
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_NE(slurp(output).find("500.0"), std::string::npos);
}

struct FailureCase {
  const char* name;
  std::string input;  // the input argument; empty leaves both files out
  std::string extra;  // further arguments
  int status;
  const char* message_part;

  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class CliFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CliFailure, ExitsNonZeroAndLeavesNoRoute) {
  TempDir dir;
  const FailureCase& c = GetParam();
  const std::string output = (dir.path() / "TRASA5.CSV").string();
  const std::string args = c.input.empty() ? c.extra : c.input + " " + output + " " + c.extra;
  const ToolRun run = runTool(dir, args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.message_part), std::string::npos) << run.err;
  EXPECT_TRUE(dir.entries().empty()) << "left behind: " << dir.entries().front();
}

INSTANTIATE_TEST_SUITE_P(
    Gpx, CliFailure,
    ::testing::Values(FailureCase{"NoArguments", "", "", 2, "usage:"},
                      FailureCase{"OneArgument", "", fixturePath("gpx10_meridian.gpx"), 2, "usage:"},
                      FailureCase{"UnknownOption", fixturePath("gpx10_meridian.gpx"), "--fast", 2, "--fast"},
                      FailureCase{"SmoothWithoutValue", fixturePath("gpx10_meridian.gpx"), "--smooth", 2, "usage:"},
                      FailureCase{"SmoothNotANumber", fixturePath("gpx10_meridian.gpx"), "--smooth wide", 2, "wide"},
                      FailureCase{"SmoothNegative", fixturePath("gpx10_meridian.gpx"), "--smooth -5", 2, "usage:"},
                      FailureCase{"MissingInput", fixturePath("absent.gpx"), "", 1, "absent.gpx"},
                      FailureCase{"Malformed", fixturePath("malformed.gpx"), "", 1, "malformed.gpx"},
                      FailureCase{"NotGpx", fixturePath("page.html"), "", 1, "page.html"},
                      FailureCase{"WaypointsOnly", fixturePath("waypoints_only.gpx"), "", 1, "waypoints"}),
    testing::CaseName());

TEST(Cli, HelpGoesToStdoutAndSucceeds) {
  TempDir dir;
  const ToolRun run = runTool(dir, "--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--no-smooth"), std::string::npos);
}

TEST(Cli, RefusesToOverwriteItsInput) {
  TempDir dir;
  const auto input = dir.path() / "ride.gpx";
  std::filesystem::copy_file(fixturePath("gpx10_meridian.gpx"), input);
  const std::string before = slurp(input);
  const ToolRun run = runTool(dir, input.string() + " " + input.string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(slurp(input), before);
}

}  // namespace
}  // namespace korbalin::gpx
