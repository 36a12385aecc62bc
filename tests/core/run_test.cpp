#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support.h"
#include "tests/captured.h"
#include "tests/case_name.h"

namespace korbalin {
namespace {

using test::Captured;

class RunCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    routes.write("TRASA4.CSV", test::routeCsv(test::flatRoute(300, 20, 200)));
    routes.write("TRASA7.CSV", test::routeCsv(test::flatRoute(200, 10, 90)));
    options.routeFolders = {routes.path()};
    options.results = results.file();
    options.errors = errors.file();
  }
  // Answers at the four prompts.
  void answer(const char* mass, const char* speed, const char* count, const char* route) {
    for (const char* entry : {mass, speed, count, route}) console.pushLine(entry);
  }
  std::vector<std::string> printed() const {
    std::vector<std::string> texts;
    for (const PrintRecord& p : console.prints()) texts.push_back(p.text);
    return texts;
  }

  test::TempDir routes;
  Captured results;
  Captured errors;
  ProgramOptions options;
  MemoryConsole console;
  std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
};

TEST_F(RunCycle, TitlePromptsLengthCountdownAndStartTimeInOrder) {
  answer("", "", "", "");
  console.pushKey(kKeyEsc);
  // The countdown's pauses take 3 s of the clock.
  console.setClockDays(0.5 + 65.0 / 86400);
  EXPECT_EQ(runProgram(console, options), 0);

  const std::vector<std::string> texts = printed();
  const std::vector<std::string> head = {
      "KORBALIN",
      "",
      "MOC ZALEZNA OD SZYBKOSCI MACHANIA JOYSTIKIEM LEWO-PRAWO LUB WCISKANIA PRZYCISKU \"W PRAWO\"",
      "DODATKOWY - 3. GRACZ NAPEDZANY MYSZKA",
      "",
      "TRASY:",
      "1: LUBON-POZNAN-MUROWANA, po prostej, w miare plaska, ok.28 km",
      "2: LUBON-POZNAN-MUROWANA, po sciezkach rowerowych, ok.35 km",
      "3: LUBON-POZNAN skrócona, ok. 17 km",
      "4: BIELICE-ZŁOTY STOK, po prostej, ok. 22 km",
      "5: BIELICE-ZŁOTY STOK, po sciezkach, ok. 28 km",
      "6: OPALENICA-POZNAN, ok. 42 km",
      "7: BISKUPICE-BOGUCIN, ok. 12 km",
      "8: MARATON KARPACZ 2009, ok. 47 km",
      ""};
  ASSERT_GT(texts.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + head.size()), head);

  // The prompts, then the length and the countdown: each digit 200 times,
  // growing from size 1 to 200, 5 ms apart, 200 pixels down and right of
  // the length's line of 58 cells, whose route title it leaves in sight.
  const std::string all = console.printedText();
  std::size_t at = 0;
  for (const char* part : {"MASA (80 kg) ", "SZYBKOSC (1-...) ", "ILOSC GRACZY (1 - 2) ", "TRASA (1-8) ",
                           "Dlugosc: \n280\n m   BIELICE-ZŁOTY STOK, po prostej, ok. 22 km\n3\n"}) {
    const std::size_t found = all.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found;
  }
  int digits = 0;
  for (const PrintRecord& p : console.prints()) {
    if (p.text.size() == 1 && p.x == 59 * 7 && p.y == 200) {
      EXPECT_EQ(p.fontSize, digits % 200 + 1);
      EXPECT_EQ(p.text, std::to_string(3 - digits / 200));
      ++digits;
    }
  }
  EXPECT_EQ(digits, 600);
  EXPECT_EQ(console.pauseMilliseconds(), 3000);
  EXPECT_NE(all.find("\n12:01:08\n"), std::string::npos);
}

// The countdown's digits stand at 200 pixels, or right of a longer route
// length's line, but never so far right that a digit leaves the window.
TEST(Countdown, StandsRightOfTheRouteLengthsLine) {
  struct Case {
    std::size_t lineCells;
    int windowWidth;
    double x;
  };
  const Case cases[] = {
      {18, 1024, 200}, {27, 1024, 200}, {28, 1024, 203},   {61, 1024, 434},
      {61, 500, 360},  {61, 300, 200},  {200, 1920, 1407},
  };
  for (const Case& c : cases)
    EXPECT_EQ(countdownX(c.lineCells, c.windowWidth), c.x) << c.lineCells << " " << c.windowWidth;
}

struct EntryCase {
  const char* name;
  const char* mass;
  const char* speed;
  const char* count;
  const char* route;
  double riderOneMass;
  double timeStep;
  int riderCount;  // the previous run's count is 2
  const char* routeFile;
};

