#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "control/keeping.h"
#include "ridefile/ridefile.h"
#include "support.h"
#include "tools/results/results.h"

namespace korbalin {
namespace {

// The figures of a results line, as text: "S: 300 m", "T: 21 s", ...
struct ResultsLine {
  int rider = 0;
  std::string s, t, vs, e;
};

std::vector<ResultsLine> parseResults(const std::string& text) {
  std::vector<ResultsLine> lines;
  const std::regex pattern(R"((\d): V: .*(S: \d+ m) .*(T: \d+ s) .*(Vs: [ \d,]+ km/h) .*(E: \d+J))");
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, pattern)) lines.push_back({std::stoi(m[1]), m[2], m[3], m[4], m[5]});
  }
  return lines;
}

std::string tool(std::vector<std::string> args) {
  args.insert(args.begin(), "korbalin-results");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  EXPECT_EQ(runResults(static_cast<int>(argv.size()), argv.data(), out, err), 0) << err.str();
  return out.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(KeptRaces, TwoRacesShowInTheResultsToolAsTheirResultsLinesSay) {
  test::TempDir dir;
  dir.write("TRASA4.CSV", test::routeCsv(test::flatRoute(300, 20, 200)));
  dir.write("TRASA7.CSV", test::routeCsv({{0, 100}, {100, 104}, {200, 100}, {400, 102}, {410, 102}}));
  char* out = nullptr;
  std::size_t outSize = 0;
  std::FILE* results = open_memstream(&out, &outSize);
  ProgramOptions options;
  options.routeFolders = {dir.path()};
  options.results = results;
  options.errors = std::tmpfile();
  options.keep.historyPath = dir / "history.sqlite";

  // Two races without humans, then Esc.
  MemoryConsole console;
  for (const char* entry : {"", "", "", "4"}) console.pushLine(entry);
  int racesOver = 0;
  console.onKeysRunOut = [&](MemoryConsole& c) {
    if (++racesOver == 1) {
      c.pushKey(0x1E61);  // 'a': another run
      for (const char* entry : {"70", "1", "", "7"}) c.pushLine(entry);
    } else {
      c.pushKey(kKeyEsc);
    }
  };
  ASSERT_EQ(runProgram(console, options), 0);
  std::fclose(results);
  const std::vector<ResultsLine> lines = parseResults(std::string(out, outSize));
  std::free(out);
  std::fclose(options.errors);
  ASSERT_EQ(lines.size(), 6u);
  const std::string& history = options.keep.historyPath;

  // Newest first; riders 1 and 2 in, rider 3 (200 W) still on the road, rider 1 (300 W) first.
  const std::vector<std::string> table = linesOf(tool({"--history", history}));
  ASSERT_EQ(table.size(), 3u);
  for (std::size_t race = 0; race < 2; ++race) {
    const std::string& row = table[1 + race];
    const std::size_t first = race == 0 ? 3 : 0;
    EXPECT_EQ(row.substr(0, 2), race == 0 ? " 2" : " 1");
    EXPECT_NE(row.find(race == 0 ? "TRASA7.CSV" : "TRASA4.CSV"), std::string::npos) << row;
    const std::string expected = lines[first].t + std::string(12 - lines[first].t.size() + 1, ' ') +
                                 lines[first + 1].t + std::string(12 - lines[first + 1].t.size() + 1, ' ') +
                                 "nie ukonczyl 1";
    EXPECT_NE(row.find(expected), std::string::npos) << row << "\n" << expected;
  }

  // One race: each rider's S, T, Vs and E as its results line wrote them.
  for (int race = 1; race <= 2; ++race) {
    const std::string shown = tool({"--history", history, "show", std::to_string(race)});
    for (int r = 0; r < 3; ++r) {
      const ResultsLine& line = lines[3 * static_cast<std::size_t>(race - 1) + static_cast<std::size_t>(r)];
      const std::string expected =
          std::to_string(line.rider) + ": " + line.s + "     " + line.t + "     " + line.vs + "     " + line.e;
      EXPECT_NE(shown.find(expected), std::string::npos) << shown << "\n" << expected;
    }
  }

  // CSV: the exact figures round down to the results lines' whole ones.
  const std::vector<std::string> csv = linesOf(tool({"--history", history, "--csv"}));
  ASSERT_EQ(csv.size(), 7u);
  for (std::size_t i = 1; i < csv.size(); ++i) {
    std::vector<std::string> fields;
    std::stringstream row(csv[i]);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 16u) << csv[i];
    // Race 2's riders come first.
    const ResultsLine& line = lines[i <= 3 ? i + 2 : i - 4];
    EXPECT_EQ(fields[6], std::to_string(line.rider));
    EXPECT_EQ("S: " + std::to_string(static_cast<long>(std::stod(fields[12]))) + " m", line.s) << csv[i];
    EXPECT_EQ("T: " + std::to_string(static_cast<long>(std::stod(fields[13]))) + " s", line.t) << csv[i];
    EXPECT_EQ("E: " + std::to_string(static_cast<long>(std::stod(fields[14]))) + "J", line.e) << csv[i];
  }

  // The best: per route, the constant-power riders' fastest, rider 1's time.
  const std::vector<std::string> bests = linesOf(tool({"--history", history, "best"}));
  ASSERT_EQ(bests.size(), 3u);
  EXPECT_EQ(bests[1].rfind("TRASA4.CSV", 0), 0u);
  EXPECT_NE(bests[1].find("stala moc  " + lines[0].t), std::string::npos) << bests[1];
  EXPECT_EQ(bests[2].rfind("TRASA7.CSV", 0), 0u);
  EXPECT_NE(bests[2].find("stala moc  " + lines[3].t), std::string::npos) << bests[2];
}

