// --workout and --ftp: the workout read before any window, in real time only, each rider's FTP.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "tests/command_line_run.h"
#include "tests/temp_dir.h"

namespace korbalin {
namespace {

// Two steady steps of 20 s and 10 s, so 30 s in all. The tests below check the name Krotki and the
// count of two steps, so a change here must be made there too.
constexpr const char* kShortZwo = R"(<workout_file><name>Krotki</name><workout>
  <SteadyState Duration="20" Power="0.5"/>
  <SteadyState Duration="10" Power="1.0"/>
</workout></workout_file>)";

// A refusal of a wrong command line: its first line says what is wrong, the usage follows.
void expectRefusal(const test::ParsedCommandLine& parsed, const std::string& message) {
  EXPECT_EQ(parsed.status, kExitUsage);
  // With no newline in the text, find gives npos and substr takes it whole, so a one-line message
  // is checked as well. The message must stand in this first line; finding it further down does
  // not count.
  const std::string first = parsed.err.substr(0, parsed.err.find('\n'));
  EXPECT_EQ(first.rfind("korbalin: ", 0), 0u) << parsed.err;
  EXPECT_NE(first.find(message), std::string::npos) << parsed.err;
}

TEST(WorkoutOptions, AWorkoutIsReadAtOnceRiddenInRealTimeWithEachRidersFtp) {
  test::TempDir dir;
  const std::string file = dir.write("krotki.zwo", kShortZwo);

  const test::ParsedCommandLine plain = test::parseArguments({"--workout", file.c_str()});
  ASSERT_EQ(plain.status, kCommandLineGoOn) << plain.err;
  // No --pace was given, so the workout itself sets pace 1; the bare command line below stays at
  // kUnpaced.
  EXPECT_EQ(plain.options.pace, 1);
  EXPECT_EQ(plain.options.workoutPath, file);
  EXPECT_EQ(plain.options.workout.name, "Krotki");
  EXPECT_EQ(plain.options.workout.steps.size(), 2u);
  // The value-initialised array is all zeros: a rider without --ftp keeps 0.
  EXPECT_EQ(plain.options.ftpWatts, (std::array<double, kRiderSlots>{}));

  // An explicit --pace 1 agrees with the workout and is accepted. The FTPs are indexed by rider
  // number, so 1=250 and 3=180 fill slots 1 and 3, while slot 0 and rider 2's slot stay 0.
  const test::ParsedCommandLine withFtp =
      test::parseArguments({"--workout", file.c_str(), "--ftp", "1=250", "--ftp", "3=180", "--pace", "1"});
  ASSERT_EQ(withFtp.status, kCommandLineGoOn) << withFtp.err;
  EXPECT_EQ(withFtp.options.ftpWatts, (std::array<double, kRiderSlots>{0, 250, 0, 180}));

  // A bare command line reads no workout and stays unpaced.
  const test::ParsedCommandLine bare = test::parseArguments({});
  EXPECT_EQ(bare.options.pace, kUnpaced);
  EXPECT_TRUE(bare.options.workoutPath.empty());
  EXPECT_TRUE(bare.options.workout.steps.empty());
}

// The FTPs may stand in the settings file, and a workout too; the command line's FTP goes over the file's.
TEST(WorkoutOptions, FtpsAndTheWorkoutMayStandInTheSettingsFile) {
  test::TempDir dir;
  const std::string file = dir.write("krotki.zwo", kShortZwo);
  // The array stands for two --ftp options. The workout's path is written without quotes, so it
  // must hold no spaces.
  const std::string settings = dir.write("korbalin.conf", "ftp = [\"1=240\", \"2=300\"]\nworkout = " + file + "\n");
  // Parses with the settings file above as the default one. The arguments are taken by value, so
  // putting the program's name in front leaves the caller's list alone.
  const auto parse = [&](std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "korbalin");
    test::ParsedCommandLine parsed{};
    std::ostringstream out;
    std::ostringstream err;
    parsed.status =
        parseCommandLine(static_cast<int>(arguments.size()), arguments.data(), settings, parsed.options, out, err);
    parsed.err = err.str();
    return parsed;
  };
  const test::ParsedCommandLine fromFile = parse({});
  ASSERT_EQ(fromFile.status, kCommandLineGoOn) << fromFile.err;
  EXPECT_EQ(fromFile.options.ftpWatts, (std::array<double, kRiderSlots>{0, 240, 300, 0}));
  EXPECT_EQ(fromFile.options.workout.name, "Krotki");
  EXPECT_EQ(fromFile.options.pace, 1);
  const test::ParsedCommandLine over = parse({"--ftp", "1=180"});
  ASSERT_EQ(over.status, kCommandLineGoOn) << over.err;
  // The command line's list replaces the file's as a whole: rider 1 goes from 240 to 180, and
  // rider 2's 300 from the file falls back to 0 instead of being merged in.
  EXPECT_EQ(over.options.ftpWatts, (std::array<double, kRiderSlots>{0, 180, 0, 0}));
  // An FTP without a workout stays for the day one is ridden.
  EXPECT_EQ(test::parseArguments({"--ftp", "2=250"}).status, kCommandLineGoOn);
}