class Entries : public RunCycle, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(Entries, SetTheRun) {
  const EntryCase& c = GetParam();
  sim->settings.riderCount = 2;
  routes.write(c.routeFile, test::routeCsv(test::flatRoute(100, 10)));
  answer(c.mass, c.speed, c.count, c.route);
  console.pushKey(kKeyEsc);  // ends the race in its first pass
  console.pushKey(kKeyEsc);  // and the program
  ASSERT_EQ(runOnce(*sim, console, options), RunEnd::Quit) << errors.text();
  EXPECT_DOUBLE_EQ(sim->riders[1].mass, c.riderOneMass);
  EXPECT_DOUBLE_EQ(sim->riders[2].mass, c.riderOneMass + 10);
  EXPECT_DOUBLE_EQ(sim->riders[3].mass, c.riderOneMass - 10);
  EXPECT_DOUBLE_EQ(sim->race.rollForce, 0.05 * c.riderOneMass);
  EXPECT_DOUBLE_EQ(sim->race.timeStep, c.timeStep);
  EXPECT_EQ(sim->settings.riderCount, c.riderCount);
  EXPECT_EQ(sim->route.pointCount, 11);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Entries,
    ::testing::Values(EntryCase{"AllEnter", "", "", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"NegativeMassZeroSpeed", "-5", "0", "4", "7", 80, 0.01, 2, "TRASA7.CSV"},
                      EntryCase{"CommaDecimalMark", "75,5", "3", "1", "1", 75.5, 0.001, 1, "TRASA1.CSV"},
                      EntryCase{"PointDecimalMark", "60.25", "1", "3", "8", 60.25, 0.1, 3, "TRASA8.CSV"},
                      EntryCase{"NotNumbers", "abc", "x", "y", "abc", 80, 0.01, 2, "TRASAabc.CSV"},
                      EntryCase{"RouteWithSpacesAround", "", "", "", "  7 ", 80, 0.01, 2, "TRASA7.CSV"},
                      EntryCase{"RouteOfSpacesOnly", "", "", "", "   ", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"CountZeroKeepsPrevious", "95", "2", "0", "2", 95, 0.01, 2, "TRASA2.CSV"},
                      EntryCase{"FractionalCountTruncates", "", "", "2.9", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"CountOneAndAHalf", "", "", "1,5", "", 80, 0.01, 1, "TRASA4.CSV"},
                      // The whole number is what counts: 0,5 is 0 and keeps the
                      // previous count, 3,5 is 3.
                      EntryCase{"CountHalfKeepsPrevious", "", "", "0,5", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"CountJustBelowOneKeepsPrevious", "", "", "0.999", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"CountThreeAndAHalfIsThree", "", "", "3,5", "", 80, 0.01, 3, "TRASA4.CSV"},
                      EntryCase{"CountFourKeepsPrevious", "", "", "4,2", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"CountOverflowKeepsPrevious", "", "", "1e999", "", 80, 0.01, 2, "TRASA4.CSV"},
                      // Masses from 30 to 300 kg; anything else keeps 80.
                      EntryCase{"TenKilogramsIsNoMass", "10", "", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"OneMilligramForRiderThree", "10,000001", "", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"JustBelowThirty", "29.99", "", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"LightestMass", "30", "", "", "", 30, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"HeaviestMass", "300", "", "", "", 300, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"JustAboveThreeHundred", "300,01", "", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"MassWithPowerOfTen", "1.2e2", "", "", "", 120, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"HugeMass", "1e15", "", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"MassOverflows", "1e999", "", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"ManyDigitsOfMass", "99999999999999999999999999999999999999999999999999", "", "", "",
                                80, 0.01, 2, "TRASA4.CSV"},
                      // Speeds from 1 to 9: steps from 0.1 s to 1 ns.
                      EntryCase{"SpeedNine", "", "9", "", "", 80, 1e-9, 2, "TRASA4.CSV"},
                      EntryCase{"SpeedBetweenSteps", "", "1,5", "", "", 80, 1 / std::pow(10.0, 1.5), 2, "TRASA4.CSV"},
                      EntryCase{"SpeedBelowOne", "", "0,5", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"SpeedAlmostZero", "", "0,0000001", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"SpeedJustAboveNine", "", "9.01", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"SpeedBeyondAnyStep", "", "307", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"SpeedSoLargeTheStepVanishes", "", "400", "", "", 80, 0.01, 2, "TRASA4.CSV"},
                      EntryCase{"SpeedOverflows", "", "1e999", "", "", 80, 0.01, 2, "TRASA4.CSV"}),
    test::CaseName());

TEST_F(RunCycle, FirstRunStartsWithNoHumanRider) {
  answer("", "", "", "");
  console.pushKey(kKeyEsc);
  console.pushKey(kKeyEsc);
  ASSERT_EQ(runOnce(*sim, console, options), RunEnd::Quit);
  EXPECT_EQ(sim->settings.riderCount, 0);
}

