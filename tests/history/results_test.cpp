#include "tools/results/results.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "chart/chart.h"
#include "console/memory_console.h"
#include "history/history.h"
#include "route/route.h"
#include "tests/chart/axis_labels.h"
#include "tests/child_run.h"
#include "tests/history/race_fixture.h"
#include "trace/keep.h"

namespace korbalin {
namespace {

using test::commandOutput;
using test::fileBytes;
using test::kShaA;
using test::kShaB;
using test::kStart;
using test::makeRace;
using test::TempDir;
using test::writeBytes;

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun results(std::vector<std::string> args) {
  args.insert(args.begin(), "korbalin-results");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  const int status = runResults(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Two races on two routes: in the later one rider 1 does not finish and rider 2 wins.
class ResultsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = storeRace(path_, makeRace(kStart, "TRASA4.CSV", kShaA)).raceId;
    RaceRecord second = makeRace(kStart + 3600, "TRASA1.CSV", kShaB);
    second.end = RaceEnd::Escape;
    second.riders[0].finished = false;
    second.riders[0].place = 2;
    second.riders[1].place = 1;
    second.riders[1].raceTime = 99.99;
    second_ = storeRace(path_, second).raceId;
  }

  TempDir folder_;
  const std::string path_ = folder_ / "history.sqlite";
  std::int64_t first_ = 0, second_ = 0;
};

TEST_F(ResultsTool, ListsTheRacesNewestFirstWithEachRidersTimeAndTheWinner) {
  const ToolRun run = results({"--history", path_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "id data (UTC)          trasa      zawodnik 1   zawodnik 2   zawodnik 3   zwyciezca\n"
            " 2 2023-11-14 23:13:20 TRASA1.CSV nie ukonczyl T: 99 s      nie ukonczyl 2\n"
            " 1 2023-11-14 22:13:20 TRASA4.CSV T: 120 s     T: 130 s     nie ukonczyl 1\n");
  const ToolRun route = results({"--history", path_, "--route", "TRASA4.CSV"});
  ASSERT_EQ(lines(route.out).size(), 2u);
  EXPECT_EQ(lines(route.out)[1].substr(0, 2), " 1");
  const ToolRun limited = results({"--history", path_, "--limit", "1"});
  ASSERT_EQ(lines(limited.out).size(), 2u);
  EXPECT_EQ(lines(limited.out)[1].substr(0, 2), " 2");
}

TEST_F(ResultsTool, CsvHasAHeaderAndOneLinePerRiderWithTheExactFigures) {
  const ToolRun run = results({"--history", path_, "--csv", "--limit", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> rows = lines(run.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0],
            "race,start_utc,route,route_sha256,route_length_m,ended,rider,kind,device,mass_kg,finished,place,"
            "distance_m,time_s,energy_j,avg_speed_kmh");
  const std::string prefix = "2,2023-11-14 23:13:20,TRASA1.CSV," + kShaB + ",1200,escape,";
  // 1203.8 m / 120.37 s * 3.6 km/h, 205.5 W * 120.37 s.
  EXPECT_EQ(rows[1], prefix + "1,joystick,,80,0,2,1203.8,120.37,24736.035,36.00299077843316");
  EXPECT_EQ(rows[2].rfind(prefix + "2,device,AA:BB:CC:00:00:02,90,1,1,1203.8,99.99,", 0), 0u) << rows[2];
  EXPECT_EQ(rows[3].rfind(prefix + "3,constant_power,,100,0,3,", 0), 0u) << rows[3];
}

TEST_F(ResultsTool, ShowsOneRaceWithEveryRidersFiguresAsTheStatusLineWritesThem) {
  const ToolRun run = results({"--history", path_, "show", std::to_string(first_)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Wyscig 1\n"
            "Start: 2023-11-14 22:13:20 UTC\n"
            "Trasa: TRASA4.CSV, 1200 m, sha256 " +
                kShaA +
                "\n"
                "Krok: 0,01 s, tempo: 1, koniec: meta\n"
                "1: S: 1203 m     T: 120 s     Vs:  36,00 km/h     E: 24736J     joystick, 80 kg, miejsce 1\n"
                "   Moc: srednio 206 W, maks. 209 W     HR: srednio 135, maks. 149     K: srednio 85, maks. 90\n"
                "2: S: 1203 m     T: 130 s     Vs:  33,21 km/h     E: 26817J     urzadzenie AA:BB:CC:00:00:02, "
                "90 kg, miejsce 2\n"
                "   Moc: srednio 206 W, maks. 209 W     HR: brak     K: brak\n"
                "3: S: 1100 m     T: 130 s     Vs:  30,35 km/h     E: 26817J     stala moc, 100 kg, nie ukonczyl\n"
                "   Moc: srednio 206 W, maks. 209 W     HR: brak     K: brak\n");
}

// A race that rode a workout lists its steps under each rider: start, length, target, average power, compliance.
TEST_F(ResultsTool, ShowListsAWorkoutsStepsWithTheirAveragePowerAndCompliance) {
  RaceRecord race = makeRace(kStart + 60, "TRASA4.CSV", kShaA);
  race.workoutName = "Progi";
  race.workoutSteps = {{0, 90, false}, {90, 20.4, true}, {110.4, 600, false}};
  race.riders.resize(1);
  race.riders[0].ftp = 250;
  // 80 % and 63,64 % of the time with a target within it; the last step cut short by the ride's end.
  race.riders[0].steps = {{187.5, 190.4, 90, 90, 72}, {0, 120, 20.4, 0, 0}, {262.49, 258.5, 10, 11, 7}};
  const std::int64_t id = storeRace(path_, race).raceId;
  const std::vector<std::string> rows = lines(results({"--history", path_, "show", std::to_string(id)}).out);
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[4], "Trening: Progi, krokow: 3");
  EXPECT_EQ(rows[7], "   FTP: 250 W");
  EXPECT_EQ(rows[8], "   krok 1: od 0:00, 1:30, cel 188 W, moc srednio 190 W, w normie 80%");
  EXPECT_EQ(rows[9], "   krok 2: od 1:30, 0:20, cel swobodnie, moc srednio 120 W");
  EXPECT_EQ(rows[10], "   krok 3: od 1:50, 10:00, cel 262 W, moc srednio 259 W, w normie 64%");
}

// The averages and maxima a training log shows, worked out by hand from the
// fixture's trace: power E/T = 205.5 W and 200 W plus the second's ones digit
// (at most 209 W); rider 1's heart rate 120 plus the second mod 30 from 5 s on
// (1730 over 117 samples above 120: 134.8, at most 149) and cadence 80 plus
// the second mod 11 (615 over 122 samples: 85.04, at most 90). A pace other
// than 1, and a time step, take a comma like every figure.
TEST_F(ResultsTool, ShowGivesAverageAndMaximumPowerHeartRateAndCadence) {
  RaceRecord race = makeRace(kStart + 60, "TRASA4.CSV", kShaA);
  race.timeStep = 0.05;
  race.pace = 2.5;
  race.riders[2].trace.clear();
  race.riders[2].energy = 0;
  const std::int64_t id = storeRace(path_, race).raceId;
  const std::vector<std::string> rows = lines(results({"--history", path_, "show", std::to_string(id)}).out);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[3], "Krok: 0,05 s, tempo: 2,5, koniec: meta");
  EXPECT_EQ(rows[5], "   Moc: srednio 206 W, maks. 209 W     HR: srednio 135, maks. 149     K: srednio 85, maks. 90");
  // Rider 3 has no samples: no maximum, as its ride file states none.
  EXPECT_EQ(rows[9], "   Moc: srednio 0 W, maks. brak     HR: brak     K: brak");
}

// Race times are whole numbers of time steps: printed to the step's
// resolution, without the float noise of summing the steps.
TEST_F(ResultsTool, CsvTimesAreToTheTimeStepsResolution) {
  struct Case {
    double timeStep;
    double raceTime;
    const char* shown;
  };
  for (const Case& c : {Case{0.01, 1576.2199999987115, "1576.22"}, Case{0.05, 99.94999999999, "99.95"},
                        Case{0.3, 120.29999999999, "120.3"}, Case{1, 7.0000000001, "7"}, Case{0, 12.345, "12.345"}}) {
    RaceRecord race = makeRace(kStart + 90, "TRASA9.CSV", kShaA);
    race.timeStep = c.timeStep;
    race.riders.resize(1);
    race.riders[0].raceTime = c.raceTime;
    const std::int64_t id = storeRace(path_, race).raceId;
    const std::vector<std::string> rows = lines(results({"--history", path_, "--csv", "--route", "TRASA9.CSV"}).out);
    ASSERT_GE(rows.size(), 2u);
    std::string expected = ",1,joystick,,80,1,1,1203.8,";
    expected += c.shown;
    expected += ',';
    EXPECT_NE(rows[1].find(expected), std::string::npos) << rows[1];
    EXPECT_EQ(rows[1].rfind(std::to_string(id) + ",", 0), 0u);
  }
}

TEST_F(ResultsTool, BestGivesTheShortestFinishPerRouteContentAndKind) {
  const ToolRun run = results({"--history", path_, "best"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> rows = lines(run.out);
  ASSERT_EQ(rows.size(), 4u) << run.out;
  EXPECT_EQ(rows[1].substr(0, 50), "TRASA1.CSV bbbbbbbbbbbb urzadzenie T: 99 s      Vs");
  EXPECT_EQ(rows[2].substr(0, 50), "TRASA4.CSV aaaaaaaaaaaa urzadzenie T: 130 s     Vs");
  EXPECT_EQ(rows[3].substr(0, 50), "TRASA4.CSV aaaaaaaaaaaa joystick   T: 120 s     Vs");
  // The second race's joystick rider did not finish, so the first race's time stands.
  EXPECT_NE(rows[3].find(" 1 (zawodnik 1, "), std::string::npos) << rows[3];
}

TEST_F(ResultsTool, ExportsARideUnderAMadeNameAndNeverOverwritesWithoutForce) {
  const std::string out = folder_ / "ride.fit";
  ASSERT_EQ(results({"--history", path_, "export", "1", "--rider", "2", "-o", out}).status, 0);
  const std::string fit = fileBytes(out);
  ASSERT_GT(fit.size(), 14u);
  EXPECT_EQ(fit.substr(8, 4), ".FIT");

  writeBytes(out, "mine");
  const ToolRun refused = results({"--history", path_, "export", "1", "--rider", "2", "-o", out, "--format", "tcx"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(fileBytes(out), "mine");
  ASSERT_EQ(
      results({"--history", path_, "export", "1", "--rider", "2", "-o", out, "--format", "tcx", "--force"}).status, 0);
  EXPECT_EQ(fileBytes(out).substr(0, 5), "<?xml");

  // Without -o the name is made in the current folder.
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path());
  const ToolRun made = results({"--history", path_, "export", "2", "--rider", "1"});
  std::filesystem::current_path(here);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "2023-11-14_231320_TRASA1_rider1.fit\n");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "2023-11-14_231320_TRASA1_rider1.fit"));
}

// A race not run in real time is written only with --simulated, and then as a simulated ride.
TEST_F(ResultsTool, ExportsARaceNotInRealTimeOnlyWithSimulated) {
  RaceRecord paced = makeRace(kStart + 7200, "TRASA4.CSV", kShaA);
  paced.pace = 10;
  const std::int64_t id = storeRace(path_, paced).raceId;
  const std::string out = folder_ / "paced.tcx";
  const ToolRun refused = results({"--history", path_, "export", std::to_string(id), "--rider", "1", "-o", out});
  EXPECT_EQ(refused.status, kResultsFailure);
  EXPECT_EQ(refused.err, "korbalin-results: race " + std::to_string(id) +
                             " ran at pace 10, not in real time: --simulated writes it as a simulated ride\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  const ToolRun made = results(
      {"--history", path_, "export", std::to_string(id), "--rider", "1", "-o", out, "--format", "tcx", "--simulated"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(fileBytes(out).find("<Activity Sport=\"Other\">"), std::string::npos);
  EXPECT_NE(fileBytes(out).find("czas symulowany (tempo 10)"), std::string::npos);
}

// A lap a kilometre unless --laps none: rider 2's 1203.8 m are two laps.
TEST_F(ResultsTool, ExportsLapsPerKilometreOrOneForTheWholeRide) {
  const std::string out = folder_ / "ride.tcx";
  auto laps = [&](std::vector<std::string> arguments) {
    std::vector<std::string> all = {"--history", path_, "export",   "1",   "--rider", "2",
                                    "-o",        out,   "--format", "tcx", "--force"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ToolRun run = results(all);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string tcx = fileBytes(out);
    std::size_t count = 0;
    for (std::size_t at = tcx.find("<Lap "); at != std::string::npos; at = tcx.find("<Lap ", at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(laps({}), 2u);
  EXPECT_EQ(laps({"--laps", "km"}), 2u);
  EXPECT_EQ(laps({"--laps", "none"}), 1u);
  EXPECT_EQ(results({"--history", path_, "export", "1", "--rider", "2", "--laps", "mile"}).status, kResultsUsage);
}

// --force replaces a file and nothing else: a link is not written through, a
// FIFO neither blocks the tool nor turns into a file, a device node stays.
TEST_F(ResultsTool, ForceReplacesOnlyARegularFile) {
  const std::string target = folder_.write("target.fit", "someone else's");
  const std::string link = folder_ / "link.fit";
  std::filesystem::create_symlink(target, link);
  const std::string fifo = folder_ / "fifo.fit";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string kind;
  };
  for (const Case& c :
       {Case{link, "a symbolic link"}, Case{fifo, "a FIFO (named pipe)"}, Case{"/dev/null", "a device"}}) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"export", "1", "--rider", "1"}, std::vector<std::string>{"chart", "1"}}) {
      std::vector<std::string> args{"--history", path_};
      args.insert(args.end(), command.begin(), command.end());
      args.insert(args.end(), {"-o", c.path, "--force"});
      const ToolRun run = results(args);
      EXPECT_EQ(run.status, 1) << c.path;
      EXPECT_EQ(run.err, "korbalin-results: " + c.path + ": it is " + c.kind + ", not a regular file; left as it is\n");
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(fileBytes(target), "someone else's");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// A full disk (a small tmpfs of the test's own) keeps the file --force was to
// replace byte for byte, and leaves no part of the new one.
TEST_F(ResultsTool, ForceOnAFullDiskKeepsTheFileItWouldReplace) {
  const std::string disk = folder_ / "disk";
  std::filesystem::create_directory(disk);
  const test::ChildRun run = test::onSmallDisk(disk, 64 * 1024, [&] {
    std::string faults;
    const std::string old(6000, 'o');
    for (const char* name : {"/ride.fit", "/chart.png"}) writeBytes(disk + name, old);
    if (!test::fillDisk(disk + "/filler")) faults += "the disk never filled\n";
    const ToolRun exported =
        results({"--history", path_, "export", "1", "--rider", "1", "-o", disk + "/ride.fit", "--force"});
    const ToolRun charted = results({"--history", path_, "chart", "1", "-o", disk + "/chart.png", "--force"});
    for (const ToolRun& tool : {exported, charted}) {
      if (tool.status != 1) faults += "exit status " + std::to_string(tool.status) + "\n";
      if (tool.err.find(": No space left on device\n") == std::string::npos) faults += "said: " + tool.err;
    }
    for (const char* name : {"/ride.fit", "/chart.png"}) {
      if (fileBytes(disk + name) != old) faults += std::string(name) + " changed\n";
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(disk)) ++files;
    if (files != 3) faults += "a part file was left\n";
    return faults;
  });
  if (!run.ran) GTEST_SKIP() << "no tmpfs of the test's own: " << run.report;
  EXPECT_EQ(run.report, "");
}

// A chart too small for its text is no picture to keep: the tool names the
// size it needs and writes nothing; at that size it writes the chart.
TEST_F(ResultsTool, AChartTooSmallForItsTextIsRefusedWithTheSizeItNeeds) {
  const RaceRecord race = *readRace(path_, first_);
  const BoxSize least = chartMinimumSize(race, traceProfile(race));
  const std::string png = folder_ / "small.png";
  const ToolRun small =
      results({"--history", path_, "chart", std::to_string(first_), "-o", png, "--width", "320", "--height", "240"});
  EXPECT_EQ(small.status, 1);
  EXPECT_EQ(small.err, "korbalin-results: race " + std::to_string(first_) + "'s chart needs at least " +
                           std::to_string(least.width) + "x" + std::to_string(least.height) +
                           " pixels for its text; 320x240 would cut it\n");
  EXPECT_FALSE(std::filesystem::exists(png));
  const ToolRun fits = results({"--history", path_, "chart", std::to_string(first_), "-o", png, "--width",
                                std::to_string(least.width), "--height", std::to_string(least.height)});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(commandOutput("identify -format '%w %h' '" + png + "'"),
            std::to_string(least.width) + " " + std::to_string(least.height));
}

// Every subcommand's standard output, into a reader that has gone and onto a
// full disk (a small tmpfs of the test's own): one line says so and the exit
// status is 1, never a silent 0 or a death by SIGPIPE.
TEST_F(ResultsTool, LostStandardOutputIsReportedOnceWithExitStatusOne) {
  const std::string program = std::string(KORBALIN_BINARY_DIR) + "/korbalin-results";
  const std::string ride = folder_ / "ride.fit";
  const std::vector<std::vector<std::string>> commands = {
      {}, {"--csv"}, {"show", "1"}, {"best"}, {"export", "1", "--rider", "1", "-o", ride, "--force"}, {"--help"}};
  const auto words = [&](const std::vector<std::string>& command) {
    std::vector<std::string> all{program, "--history", path_};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  };
  for (const std::vector<std::string>& command : commands) {
    const test::ProgramRun run = test::runIntoClosedPipe(words(command));
    EXPECT_EQ(run.signal, 0) << words(command).back();
    EXPECT_EQ(run.status, 1) << words(command).back();
    EXPECT_EQ(run.err, "korbalin-results: cannot write standard output: Broken pipe\n") << words(command).back();
  }

  const std::string disk = folder_ / "disk";
  std::filesystem::create_directory(disk);
  const test::ChildRun full = test::onSmallDisk(disk, 16 * 1024, [&] {
    std::string faults;
    if (!test::fillDisk(disk + "/filler")) faults += "the disk never filled\n";
    for (const std::vector<std::string>& command : commands) {
      const int out = ::open((disk + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const test::ProgramRun run = test::runProgram(words(command), out);
      ::close(out);
      if (run.status != 1 || run.err != "korbalin-results: cannot write standard output: No space left on device\n") {
        faults += words(command).back() + ": status " + std::to_string(run.status) + ", said: " + run.err + "\n";
      }
    }
    return faults;
  });
  if (!full.ran) GTEST_SKIP() << "no tmpfs of the test's own: " << full.report;
  EXPECT_EQ(full.report, "");
}

// The chart as a PNG, read back with ImageMagick: its size, and pixel for
// pixel the chart drawn on the in-memory canvas, from the race's route file
// when that still holds the same bytes and from the riders' samples when not.
TEST_F(ResultsTool, ChartIsAPngOfTheChartOnTheCanvas) {
  // A route that stands far above the samples' 100 to 110 m.
  const std::string route = "0,500\n600,650\n1300,550\n1400,550\n";
  writeBytes(folder_ / "TRASA77.CSV", route);
  RaceRecord onFile = makeRace(kStart, "TRASA77.CSV", fileSha256(folder_ / "TRASA77.CSV"));
  const std::int64_t onFileId = storeRace(path_, onFile).raceId;
  RouteTable table;
  RouteLoadReport report;
  ASSERT_TRUE(parseRoute(table, route, "TRASA77.CSV", report));

  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path());
  struct Case {
    std::int64_t id;
    std::vector<RoutePoint> profile;
  };
  const Case cases[] = {{onFileId, routeProfile(table)}, {first_, traceProfile(*readRace(path_, first_))}};
  for (const Case& c : cases) {
    const std::string png = folder_ / ("chart" + std::to_string(c.id) + ".png");
    const ToolRun run =
        results({"--history", path_, "chart", std::to_string(c.id), "-o", png, "--width", "800", "--height", "600"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, png + "\n");
    EXPECT_EQ(commandOutput("identify -format '%w %h %m' '" + png + "'"), "800 600 PNG");
    const std::string rgb = commandOutput("stream -map rgb -storage-type char '" + png + "' -");
    ASSERT_EQ(rgb.size(), 800u * 600u * 3u);

    MemoryConsole canvas(800, 600);
    const RaceRecord race = *readRace(path_, c.id);
    drawChart(race, c.profile, canvas);
    std::size_t differ = 0;
    for (int y = 0; y < 600; ++y) {
      for (int x = 0; x < 800; ++x) {
        const std::uint32_t pixel = canvas.pixel(x, y);
        const std::size_t at = (static_cast<std::size_t>(y) * 800 + static_cast<std::size_t>(x)) * 3;
        differ += static_cast<std::uint8_t>(rgb[at]) != ((pixel >> 16) & 0xFF) ||
                  static_cast<std::uint8_t>(rgb[at + 1]) != ((pixel >> 8) & 0xFF) ||
                  static_cast<std::uint8_t>(rgb[at + 2]) != (pixel & 0xFF);
      }
    }
    EXPECT_EQ(differ, 0u) << c.id;
    // Chosen points, placed by the canvas's axis labels: rider 3, drawn
    // last, at 36 km/h half way; the profile at its start.
    const ChartLayout layout = chartLayout(race, c.profile, 800, 600);
    const auto hexAt = [&](double x, double y) {
      return commandOutput("identify -format '%[hex:p{" + std::to_string(std::lround(x)) + "," +
                           std::to_string(std::lround(y)) + "}]' '" + png + "'");
    };
    const std::vector<test::Tick> distances = test::distanceTicks(canvas, layout.powerBox);
    // A label's row stands half a pixel from its tick's at most: the line is
    // looked for a row either side of where the labels put it.
    const double speedX = test::pixelOf(distances, 0.6);
    const double speedY = test::pixelOf(test::valueTicks(canvas, layout.speedBox), 36);
    std::vector<std::string> near;
    for (const double dy : {-1.0, 0.0, 1.0}) near.push_back(hexAt(speedX, speedY + dy));
    EXPECT_NE(std::find(near.begin(), near.end(), "009E73"), near.end()) << ::testing::PrintToString(near);
    EXPECT_EQ(hexAt(test::pixelOf(distances, 0.1),
                    test::pixelOf(test::valueTicks(canvas, layout.altitudeBox), c.id == onFileId ? 525 : 100)),
              "E8E8E8");
  }

  // Without -o the name is made from the date and the route; a file there stays without --force.
  const ToolRun made = results({"--history", path_, "chart", std::to_string(first_)});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "2023-11-14_221320_TRASA4_chart.png\n");
  EXPECT_EQ(results({"--history", path_, "chart", std::to_string(first_)}).status, 1);
  EXPECT_EQ(results({"--history", path_, "chart", std::to_string(first_), "--force"}).status, 0);
  std::filesystem::current_path(here);
}

// The program itself, run from a folder without the route: it finds a
// bundled route where the game does, beside itself, and charts it from the
// file, as it does with a copy of that file in the working folder.
TEST_F(ResultsTool, ChartsABundledRouteFromTheRoutesBesideTheProgram) {
  const std::string program = std::string(KORBALIN_BINARY_DIR) + "/korbalin-results";
  const std::string bundled = std::string(KORBALIN_BINARY_DIR) + "/routes/TRASA1.CSV";
  const std::int64_t id = storeRace(path_, makeRace(kStart, "TRASA1.CSV", fileSha256(bundled))).raceId;
  const std::string chart = "'" + program + "' --history '" + path_ + "' chart " + std::to_string(id) + " -o ";
  const std::string fromBundled = folder_ / "bundled.png";
  const std::string fromCopy = folder_ / "copy.png";
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path());
  commandOutput(chart + "'" + fromBundled + "'");
  std::filesystem::copy_file(bundled, folder_ / "TRASA1.CSV");
  commandOutput(chart + "'" + fromCopy + "'");
  std::filesystem::current_path(here);
  ASSERT_FALSE(fileBytes(fromCopy).empty());
  EXPECT_EQ(fileBytes(fromBundled), fileBytes(fromCopy));
}

// Stored texts are the file's, and the file may hold anything: no escape
// sequence or NUL reaches the terminal and a line break splits no row.
TEST_F(ResultsTool, StoredTextsReachTheTerminalCleaned) {
  const std::string hostile = std::string("TRASA\x1b]0;owned\x07") + '\0' + "\r\nX.CSV";
  RaceRecord race = makeRace(kStart + 7200, hostile, std::string("\x1b[2J") + kShaA.substr(4));
  race.riders[1].kind = RiderKind::Device;
  race.riders[1].deviceAddress = "AA:BB\x1b[31m\nred";
  const std::int64_t id = storeRace(path_, race).raceId;
  const std::vector<std::pair<std::vector<std::string>, std::size_t>> commands = {
      {{}, 4}, {{"show", std::to_string(id)}, 10}, {{"best"}, 6}};
  for (const auto& [command, rows] : commands) {
    std::vector<std::string> args{"--history", path_};
    args.insert(args.end(), command.begin(), command.end());
    const ToolRun run = results(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.out).size(), rows) << run.out;
    for (const char c : run.out) {
      EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c) << " in:\n" << run.out;
    }
    EXPECT_NE(run.out.find("TRASA?]0;owned????X.CSV"), std::string::npos) << run.out;
  }
  EXPECT_NE(results({"--history", path_, "show", std::to_string(id)}).out.find("urzadzenie AA:BB?[31m?red"),
            std::string::npos);
}

// Ids, riders, sizes and limits are decimal whole numbers: anything else is a
// wrong command line whose first line says the range in words.
TEST_F(ResultsTool, NumbersAreDecimalWholeNumbersAndAWrongOneSaysTheRange) {
  const std::string id = "ID: a race's id is a whole number 1 or more, in decimal digits; ";
  const std::string rider = "--rider: the rider is a whole number from 1 to 3, in decimal digits; not ";
  const std::string limit = "--limit: the number of races is a whole number 0 or more, in decimal digits; not ";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"show", "0"}, id + "not 0"},
      {{"show", "0x10"}, id + "not 0x10"},
      {{"show", "+1"}, id + "not +1"},
      {{"show", "1e0"}, id + "not 1e0"},
      {{"show", " 1"}, id + "not  1"},
      {{"show", "9223372036854775808"}, id + "9223372036854775808 is too large"},
      {{"chart", "-1"}, id + "not -1"},
      {{"export", "1", "--rider", "0x2"}, rider + "0x2"},
      {{"export", "1", "--rider", "4"}, rider + "4"},
      {{"chart", "1", "--width", "99"},
       "--width: the width in pixels is a whole number from 100 to 8192, in decimal "
       "digits; not 99"},
      {{"--limit", "-1"}, limit + "-1"},
      {{"--limit", "1.5"}, limit + "1.5"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> all{"--history", path_};
    all.insert(all.end(), args.begin(), args.end());
    const ToolRun run = results(all);
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(lines(run.err).at(0), "korbalin-results: " + message);
  }
  // The largest id is looked for, not clamped; leading zeros are still decimal.
  EXPECT_EQ(results({"--history", path_, "show", "9223372036854775807"}).err,
            "korbalin-results: no race 9223372036854775807 in " + path_ + "\n");
  EXPECT_EQ(results({"--history", path_, "show", "0010"}).err, "korbalin-results: no race 10 in " + path_ + "\n");
  // A limit beyond any count is all the races.
  EXPECT_EQ(lines(results({"--history", path_, "--limit", "99999999999999"}).out).size(), 3u);
  EXPECT_EQ(lines(results({"--history", path_, "--limit", "1"}).out).size(), 2u);
}

TEST_F(ResultsTool, ExitStatusSaysWhatWentWrongInOneLine) {
  const std::string junk = folder_ / "junk.sqlite";
  writeBytes(junk, std::string(4096, 'x'));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"show", "99"}, 1},
      {{"export", "99", "--rider", "1"}, 1},
      {{"export", "1", "--rider", "1", "-o", "/no/such/folder/ride.fit"}, 1},
      {{"--history", folder_ / "missing.sqlite"}, 1},
      {{"--history", junk, "show", "1"}, 1},
      {{"frobnicate"}, 2},
      {{"show"}, 2},
      {{"show", "abc"}, 2},
      {{"export", "1"}, 2},
      {{"export", "1", "--rider", "4"}, 2},
      {{"export", "1", "--rider", "1", "--format", "gpx"}, 2},
      {{"chart", "99"}, 1},
      {{"chart", "1", "-o", "/no/such/folder/chart.png"}, 1},
      {{"chart"}, 2},
      {{"chart", "1", "--width", "0"}, 2},
      {{"--limit", "-1"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (args[0] != "--history") args.insert(args.begin(), {"--history", path_});
    const ToolRun run = results(args);
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    EXPECT_EQ(run.status, c.status) << shown << run.err;
    EXPECT_TRUE(run.out.empty()) << shown;
    EXPECT_EQ(run.err.rfind("korbalin-results: ", 0), 0u) << shown << run.err;
    if (c.status == 1) {
      EXPECT_EQ(lines(run.err).size(), 1u) << shown << run.err;
    }
  }
}

}  // namespace
}  // namespace korbalin