TEST(KeptRaces, TheHistorysPlaceFromTheCommandLine) {
  struct Case {
    const char* history;
    bool noHistory;
    const char* expected;
    bool createFolder;
  };
  setenv("XDG_DATA_HOME", "/data", 1);
  for (const Case& c : {Case{"", false, "/data/korbalin/history.sqlite", true},
                        Case{"mine.sqlite", false, "mine.sqlite", false}, Case{"", true, "", false}}) {
    CommandLine commandLine;
    commandLine.historyPath = c.history;
    commandLine.noHistory = c.noHistory;
    commandLine.sensors.push_back({2, "AA:BB:CC:00:00:02"});
    ProgramOptions options;
    setUpKeeping(commandLine, options);
    EXPECT_EQ(options.keep.historyPath, c.expected);
    EXPECT_EQ(options.keep.createHistoryFolder, c.createFolder);
    EXPECT_EQ(options.deviceAddresses[2], "AA:BB:CC:00:00:02");
  }
  unsetenv("XDG_DATA_HOME");
}

// Each rider's devices go with its ride, named as they named themselves: a
// power device only when the rider rode on it, a strap whoever wore it.
TEST(KeptRaces, EachRidersDevicesAreKeptWithTheirNames) {
  CommandLine commandLine;
  commandLine.noHistory = true;
  commandLine.sensors.push_back({2, "AA:BB:CC:00:00:02"});
  commandLine.sensors.push_back({3, "AA:BB:CC:00:00:03"});
  commandLine.straps.push_back({2, "AA:BB:CC:00:00:12", SensorKind::HeartRate});
  commandLine.straps.push_back({1, "AA:BB:CC:00:00:11", SensorKind::HeartRate});
  commandLine.cadenceSensors.push_back({1, "AA:BB:CC:00:00:21", SensorKind::Cadence});
  ProgramOptions options;
  setUpKeeping(commandLine, options);
  nameDevice(options, {2, "AA:BB:CC:00:00:02"}, "KICKR CORE 5A1B");
  nameDevice(options, {2, "AA:BB:CC:00:00:12", SensorKind::HeartRate}, "HRM-Pro:123");
  nameDevice(options, {1, "AA:BB:CC:00:00:21", SensorKind::Cadence}, "CAD 77");

  MemoryConsole console;
  console.recordPrints = false;
  auto sim = std::make_unique<Simulation>();
  test::prepareRace(*sim, console, test::flatRoute(300, 20));
  sim->sources[1].kind = RiderKind::Joystick;
  sim->sources[2].kind = RiderKind::Device;
  sim->sources[3].kind = RiderKind::Replay;  // its device was not ridden: a ghost took the seat
  const RaceRecord race = keepRunsRace(*sim, options, RaceFacts{}, RaceEnd::Escape);
  ASSERT_EQ(race.riders.size(), 3u);
  // Rider 1's crank sensor, like a strap, went with the rider it was named for.
  ASSERT_EQ(race.riders[0].devices.size(), 2u);
  EXPECT_EQ(race.riders[0].devices[0].role, DeviceRole::HeartRate);
  EXPECT_EQ(race.riders[0].devices[0].name, "");
  EXPECT_EQ(race.riders[0].devices[1].role, DeviceRole::Cadence);
  EXPECT_EQ(race.riders[0].devices[1].address, "AA:BB:CC:00:00:21");
  EXPECT_EQ(race.riders[0].devices[1].name, "CAD 77");
  ASSERT_EQ(race.riders[1].devices.size(), 2u);
  EXPECT_EQ(race.riders[1].devices[0].role, DeviceRole::Power);
  EXPECT_EQ(race.riders[1].devices[0].address, "AA:BB:CC:00:00:02");
  EXPECT_EQ(race.riders[1].devices[0].name, "KICKR CORE 5A1B");
  EXPECT_EQ(race.riders[1].devices[1].role, DeviceRole::HeartRate);
  EXPECT_EQ(race.riders[1].devices[1].name, "HRM-Pro:123");
  EXPECT_TRUE(race.riders[2].devices.empty());
}

}  // namespace
}  // namespace korbalin