TEST_F(RunCycle, FinishedRaceWritesResultsAndAnyKeyStartsTheNextRun) {
  answer("70", "", "", "7");
  // Keys pressed during a race go to the race, so the player's keys after
  // each race come only once it is over.
  int racesOver = 0;
  console.onKeysRunOut = [&](MemoryConsole& c) {
    if (++racesOver == 1) {
      c.pushKey(0x1E61);  // 'a': another run
      for (const char* entry : {"", "1", "", "7"}) c.pushLine(entry);
      c.pushKey(kKeyEsc);  // ends the second race at once
    } else if (racesOver == 2) {
      c.pushKey(kKeyEsc);
    }
  };
  EXPECT_EQ(runProgram(console, options), 0);
  EXPECT_EQ(racesOver, 2);

  const std::string out = results.text();
  const std::size_t second = out.find("1: ", 1);
  ASSERT_NE(second, std::string::npos) << out;
  const std::string first = out.substr(0, second);
  // Three lines per race, rider 1 first, each the rider's last status text.
  EXPECT_EQ(first.rfind("1: V: ", 0), 0u) << first;
  EXPECT_NE(first.find("\n2: V: "), std::string::npos);
  EXPECT_NE(first.find("\n3: V: "), std::string::npos);
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 3);
  EXPECT_NE(first.find("S: 189 m"), std::string::npos) << first;
  // The title screen showed twice, and the second run had its own settings.
  const std::string all = console.printedText();
  EXPECT_NE(all.find("KORBALIN", all.find("KORBALIN") + 1), std::string::npos);
  for (const PrintRecord& p : console.prints()) {
    if (p.text.rfind("KORBALIN", 0) == 0 || p.text.rfind("TRASY:", 0) == 0) {
      EXPECT_EQ(p.colour, 0) << p.text;
    }
  }
  EXPECT_NE(all.find("\n70\n kg\n"), std::string::npos);
  EXPECT_NE(all.find("\n80\n kg\n"), std::string::npos);
  EXPECT_EQ(errors.text(), "");
}

// The kernel's full device: every write to it fails with ENOSPC.
constexpr const char* kFullDevice = "/dev/full";

// Empty when path is the full device (character device 1:7), else why not.
std::string notTheFullDevice(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return std::string(path) + " is missing";
  if (!S_ISCHR(st.st_mode)) return std::string(path) + " is not a character device";
  if (major(st.st_rdev) != 1 || minor(st.st_rdev) != 7) {
    return std::string(path) + " is character device " + std::to_string(major(st.st_rdev)) + ":" +
           std::to_string(minor(st.st_rdev)) + ", not the full device 1:7";
  }
  return "";
}

// Results written to a full disk or to a pipe nobody reads any more.
std::FILE* openLostResults(bool fullDisk) {
  if (fullDisk) return std::fopen(kFullDevice, "w");
  int ends[2];
  if (pipe(ends) != 0) return nullptr;
  close(ends[0]);
  return fdopen(ends[1], "w");
}