TEST(WorkoutOptions, RefusesWhatDoesNotGoWithAWorkout) {
  test::TempDir dir;
  const std::string file = dir.write("krotki.zwo", kShortZwo);
  struct Case {
    std::vector<const char*> arguments;
    const char* message;
  };
  // The cases borrow pointers from file, which must outlive them. Both orders of --pace and
  // --workout are refused. 49 and 1001 lie just outside the range from 50 to 1000, while 2.5e2
  // would be 250 and within it, so there it is the notation that is refused.
  const std::vector<Case> cases = {
      {{"--workout", file.c_str(), "--pace", "2"}, "cannot go with --workout, which rides in real time (pace 1)"},
      {{"--pace", "0.5", "--workout", file.c_str()}, "cannot go with --workout"},
      {{"--workout", file.c_str(), "--ftp", "1=250", "--ftp", "1=260"}, "rider 1 has two FTPs"},
      {{"--workout", file.c_str(), "--ftp", "4=250"}, "rider R from 1 to 3, not 4=250"},
      {{"--workout", file.c_str(), "--ftp", "1=49"}, "from 50 to 1000, not 49"},
      {{"--workout", file.c_str(), "--ftp", "1=1001"}, "not 1001"},
      {{"--workout", file.c_str(), "--ftp", "1=2.5e2"}, "not 2.5e2"},
      {{"--workout", file.c_str(), "--ftp", "1=-200"}, "not -200"},
      {{"--workout", file.c_str(), "--ftp", "250"}, "not 250"},
      {{"--workout", file.c_str(), "--host"}, "cannot go with a race over the network"},
      {{"--workout", file.c_str(), "--scan"}, "--scan: cannot go with --workout"},
      {{"--workout"}, "--workout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const test::ParsedCommandLine parsed = test::parseArguments(c.arguments);
    expectRefusal(parsed, c.message);
    EXPECT_NE(parsed.err.find("Usage: korbalin [OPTIONS]"), std::string::npos) << parsed.err;
  }
}

TEST(WorkoutOptions, ABadWorkoutFileIsNamedWithItsLineOrStepAndFieldWithoutTheUsage) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> said;  // in the one line of the message
  };
  const std::vector<Case> cases = {
      {"zero.zwo",
       "<workout_file><workout>\n<SteadyState Duration=\"0\" Power=\"0.5\"/>\n</workout></workout_file>",
       {"zero.zwo", "wiersz 2", "pole Duration"}},
      {"minus.erg",
       "[COURSE HEADER]\nMINUTES WATTS\n[END COURSE HEADER]\n[COURSE DATA]\n0 -100\n1 100\n"
       "[END COURSE DATA]\n",
       {"minus.erg", "wiersz", "pole WATTS"}},
      {"empty.mrc", "", {"empty.mrc"}},
      {"workout.txt", "10 100\n", {"workout.txt", "nieznany rodzaj pliku"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.write(c.name, c.content);
    const test::ParsedCommandLine parsed = test::parseArguments({"--workout", file.c_str()});
    EXPECT_EQ(parsed.status, kExitUsage);
    EXPECT_EQ(parsed.err.rfind("korbalin: Plik " + file, 0), 0u) << parsed.err;
    // The first newline must be the last character, which leaves no room for the usage. Empty text
    // would pass here, since npos equals size() - 1 when the size is 0; the prefix check above
    // rules that out.
    EXPECT_EQ(parsed.err.find('\n'), parsed.err.size() - 1) << parsed.err;
    for (const std::string& piece : c.said) EXPECT_NE(parsed.err.find(piece), std::string::npos) << parsed.err;
    EXPECT_EQ(parsed.out, "");
  }
  // The temporary path lives until the end of the full expression, so its pointer holds for the
  // whole call.
  const test::ParsedCommandLine missing = test::parseArguments({"--workout", (dir / "none.zwo").c_str()});
  EXPECT_EQ(missing.status, kExitUsage);
  EXPECT_NE(missing.err.find("none.zwo"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("nie mozna otworzyc"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace korbalin
