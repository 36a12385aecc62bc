#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/child_run.h"
#include "tests/gpx/gpx_fixtures.h"

namespace korbalin::gpx {
namespace {

using test::fixturePath;

using test::fileBytes;

using test::TempDir;

const std::string kTool = std::string(KORBALIN_BINARY_DIR) + "/korbalin-gpx";

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built tool with its output captured in files beside `dir`, so that
// the folder shows only what the tool left; `cwd` is where it runs.
ToolRun runTool(const TempDir& dir, const std::string& args, const std::string& stdin_path = "/dev/null",
                const std::string& cwd = ".") {
  const auto out = dir.path().parent_path() / (dir.path().filename().string() + ".out");
  const auto err = dir.path().parent_path() / (dir.path().filename().string() + ".err");
  const std::string command = "cd '" + cwd + "' && '" + kTool + "' " + args + " >'" + out.string() + "' 2>'" +
                              err.string() + "' <'" + stdin_path + "'";
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = fileBytes(out);
  run.err = fileBytes(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

// Runs the tool into a pipe whose reader has already gone.
ToolRun runIntoClosedPipe(const std::vector<std::string>& args) {
  std::vector<std::string> words{kTool};
  words.insert(words.end(), args.begin(), args.end());
  const test::ProgramRun program = test::runIntoClosedPipe(words);
  ToolRun run;
  run.status = program.status;
  run.err = program.err;
  return run;
}

// gpx10_meridian.gpx as a route: its three points a thousandth of a degree apart
// along the 19th meridian, each with its place.
const std::string kMeridianRoute =
    "0.0,200.0,50.0000000,19.0000000\n111.2,210.0,50.0010000,19.0000000\n222.5,220.0,50.0020000,19.0000000\n";

void expectAll(const std::string& text, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    EXPECT_NE(text.find(part), std::string::npos) << "no \"" << part << "\" in:\n" << text;
  }
}

TEST(Cli, ConvertsATrackAndPrintsTheSummary) {
  TempDir dir;
  const auto output = dir.path() / "TRASA12.CSV";
  const ToolRun run = runTool(dir, fixturePath("gpx10_meridian.gpx") + " " + output.string() + " --no-smooth");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fileBytes(output), kMeridianRoute);
  for (const char* label :
       {"Punkty: 3", "Dlugosc: 0,2 km", "Najnizej: 200 m", "Najwyzej: 220 m", "Podjazdy: 20 m", "Numer trasy: 12"}) {
    EXPECT_NE(run.out.find(label), std::string::npos) << "no \"" << label << "\" in:\n" << run.out;
  }
}

TEST(Cli, SmoothOptionTakesAWindow) {
  TempDir dir;
  std::vector<test::Pt> points = test::meridianPoints(40, 0.0001, [](int) { return 100.0; });
  points[20].ele = 500.0;
  const auto input = dir.path() / "spike.gpx";
  std::ofstream(input) << test::trackGpx(points);
  const auto output = dir.path() / "TRASA1.CSV";
  for (const char* option : {"--smooth 80", "--smooth=80", ""}) {
    const ToolRun run = runTool(dir, input.string() + " " + output.string() + " " + option);
    ASSERT_EQ(run.status, 0) << option << ": " << run.err;
    EXPECT_EQ(fileBytes(output).find("500.0"), std::string::npos) << option;
  }
  const ToolRun raw = runTool(dir, "--no-smooth " + input.string() + " " + output.string());
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_NE(fileBytes(output).find("500.0"), std::string::npos);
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
  // A wrong command line is told as the game and korbalin-results tell it: the error, then the usage.
  EXPECT_EQ(run.err.find("Usage: korbalin-gpx [OPTIONS] INPUT OUTPUT") != std::string::npos, c.status == 2) << run.err;
  EXPECT_TRUE(dir.entries().empty()) << "left behind: " << dir.entries().front();
}

INSTANTIATE_TEST_SUITE_P(
    Gpx, CliFailure,
    ::testing::Values(
        FailureCase{"NoArguments", "", "", 2, "INPUT is required"},
        FailureCase{"OneArgument", "", fixturePath("gpx10_meridian.gpx"), 2, "OUTPUT is required"},
        FailureCase{"UnknownOption", fixturePath("gpx10_meridian.gpx"), "--fast", 2, "--fast"},
        FailureCase{"SmoothWithoutValue", fixturePath("gpx10_meridian.gpx"), "--smooth", 2,
                    "--smooth: 1 required METRES missing"},
        FailureCase{"SmoothNotANumber", fixturePath("gpx10_meridian.gpx"), "--smooth wide", 2, "wide"},
        FailureCase{"SmoothNegative", fixturePath("gpx10_meridian.gpx"), "--smooth -5", 2, "not \"-5\""},
        FailureCase{"MissingInput", fixturePath("absent.gpx"), "", 1, "absent.gpx"},
        FailureCase{"Malformed", fixturePath("malformed.gpx"), "", 1, "malformed.gpx"},
        FailureCase{"NotGpx", fixturePath("page.html"), "", 1, "page.html"},
        FailureCase{"WaypointsOnly", fixturePath("waypoints_only.gpx"), "", 1, "waypoints"},
        FailureCase{"SmoothValueLong", fixturePath("gpx10_meridian.gpx"), "--smooth " + std::string(5000, '9') + "x", 2,
                    "99999...\""},
        FailureCase{"TrackWithoutValue", fixturePath("two_tracks_far_apart.gpx"), "--track", 2,
                    "--track: 1 required N missing"},
        FailureCase{"TrackZero", fixturePath("two_tracks_far_apart.gpx"), "--track 0", 2,
                    "a track number, 1 or more, not \"0\""},
        FailureCase{"TrackNotANumber", fixturePath("two_tracks_far_apart.gpx"), "--track=first", 2, "not \"first\""},
        FailureCase{"TrackNegative", fixturePath("two_tracks_far_apart.gpx"), "--track -1", 2, "not \"-1\""},
        FailureCase{"TrackBeyondTheFile", fixturePath("two_tracks_far_apart.gpx"), "--track 4", 1,
                    "has no track 4: it holds 3 tracks"},
        FailureCase{"TrackEmpty", fixturePath("two_tracks_far_apart.gpx"), "--track 2", 1, "track 2 holds no points"}),
    test::CaseName());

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
  const std::string before = fileBytes(input);
  const ToolRun run = runTool(dir, input.string() + " " + input.string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(fileBytes(input), before);
}

TEST(Cli, DashWritesTheRouteToStandardOutputAndTheSummaryAside) {
  TempDir dir;
  const ToolRun run =
      runTool(dir, fixturePath("gpx10_meridian.gpx") + " - --no-smooth", "/dev/null", dir.path().string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kMeridianRoute);
  expectAll(run.err, {"Punkty: 3", "Podjazdy: 20 m"});
  EXPECT_TRUE(dir.entries().empty()) << "left behind: " << dir.entries().front();
}

TEST(Cli, AReaderThatHasGoneIsReportedOnceAndFailsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool route_written;
  };
  TempDir dir;
  const std::string output = (dir.path() / "TRASA6.CSV").string();
  const std::string track = fixturePath("gpx10_meridian.gpx");
  for (const Case& c :
       {Case{"route to standard output", {track, "-", "--no-smooth"}, false},
        Case{"summary of a written route", {track, output, "--no-smooth"}, true}, Case{"help", {"--help"}, false}}) {
    SCOPED_TRACE(c.name);
    const ToolRun run = runIntoClosedPipe(c.args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "korbalin-gpx: cannot write standard output: Broken pipe\n");
    EXPECT_EQ(std::filesystem::exists(output), c.route_written);
    if (c.route_written) {
      EXPECT_EQ(fileBytes(output), kMeridianRoute);
    }
    std::filesystem::remove(output);
  }
}

TEST(Cli, DashReadsStandardInput) {
  TempDir dir;
  const auto output = dir.path() / "TRASA12.CSV";
  const ToolRun run = runTool(dir, "- " + output.string() + " --no-smooth", fixturePath("gpx10_meridian.gpx"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fileBytes(output), kMeridianRoute);
}

TEST(Cli, EndlessStandardInputIsRefusedAtTheLimit) {
  TempDir dir;
  const ToolRun run = runTool(dir, "- " + (dir.path() / "TRASA1.CSV").string(), "/dev/zero");
  EXPECT_EQ(run.status, 1);
  expectAll(run.err, {"cannot read standard input: more than 256 MB"});
  EXPECT_TRUE(dir.entries().empty());
}

TEST(Cli, JoinsTracksLeavingTheGapsOutAndWarnsOfFarOnes) {
  TempDir dir;
  const auto output = dir.path() / "TRASA3.CSV";
  const ToolRun all = runTool(dir, fixturePath("two_tracks_far_apart.gpx") + " " + output.string());
  ASSERT_EQ(all.status, 0) << all.err;
  expectAll(all.out, {"Dlugosc: 0,3 km", "Slady: 2, odcinki: 3\n"});
  expectAll(all.err, {"korbalin-gpx: warning: track 3 starts 406.3 km from the end of track 1;"});

  const ToolRun one = runTool(dir, fixturePath("two_tracks_far_apart.gpx") + " " + output.string() + " --track 3");
  ASSERT_EQ(one.status, 0) << one.err;
  expectAll(one.out, {"Dlugosc: 0,2 km", "Najnizej: 900 m", "Slady: 1, odcinki: 2\n"});
  EXPECT_EQ(one.err.find("warning"), std::string::npos) << one.err;
}

TEST(Cli, ElevationsOutOfRangeAreCountedAndFilledIn) {
  TempDir dir;
  std::string doc = test::trackGpx(test::meridianPoints(6, 0.001, [](int) { return 100.0; }));
  std::size_t at = 0;
  for (const char* wild : {"2e9", "1.7e308", "1e100"}) {
    at = doc.find("<ele>100</ele>", at + 1);
    doc.replace(at, 14, std::string("<ele>") + wild + "</ele>");
  }
  const auto input = dir.path() / "wild.gpx";
  std::ofstream(input) << doc;
  const auto output = dir.path() / "TRASA8.CSV";
  const ToolRun run = runTool(dir, input.string() + " " + output.string());
  ASSERT_EQ(run.status, 0) << run.err;
  expectAll(run.out,
            {"Najnizej: 100 m", "Najwyzej: 100 m", "Wysokosci uzupelnione: 3 (poza zakresem -500..9000 m: 3)"});
  EXPECT_EQ(fileBytes(output).find("nan"), std::string::npos) << fileBytes(output);
}

TEST(Cli, RouteTheGameWouldRefuseIsNotWritten) {
  TempDir dir;
  std::vector<test::Pt> hops;
  for (int i = 0; i <= 60; ++i) hops.push_back({0.0, i % 2 == 0 ? 0.0 : 180.0, 100.0});
  const auto input = dir.path() / "hops.gpx";
  std::ofstream(input) << test::trackGpx(hops);
  const ToolRun run = runTool(dir, input.string() + " " + (dir.path() / "TRASA9.CSV").string());
  EXPECT_EQ(run.status, 1);
  expectAll(run.err, {"route not written", "TRASA9.CSV", "jest poza zakresem"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"hops.gpx"});
}

TEST(Cli, OutputThatIsNoRegularFileIsLeftAsItIs) {
  TempDir dir;
  const auto fifo = dir.path() / "TRASA1.CSV";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const auto link = dir.path() / "TRASA2.CSV";
  std::filesystem::create_symlink("/dev/null", link);
  for (const auto& output : {fifo, link}) {
    const ToolRun run = runTool(dir, fixturePath("gpx10_meridian.gpx") + " " + output.string());
    EXPECT_EQ(run.status, 1);
    expectAll(run.err, {"cannot write " + output.string(), "not a regular file"});
  }
  EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(dir.entries().size(), 2u);
}

}  // namespace
}  // namespace korbalin::gpx