TEST_F(RunCycle, LostResultsAreReportedOnceAndTheProgramEndsWithStatusOne) {
  // Anything else there (a file left by a root write to a missing device)
  // would take the results, and the full-disk case would test nothing.
  ASSERT_EQ(notTheFullDevice(kFullDevice), "") << "the full-disk case needs the kernel's device";
  // The program itself ignores SIGPIPE; so does this test while it runs.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
  for (const bool fullDisk : {true, false}) {
    for (const bool closeWindow : {false, true}) {
      SCOPED_TRACE(std::string(fullDisk ? "full disk" : "broken pipe") + (closeWindow ? ", window closed" : ", Esc"));
      std::FILE* lost = openLostResults(fullDisk);
      ASSERT_NE(lost, nullptr);
      Captured runErrors;
      MemoryConsole runConsole;
      options.results = lost;
      options.errors = runErrors.file();
      for (const char* entry : {"", "1", "", "7"}) runConsole.pushLine(entry);
      runConsole.pushKey(kKeyEsc);  // ends the first race at once
      int racesOver = 0;
      runConsole.onKeysRunOut = [&](MemoryConsole& c) {
        // The program goes on after the first race's results were lost.
        if (++racesOver == 1) {
          c.pushKey(0x1E61);
          for (const char* entry : {"", "1", "", "7"}) c.pushLine(entry);
          c.pushKey(kKeyEsc);
        } else if (racesOver == 2 && !closeWindow) {
          c.pushKey(kKeyEsc);
        }
      };
      EXPECT_EQ(runProgram(runConsole, options), 1);
      EXPECT_EQ(racesOver, 2);
      const std::string err = runErrors.text();
      const std::size_t first = err.find("results could not be written");
      ASSERT_NE(first, std::string::npos) << err;
      EXPECT_EQ(err.find("results", first + 1), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      std::fclose(lost);
    }
  }
  sigaction(SIGPIPE, &saved, nullptr);
}

TEST_F(RunCycle, FinishBoxComesAfterTheResultsAndBeforeTheKey) {
  answer("", "", "", "7");
  std::string resultsAtTheKey;
  std::vector<std::string> lastPrints;
  console.onKeysRunOut = [&](MemoryConsole& c) {
    resultsAtTheKey = results.text();
    for (std::size_t i = c.prints().size() - 9; i < c.prints().size(); ++i) lastPrints.push_back(c.prints()[i].text);
    c.pushKey(kKeyEsc);
  };
  EXPECT_EQ(runProgram(console, options), 0);
  EXPECT_EQ(std::count(resultsAtTheKey.begin(), resultsAtTheKey.end(), '\n'), 3) << resultsAtTheKey;
  ASSERT_EQ(lastPrints.size(), 9u);
  EXPECT_EQ(lastPrints[1].find("  WYNIKI"), 0u);
  EXPECT_EQ(lastPrints[2].find("  1. Zawodnik 1"), 0u) << lastPrints[2];
  EXPECT_EQ(lastPrints[3].find("  2. Zawodnik 2"), 0u) << lastPrints[3];
  EXPECT_NE(lastPrints[4].find("Zawodnik 3"), std::string::npos) << lastPrints[4];
  EXPECT_EQ(lastPrints[6].find("  Esc - koniec, inny klawisz - nowy wyscig"), 0u);
  EXPECT_EQ(lastPrints[7].find("  W - wykres"), 0u);
}

// Pixels in each rider's colour below the chart's legend.
std::array<int, 4> riderPixels(const MemoryConsole& console) {
  std::array<int, 4> counts{};
  const Canvas& canvas = console.canvas();
  for (std::size_t i = static_cast<std::size_t>(canvas.width) * 120; i < canvas.pixels.size(); ++i) {
    for (int r = 1; r <= 3; ++r) counts[r] += canvas.pixels[i] == CanvasConsole::paletteColour(r);
  }
  return counts;
}

// Without any history the chart comes from the race's own trace; the key
// that leaves it brings back the very frame it covered, and starts nothing.
TEST_F(RunCycle, WShowsTheRacesChartAndTheNextKeyBringsTheFinishBoxBack) {
  ASSERT_TRUE(options.keep.historyPath.empty() && options.keep.rideFolder.empty());
  answer("", "", "", "7");
  int asked = 0;
  std::vector<std::uint32_t> boxFrame;
  std::vector<std::uint32_t> frameAfter;
  std::array<int, 4> chartPixels{};
  std::size_t printsBefore = 0;
  std::vector<std::string> chartTexts;
  console.onKeysRunOut = [&](MemoryConsole& c) {
    ++asked;
    if (asked == 1 || asked == 3) {
      (asked == 1 ? boxFrame : frameAfter) = c.canvas().pixels;
      c.pushKey(asked == 1 ? keyCodeForChar('w') : kKeyEsc);
      printsBefore = c.prints().size();
    } else if (asked == 2) {
      chartPixels = riderPixels(c);
      for (std::size_t i = printsBefore; i < c.prints().size(); ++i) chartTexts.push_back(c.prints()[i].text);
      c.pushKey(keyCodeForChar('a'));
    }
  };
  EXPECT_EQ(runProgram(console, options), 0);
  ASSERT_EQ(asked, 3);
  for (int r = 1; r <= 3; ++r) EXPECT_GT(chartPixels[r], 300) << "rider " << r;
  EXPECT_NE(std::find(chartTexts.begin(), chartTexts.end(), "Predkosc [km/h]"), chartTexts.end());
  EXPECT_NE(std::find_if(chartTexts.begin(), chartTexts.end(),
                         [](const std::string& t) { return t.rfind("Wyscig: TRASA7.CSV, 0,19 km", 0) == 0; }),
            chartTexts.end());
  // The box and the three status lines as they stood (the glyphs' trails
  // along the route are the race's own, not drawn again).
  ASSERT_EQ(frameAfter.size(), boxFrame.size());
  std::size_t differ = 0;
  struct Band {
    int left, top, right, bottom;
  };
  for (const Band& band :
       {Band{0, 0, 1024, 13}, Band{358, 39, 666, 156}, Band{0, 384, 1024, 397}, Band{0, 755, 1024, 768}}) {
    for (int y = band.top; y < band.bottom; ++y) {
      for (int x = band.left; x < band.right; ++x) differ += frameAfter[y * 1024 + x] != boxFrame[y * 1024 + x];
    }
  }
  EXPECT_EQ(differ, 0u);
  // One race: 'a' after the chart left it, and Esc then ended the program.
  const std::string out = results.text();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

// Whether the finish box's title row was printed last centred in a window this wide.
bool boxCentredIn(const MemoryConsole& console, int width) {
  for (auto p = console.prints().rbegin(); p != console.prints().rend(); ++p) {
    if (p->text.find("WYNIKI") == std::string::npos) continue;
    return std::abs(2 * p->x + static_cast<int>(p->text.size()) * 7 - width) <= 1;
  }
  return false;
}

// A window that takes another size shows the race, the last frame with the
// finish box, and the chart at it at once, not at the size the run began with.
TEST_F(RunCycle, ANewWindowSizeIsTakenUpAtOnceInTheRaceTheBoxAndTheChart) {
  answer("", "", "", "4");
  long polls = 0;
  console.onPollKey = [&](MemoryConsole& c) {
    if (++polls == 20) c.resize(1280, 600);
  };
  int asked = 0;
  bool raceAtSize = false, boxAtSize = false, boxAfterResize = false, chartAtSize = false, chartAfterResize = false,
       frameAfterChart = false;
  console.onKeysRunOut = [&](MemoryConsole& c) {
    ++asked;
    if (asked == 1) {
      // The profile 24 pixels over the new bottom, rider 1's line at the new middle.
      raceAtSize = c.canvas().width == 1280 && test::hasColour(c, 100, 575, 200, 577, 0) &&
                   test::hasColour(c, 130, 300, 400, 312, 1);
      boxAtSize = boxCentredIn(c, 1280);
      c.resize(800, 500);
    } else if (asked == 2) {
      boxAfterResize = c.canvas().width == 800 && boxCentredIn(c, 800) && test::hasColour(c, 130, 250, 400, 262, 1);
      c.pushKey(keyCodeForChar('w'));
    } else if (asked == 3) {
      chartAtSize = c.canvas().width == 800 && riderPixels(c)[1] > 100;
      c.resize(1100, 650);
    } else if (asked == 4) {
      // The chart again, its lines reaching past where the smaller one ended.
      chartAfterResize = c.canvas().width == 1100 && test::hasColour(c, 850, 130, 1090, 640, 1);
      c.pushKey(keyCodeForChar('a'));
    } else if (asked == 5) {
      frameAfterChart = boxCentredIn(c, 1100) && test::hasColour(c, 130, 325, 400, 337, 1);
      c.pushKey(kKeyEsc);
    }
  };
  EXPECT_EQ(runProgram(console, options), 0);
  EXPECT_EQ(asked, 5);
  EXPECT_TRUE(raceAtSize);
  EXPECT_TRUE(boxAtSize);
  EXPECT_TRUE(boxAfterResize);
  EXPECT_TRUE(chartAtSize);
  EXPECT_TRUE(chartAfterResize);
  EXPECT_TRUE(frameAfterChart);
  const std::string out = results.text();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

struct JoystickCase {
  const char* name;
  const char* count;  // the first run starts with no human rider
  bool pluggedIn[2];
  std::vector<int> missing;
  int onFeed = 0;  // a rider on a power feed, if any
};

class MissingJoysticks : public RunCycle, public ::testing::WithParamInterface<JoystickCase> {};

TEST_P(MissingJoysticks, AreNamedUnderTheRouteLengthAndOnStandardError) {
  const JoystickCase& c = GetParam();
  for (int i = 0; i < 2; ++i) console.setJoystickConnected(i, c.pluggedIn[i]);
  const std::atomic<std::int16_t> watts{180};
  if (c.onFeed != 0) sim->powerFeeds[static_cast<std::size_t>(c.onFeed)] = &watts;
  answer("", "", c.count, "7");
  console.pushKey(kKeyEsc);
  console.pushKey(kKeyEsc);
  ASSERT_EQ(runOnce(*sim, console, options), RunEnd::Quit);

  std::string window = "Dlugosc: \n190\n m   BISKUPICE-BOGUCIN, ok. 12 km\n";
  std::string err;
  for (int joystick : c.missing) {
    window += "Brak joysticka " + std::to_string(joystick) + "\n";
    err += "korbalin: no joystick " + std::to_string(joystick) + ": rider " + std::to_string(joystick) +
           " has nothing to pedal with\n";
  }
  // The countdown's first digit follows at once.
  window += "3\n";
  EXPECT_NE(console.printedText().find(window), std::string::npos) << console.printedText();
  EXPECT_EQ(errors.text(), err);
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingJoysticks,
                         ::testing::Values(JoystickCase{"NoHumanNeedsNone", "", {false, false}, {}},
                                           JoystickCase{"OneHumanNeedsJoystickOne", "1", {false, false}, {1}},
                                           JoystickCase{"OneHumanWithItsJoystick", "1", {true, false}, {}},
                                           JoystickCase{"TwoHumansLackTheSecond", "2", {true, false}, {2}},
                                           JoystickCase{"TwoHumansLackBoth", "2", {false, false}, {1, 2}},
                                           // The mouse rider is never missing: the window always has a pointer.
                                           JoystickCase{"MouseRiderWithBothSticks", "3", {true, true}, {}},
                                           JoystickCase{"MouseRiderLacksTheFirst", "3", {false, true}, {1}},
                                           // A rider on a power meter pedals with no stick.
                                           JoystickCase{"RiderOneOnAPowerFeed", "2", {false, false}, {2}, 1},
                                           JoystickCase{"RiderTwoOnAPowerFeed", "2", {false, false}, {1}, 2}),
                         test::CaseName());

// Beside the length, the route's title from the route list, or for another
// route the name of the file found.
TEST_F(RunCycle, RouteLengthStandsBesideTheRoutesTitle) {
  struct Case {
    const char* text;
    const char* file;
    const char* shown;
  };
  const Case cases[] = {
      {"", "TRASA4.CSV", "Dlugosc: \n90\n m   BIELICE-ZŁOTY STOK, po prostej, ok. 22 km\n"},
      {" 3 ", "TRASA3.CSV", "Dlugosc: \n90\n m   LUBON-POZNAN skrócona, ok. 17 km\n"},
      {"12", "trasa12.csv", "Dlugosc: \n90\n m   trasa12.csv\n"},
      {"03", "TRASA03.CSV", "Dlugosc: \n90\n m   TRASA03.CSV\n"},
  };
  for (const Case& c : cases) {
    routes.write(c.file, test::routeCsv(test::flatRoute(100, 10)));
    MemoryConsole window;
    for (const char* entry : {"", "", "", c.text}) window.pushLine(entry);
    window.pushKey(kKeyEsc);
    window.pushKey(kKeyEsc);
    ASSERT_EQ(runOnce(*sim, window, options), RunEnd::Quit) << c.text;
    EXPECT_NE(window.printedText().find(c.shown), std::string::npos) << c.text << "\n" << window.printedText();
  }
}

TEST_F(RunCycle, MissingRouteIsReportedAndEndsWithStatusOne) {
  answer("", "", "", "9");
  console.pushKey(0x3920);  // the key that closes the report
  EXPECT_EQ(runProgram(console, options), 1);
  const std::string err = errors.text();
  EXPECT_NE(err.find("TRASA9.CSV"), std::string::npos) << err;
  EXPECT_NE(err.find(routes.path()), std::string::npos) << err;
  ASSERT_EQ(console.errors().size(), 1u);
  EXPECT_NE(console.errors()[0].find("TRASA9.CSV"), std::string::npos);
  EXPECT_EQ(results.text(), "");
}

TEST_F(RunCycle, RouteEntryTakesNoMoreThanItUses) {
  // The route text holds 63 characters: a 64th typed is neither shown nor used.
  const std::string ones(63, '1');
  routes.write("TRASA" + ones + ".CSV", test::routeCsv(test::flatRoute(100, 10)));
  answer("", "", "", (ones + "2").c_str());
  console.pushKey(kKeyEsc);
  console.pushKey(kKeyEsc);
  ASSERT_EQ(runOnce(*sim, console, options), RunEnd::Quit) << errors.text();
  EXPECT_STREQ(sim->settings.routeText.data(), ones.c_str());
  const std::string all = console.printedText();
  const std::size_t prompt = all.find("TRASA (1-8) \n");
  ASSERT_NE(prompt, std::string::npos);
  std::string echoed;
  for (std::size_t at = prompt + 13; at + 1 < all.size() && all[at + 1] == '\n'; at += 2) echoed += all[at];
  EXPECT_EQ(echoed, ones);
}

TEST_F(RunCycle, RouteTextWithAPathNamesNoRoute) {
  // TRASA4.CSV is in the route folder, and a folder TRASA beside it would
  // make "TRASA/../TRASA4.CSV" a path to it.
  std::filesystem::create_directory(routes / "TRASA");
  routes.write("TRASAa\\b.CSV", test::routeCsv(test::flatRoute(100, 10)));
  for (const char* text : {"/../TRASA4", "a\\b"}) {
    MemoryConsole entryConsole;
    Captured entryErrors;
    options.errors = entryErrors.file();
    for (const char* entry : {"", "", "", text}) entryConsole.pushLine(entry);
    entryConsole.pushKey(0x3920);  // closes the report
    EXPECT_EQ(runProgram(entryConsole, options), 1) << text;
    EXPECT_NE(entryErrors.text().find("Nie znaleziono pliku trasy TRASA" + std::string(text) + ".CSV"),
              std::string::npos)
        << entryErrors.text();
  }
}

TEST_F(RunCycle, NewWindowSizeKeepsTheTitleScreen) {
  console.resize(800, 600);
  answer("", "", "", "9");  // no such route: the run stops at the report
  EXPECT_EQ(runProgram(console, options), 1);
  EXPECT_EQ(console.canvas().width, 800);
  int lit = 0;
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 60; ++x) lit += console.pixel(x, y) != CanvasConsole::backgroundColour();
  }
  EXPECT_GT(lit, 20);  // "KORBALIN" on the top line
}

TEST_F(RunCycle, OversizedRouteIsCutWithAWarning) {
  routes.write("TRASA5.CSV", test::routeCsv(test::flatRoute(10100, 1)));
  answer("", "", "", "5");
  console.pushKey(kKeyEsc);
  console.pushKey(kKeyEsc);
  EXPECT_EQ(runProgram(console, options), 0);
  EXPECT_NE(errors.text().find("pominieto 100"), std::string::npos) << errors.text();
  EXPECT_NE(console.printedText().find("Dlugosc: \n9999\n"), std::string::npos);
}

TEST_F(RunCycle, ClosingTheWindowEndsWithStatusZero) {
  answer("", "", "", "");
  // No key after the race: the script's end closes the window.
  EXPECT_EQ(runProgram(console, options), 0);
  // Closed in the middle of the prompts.
  console.pushLine("85");
  EXPECT_EQ(runProgram(console, options), 0);
}

// A paced race on a machine too slow for its pace says so as soon as it is
// 2 s behind, and again at its end with the pace it reached; a race that
// kept its pace says nothing.
TEST_F(RunCycle, PacedRaceTooFastForTheMachineSaysOnceWhichPaceItReached) {
  for (const double passSeconds : {0.0001, 0.02}) {
    SCOPED_TRACE(passSeconds);
    MemoryConsole paced;
    paced.recordPrints = false;
    for (const char* entry : {"", "", "", "7"}) paced.pushLine(entry);
    paced.onKeysRunOut = [](MemoryConsole& c) { c.pushKey(kKeyEsc); };
    paced.onPollKey = [passSeconds](MemoryConsole& c) { c.advanceClockSeconds(passSeconds); };
    Captured slowErrors;
    options.errors = slowErrors.file();
    options.pace = 1;
    EXPECT_EQ(runProgram(paced, options), 0);
    const std::string said = slowErrors.text();
    if (passSeconds > 0.01) {
      EXPECT_EQ(said,
                "korbalin: this machine cannot keep pace 1: the race runs at pace 0.5\n"
                "korbalin: this machine could not keep pace 1; the race ran at pace 0.5\n");
    } else {
      EXPECT_EQ(said, "");
      EXPECT_GT(paced.waitCount(), 0);
    }
  }
}

// A first run with entries of its own, then a run with Enter at every
// prompt: the second races with the 0.01 s step and 80 kg again, and only the
// rider count carries over.
TEST_F(RunCycle, NextRunWithEnterAtEveryPromptRacesWithTheDefaults) {
  long passes = 0;
  double firstSpeed = 0;  // rider 1's after its first step
  console.onPollKey = [&](MemoryConsole& c) {
    if (++passes == 1) firstSpeed = sim->riders[1].velX;
    if (passes == 50) c.pushKey(kKeyEsc);
  };
  const auto raceOnce = [&](RunEnd end) {
    passes = 0;
    console.onKeysRunOut = [end](MemoryConsole& c) { c.pushKey(end == RunEnd::Quit ? kKeyEsc : 0x1E61); };
    ASSERT_EQ(runOnce(*sim, console, options), end) << errors.text();
  };
  console.setJoystick(0, 0);
  console.setJoystick(1, 0);
  answer("120", "3", "2", "7");
  raceOnce(RunEnd::NextRun);
  EXPECT_NEAR(sim->race.elapsed, 50 * 0.001, 1e-12);
  // 300 W / (120 kg x 0.1 m/s) less 6 N of rolling and 0.002 N of drag over 120 kg, for 0.001 s.
  EXPECT_NEAR(firstSpeed, 0.1 + 0.001 * (300 / 12.0 - 6.002 / 120), 1e-12);

  answer("", "", "", "");
  raceOnce(RunEnd::Quit);
  EXPECT_NEAR(sim->race.elapsed, 50 * 0.01, 1e-12);
  EXPECT_NEAR(firstSpeed, 0.1 + 0.01 * (300 / 8.0 - 4.002 / 80), 1e-12);
  EXPECT_EQ(sim->riders[1].mass, 80);
  EXPECT_EQ(sim->riders[2].mass, 90);
  EXPECT_EQ(sim->riders[3].mass, 70);
  EXPECT_EQ(sim->race.timeStep, 0.01);
  EXPECT_EQ(sim->settings.riderCount, 2);
  EXPECT_EQ(sim->route.pointCount, 16);  // TRASA4.CSV: 300 m, a point every 20 m
  // Each run's mass labels show its own masses.
  const std::string all = console.printedText();
  const std::size_t second = all.rfind("KORBALIN");
  EXPECT_NE(all.find("\n120\n kg\n"), std::string::npos);
  EXPECT_EQ(all.find("\n120\n kg\n", second), std::string::npos);
  EXPECT_NE(all.find("\n80\n kg\n", second), std::string::npos);
}

// A human who pedalled hard in one race starts the next as every race
// starts: at most its start power until its first stroke, falling as if a
// stroke had come at the start.
TEST_F(RunCycle, HumanStartsTheNextRunAtItsStartPower) {
  long passes = 0;
  std::int16_t mostPower = 0;
  const auto raceOnce = [&](const std::function<void(MemoryConsole&)>& pass, RunEnd end) {
    passes = 0;
    mostPower = 0;
    console.onPollKey = [&, pass](MemoryConsole& c) {
      ++passes;
      mostPower = std::max(mostPower, sim->riders[1].power);
      pass(c);
    };
    console.onKeysRunOut = [end](MemoryConsole& c) { c.pushKey(end == RunEnd::Quit ? kKeyEsc : 0x1E61); };
    ASSERT_EQ(runOnce(*sim, console, options), end) << errors.text();
  };
  // Run 1: a pass takes 0.01 s, and the stick swings right every fourth
  // pass: the first stroke 0.02 s after the start (2160 W), then one every
  // 0.04 s, 43.2 / 0.04 = 1080 W.
  answer("", "", "1", "7");
  raceOnce(
      [&](MemoryConsole& c) {
        c.advanceClockSeconds(0.01);
        c.setJoystick(0, (passes / 2) % 2 ? 65535 : 0);
        if (passes == 400) c.pushKey(kKeyEsc);
      },
      RunEnd::NextRun);
  EXPECT_EQ(mostPower, 2160);
  EXPECT_EQ(sim->riders[1].power, 1080);

  // Run 2: a pass takes 1 ms and the stick stays in the left half.
  answer("", "", "", "7");
  raceOnce(
      [&](MemoryConsole& c) {
        c.advanceClockSeconds(0.001);
        c.setJoystick(0, 0);
        if (passes == 1000) c.pushKey(kKeyEsc);
      },
      RunEnd::Quit);
  EXPECT_EQ(mostPower, 300);
  // The last pass polled 0.999 s after the start: 43.2 / 0.999 W.
  EXPECT_EQ(sim->riders[1].power, 43);
}

// Esc within the race's first second (here at SZYBKOSC 9, a nanosecond a
// pass) leaves no average speed to show: the odometer's 0.1 m start alone
// would make it fast.
TEST_F(RunCycle, RaceEndedWithinItsFirstSecondShowsNoAverageSpeed) {
  answer("", "9", "", "7");
  console.onPollKey = [](MemoryConsole& c) {
    if (c.pollKeyCount() == 500) c.pushKey(kKeyEsc);
  };
  console.onKeysRunOut = [](MemoryConsole& c) { c.pushKey(kKeyEsc); };
  EXPECT_EQ(runProgram(console, options), 0);
  const std::string out = results.text();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  std::size_t at = 0;
  for (int r = 1; r <= 3; ++r) {
    at = out.find(std::to_string(r) + ": V: ", at);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("S: 0 m     T: 0 s     Vs:   0,00 km/h"), std::string::npos) << line;
  }
}