namespace korbalin {
namespace {

// A race with a history that cannot take it: the same results lines and exit
// status as without history, and one warning line.
TEST(KeptRaces, AHistoryThatFailsCostsOneWarningLineAndNothingElse) {
  test::TempDir dir;
  dir.write("TRASA4.CSV", test::routeCsv(test::flatRoute(300, 20, 200)));
  const std::string junk = dir.write("junk.sqlite", std::string(6000, 'j'));
  std::string texts[2], warnings[2];
  int statuses[2] = {};
  for (int withHistory = 0; withHistory < 2; ++withHistory) {
    char *out = nullptr, *err = nullptr;
    std::size_t outSize = 0, errSize = 0;
    ProgramOptions options;
    options.routeFolders = {dir.path()};
    options.results = open_memstream(&out, &outSize);
    options.errors = open_memstream(&err, &errSize);
    if (withHistory) options.keep.historyPath = junk;
    MemoryConsole console;
    for (const char* entry : {"", "", "", "4"}) console.pushLine(entry);
    console.onKeysRunOut = [](MemoryConsole& c) { c.pushKey(kKeyEsc); };
    statuses[withHistory] = runProgram(console, options);
    std::fclose(options.results);
    std::fclose(options.errors);
    texts[withHistory] = std::string(out, outSize);
    warnings[withHistory] = std::string(err, errSize);
    std::free(out);
    std::free(err);
  }
  EXPECT_EQ(statuses[1], statuses[0]);
  EXPECT_EQ(texts[1], texts[0]);
  EXPECT_EQ(parseResults(texts[1]).size(), 3u);
  EXPECT_EQ(warnings[0], "");
  EXPECT_EQ(warnings[1], "korbalin: the race is not in the history: " + junk + ": file is not a database\n");
}

}  // namespace
}  // namespace korbalin