// Over the title screen and the prompts, the growing digits change nothing
// outside the last digit's own cell, which the race's first drawing clears.
TEST(Countdown, LeavesNothingOutsideItsLastDigit) {
  MemoryConsole console;
  printTitleScreen(console);
  for (const char* prompt : {"MASA (80 kg) ", "SZYBKOSC (1-...) ", "ILOSC GRACZY (1 - 2) ", "TRASA (1-8) "}) {
    console.print(prompt, true);
  }
  std::vector<std::uint32_t> before;
  for (int y = 0; y < 768; ++y) {
    for (int x = 0; x < 1024; ++x) before.push_back(console.pixel(x, y));
  }
  playCountdown(console);
  const PrintRecord& last = console.prints().back();
  EXPECT_EQ(last.text, "1");
  ASSERT_EQ(last.fontSize, 200);
  const int right = last.x + console.cellWidth();
  const int bottom = last.y + console.lineHeight();
  int changed = 0;
  int outside = 0;
  for (int y = 0; y < 768; ++y) {
    for (int x = 0; x < 1024; ++x) {
      if (console.pixel(x, y) == before[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)]) continue;
      ++changed;
      outside += x < last.x || x >= right || y < last.y || y >= bottom;
    }
  }
  EXPECT_GT(changed, 1000);
  EXPECT_EQ(outside, 0);
}