namespace korbalin {
namespace {

// W after the race: the chart with each rider's lines in its colour; any key
// brings back the finish box, whose Esc still ends the program.
TEST(KeptRaces, WShowsTheChartAndAnotherKeyTheFinishBoxAgain) {
  test::TempDir dir;
  dir.write("TRASA4.CSV", test::routeCsv(test::flatRoute(300, 20, 200)));
  ProgramOptions options;
  options.routeFolders = {dir.path()};
  options.results = std::tmpfile();
  options.errors = std::tmpfile();
  MemoryConsole console;
  for (const char* entry : {"", "", "", "4"}) console.pushLine(entry);
  int step = 0;
  std::size_t chartPrints = 0;
  std::map<std::uint32_t, int> chartColours;
  console.onKeysRunOut = [&](MemoryConsole& c) {
    if (++step == 1) {
      c.clearPrints();
      c.pushKey(0x1177);  // 'w'
    } else if (step == 2) {
      // The chart is up: its panels' titles, and the riders' colours in the speed panel.
      chartPrints = c.prints().size();
      for (const PrintRecord& p : c.prints()) EXPECT_EQ(p.text.find("WYNIKI"), std::string::npos) << p.text;
      for (int y = 300; y < 500; ++y) {
        for (int x = 80; x < 1000; ++x) ++chartColours[c.pixel(x, y)];
      }
      c.clearPrints();
      c.pushKey(0x2D78);  // 'x': back to the box
    } else {
      c.pushKey(kKeyEsc);
    }
  };
  EXPECT_EQ(runProgram(console, options), 0);
  EXPECT_EQ(step, 3);
  EXPECT_GT(chartPrints, 10u);
  for (int r = 1; r <= kRiderCount; ++r) EXPECT_GT(chartColours[CanvasConsole::paletteColour(r)], 200) << r;
  // The box again, with both lines of keys.
  bool box = false, chartKey = false;
  for (const PrintRecord& p : console.prints()) {
    box = box || p.text.find("WYNIKI") != std::string::npos;
    chartKey = chartKey || p.text.find("  W - wykres") == 0;
  }
  EXPECT_TRUE(box && chartKey);
  std::fclose(options.results);
  std::fclose(options.errors);
}

}  // namespace
}  // namespace korbalin