// Each pass takes 0.02 s of wall time for its 0.01 s step at pace 1: after
// pass k the race is 0.01 k s behind, more than 2 s from pass 201 on.
TEST(PaceNote, FallingBehindIsSaidAtOnceOnTheWindowAndStaysThere) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  test::prepareRace(*sim, console, test::flatRoute(6000, 25));
  startPacer(sim->pacer, 1, sim->race.timeStep, console.clockDays());
  Captured errors;
  sim->errors = errors.file();
  const std::string note = "KOMPUTER NIE NADAZA: TEMPO 0,50";
  long saidAt = 0;
  bool onScreenAtOnce = false;
  int clearsThen = 0;
  console.onPollKey = [&](MemoryConsole& c) {
    c.advanceClockSeconds(0.02);
    if (saidAt == 0 && !errors.text().empty()) {
      saidAt = c.pollKeyCount();
      onScreenAtOnce = c.printedText().find(note) != std::string::npos;
      clearsThen = c.clearCount();
    } else if (saidAt != 0 && c.clearCount() > clearsThen) {
      c.clearPrints();
      c.pushKey(kKeyEsc);
    }
  };
  runRace(*sim, console);
  // Seen in the next pass's poll, whose count is that of the passes before:
  // the note came with pass 201 (or 200, were 0.01 x 200 rounded above 2).
  EXPECT_GE(saidAt, 200);
  EXPECT_LE(saidAt, 201);
  EXPECT_TRUE(onScreenAtOnce);
  EXPECT_EQ(errors.text(), "korbalin: this machine cannot keep pace 1: the race runs at pace 0.5\n");
  // After the redraw the pass that ended the race printed it again, in
  // colour 0 on the second line under rider 2's status line.
  bool again = false;
  for (const PrintRecord& p : console.prints()) {
    if (p.text == note) {
      again = true;
      EXPECT_EQ(p.x, 19 * console.cellWidth());
      EXPECT_EQ(p.y, 13);
      EXPECT_EQ(p.colour, 0);
    }
  }
  EXPECT_TRUE(again);
  EXPECT_TRUE(test::hasColour(console, 133, 13, 340, 25, 0));
}

}  // namespace
}  // namespace korbalin