namespace korbalin {
namespace {

// A workout ridden by rider 1 on stick 1 in real time on the memory console's clock: the history keeps its name,
// steps and results, korbalin-results lists them, and the ride file has a lap a step.
TEST(KeptRaces, AWorkoutRideIsKeptWithItsStepsAndItsRideFileHasALapAStep) {
  test::TempDir dir;
  dir.write("TRASA4.CSV", test::routeCsv(test::flatRoute(6000, 25)));
  ProgramOptions options;
  options.routeFolders = {dir.path()};
  options.results = std::tmpfile();
  options.errors = std::tmpfile();
  options.keep.historyPath = dir / "history.sqlite";
  options.keep.rideFolder = dir.path();
  options.pace = 1;
  options.workout.name = "Trzy";
  options.workout.steps = {{StepKind::Steady, TargetUnit::Watts, 5, 150, 150, 0, 0},
                           {StepKind::FreeRide, TargetUnit::Watts, 4, 0, 0, 0, 0},
                           {StepKind::Ramp, TargetUnit::FtpFraction, 6, 0.5, 1.0, 0, 0}};
  options.ftpWatts[1] = 300;

  MemoryConsole console;
  console.recordPrints = false;
  for (const char* entry : {"", "", "1", "4"}) console.pushLine(entry);
  console.onKeysRunOut = [](MemoryConsole& c) { c.pushKey(kKeyEsc); };
  ASSERT_EQ(runProgram(console, options), 0);
  std::fclose(options.results);
  std::fclose(options.errors);

  const std::vector<RaceRecord> races = listRaces(options.keep.historyPath, {});
  ASSERT_EQ(races.size(), 1u);
  const std::optional<RaceRecord> race = readRace(options.keep.historyPath, races[0].id);
  ASSERT_TRUE(race.has_value());
  EXPECT_EQ(race->workoutName, "Trzy");
  ASSERT_EQ(race->workoutSteps.size(), 3u);
  EXPECT_EQ(race->workoutSteps[2].startSeconds, 9);
  EXPECT_TRUE(race->workoutSteps[1].freeRide);
  const RiderRecord& rider = race->riders[0];
  EXPECT_EQ(rider.ftp, 300);
  ASSERT_EQ(rider.steps.size(), 3u);
  EXPECT_NEAR(rider.steps[0].seconds, 5, 0.02);
  EXPECT_NEAR(rider.steps[0].targetWatts, 150, 1e-9);
  EXPECT_EQ(rider.steps[1].targetSeconds, 0);
  // The ramp from 150 W to 300 W: 225 W on average.
  EXPECT_NEAR(rider.steps[2].targetWatts, 225, 0.5);
  // The samples keep the target of their second; riders 2 and 3 ride theirs too, at their default FTP.
  EXPECT_EQ(rider.trace[3].target, 150);
  EXPECT_EQ(rider.trace[6].target, kNoReading);
  EXPECT_NEAR(rider.trace[12].target, 150 + 150 * 3.0 / 6, 1);
  EXPECT_EQ(race->riders[1].ftp, kDefaultFtpWatts);

  const std::vector<std::string> shown = linesOf(tool({"--history", options.keep.historyPath, "show", "1"}));
  std::string text;
  for (const std::string& line : shown) text += line + "\n";
  EXPECT_NE(text.find("Trening: Trzy, krokow: 3"), std::string::npos) << text;
  EXPECT_NE(text.find("   krok 1: od 0:00, 0:05, cel 150 W, moc srednio"), std::string::npos) << text;
  EXPECT_NE(text.find("   krok 2: od 0:05, 0:04, cel swobodnie"), std::string::npos) << text;

  // Rider 1's FIT file: three laps, the workout's three steps.
  const std::string fit = test::fileBytes(dir / rideFileName(*race, 1, RideFormat::Fit));
  ASSERT_FALSE(fit.empty());
  const std::vector<std::uint8_t> bytes(fit.begin(), fit.end());
  EXPECT_EQ(bytes, fitActivity(*race, rider, {LapSplit::Kilometre, localUtcOffset(race->startUtc)}));
  EXPECT_EQ(rideLaps(rider, LapSplit::Kilometre, race->workoutSteps).size(), 3u);
  EXPECT_NE(fit.find("Trzy"), std::string::npos);
}

// A trainer that holds 100 W whatever it is asked: after the ride standard error says once that it ignored its
// targets.
TEST(KeptRaces, ATrainerThatIgnoredItsTargetsIsReportedOnceAfterTheRide) {
  test::TempDir dir;
  dir.write("TRASA4.CSV", test::routeCsv(test::flatRoute(6000, 25)));
  std::atomic<std::int16_t> power{100};
  std::atomic<std::int16_t> target{kNoPowerTarget};
  ProgramOptions options;
  options.routeFolders = {dir.path()};
  options.results = std::tmpfile();
  char* errors = nullptr;
  std::size_t errorsSize = 0;
  options.errors = open_memstream(&errors, &errorsSize);
  options.pace = 1;
  options.powerFeeds[1] = &power;
  options.targetFeeds[1] = &target;
  options.workout.steps = {{StepKind::Steady, TargetUnit::Watts, 40, 200, 200, 0, 0}};
  MemoryConsole console;
  console.recordPrints = false;
  for (const char* entry : {"", "", "", "4"}) console.pushLine(entry);
  console.onKeysRunOut = [](MemoryConsole& c) { c.pushKey(kKeyEsc); };
  ASSERT_EQ(runProgram(console, options), 0);
  std::fclose(options.results);
  std::fclose(options.errors);
  const std::string text(errors, errorsSize);
  std::free(errors);
  EXPECT_EQ(text,
            "korbalin: rider 1's trainer did not hold its power targets: its measured power stayed far from them for "
            "30 s (some brakes ignore targets)\n");
  EXPECT_EQ(target.load(), kNoPowerTarget);
}

}  // namespace
}  // namespace korbalin
