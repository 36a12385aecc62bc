#include "settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "tests/temp_dir.h"
#include "tools/results/results.h"

namespace korbalin {
namespace {

struct Parsed {
  int status;
  CommandLine options;
  std::string err;
};

// "korbalin" with the arguments, reading settingsPath as the default settings file.
Parsed parseWith(const std::string& settingsPath, std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "korbalin");
  Parsed parsed{};
  std::ostringstream out;
  std::ostringstream err;
  parsed.status =
      parseCommandLine(static_cast<int>(arguments.size()), arguments.data(), settingsPath, parsed.options, out, err);
  parsed.err = err.str();
  return parsed;
}

std::string requests(const std::vector<SensorRequest>& list) {
  std::string text;
  for (const SensorRequest& r : list)
    text += std::to_string(r.rider) + "=" + r.address +
            (r.kind == SensorKind::HeartRate ? "h "
             : r.kind == SensorKind::Cadence ? "c "
                                             : " ");
  return text;
}

// Everything the options ask for, to compare two parses.
std::string described(const CommandLine& o) {
  std::ostringstream text;
  text << "pace " << o.pace << " default " << o.defaultPace << " scan " << o.scan << " sensors " << requests(o.sensors)
       << "straps " << requests(o.straps) << "cranks " << requests(o.cadenceSensors) << "history " << o.historyPath
       << " no " << o.noHistory << " fit " << o.rideFolder << " ghosts " << o.ghosts.size() << " host " << o.host
       << " port " << o.port << " listen " << o.listen << " join " << o.joinHost << ":" << o.joinPort << " ride "
       << o.ride << " code " << o.code;
  return text.str();
}

TEST(SettingsPlace, FollowsXdgConfigHomeThenHome) {
  EXPECT_EQ(defaultSettingsPath("/x/conf", "/home/a"), "/x/conf/korbalin/korbalin.conf");
  EXPECT_EQ(defaultSettingsPath(nullptr, "/home/a"), "/home/a/.config/korbalin/korbalin.conf");
  EXPECT_EQ(defaultSettingsPath("", "/home/a"), "/home/a/.config/korbalin/korbalin.conf");
  // A relative XDG_CONFIG_HOME is to be ignored, as if unset.
  EXPECT_EQ(defaultSettingsPath("conf", "/home/a"), "/home/a/.config/korbalin/korbalin.conf");
  EXPECT_EQ(defaultSettingsPath(nullptr, nullptr), "");
  EXPECT_EQ(defaultSettingsPath(nullptr, ""), "");
}

struct SameAsCommandLine {
  const char* name;
  const char* file;
  std::vector<const char*> arguments;  // what the file stands for
};

// Each long option stands in the file as "name = value", flags as "name = true"; comments and blank lines are
// nothing, and repeated keys add up wherever they stand.
TEST(SettingsFile, EveryOptionStandsInItAsOnTheCommandLine) {
  const std::vector<SameAsCommandLine> cases = {
      {"Riding",
       "# my bike\n\npace = 1\ndefault-pace = 10\nsensor = 1=c8:3a:35:0f:9e:01\nhr = 1=F0:13:C3:5A:77:01\n"
       "ghost = best\nhistory = /data/h.sqlite   # kept here\nfit-dir = \"/home/a/my rides\"\n"
       "sensor = 2=E4:5F:01:AA:20:02\ncadence = 2=D1:7C:44:10:0B:03\n",
       {"--pace", "1", "--default-pace", "10", "--sensor", "1=c8:3a:35:0f:9e:01", "--sensor", "2=E4:5F:01:AA:20:02",
        "--hr", "1=F0:13:C3:5A:77:01", "--cadence", "2=D1:7C:44:10:0B:03", "--ghost", "best", "--history",
        "/data/h.sqlite", "--fit-dir", "/home/a/my rides"}},
      {"Arrays",
       "sensor = [\"1=C8:3A:35:0F:9E:01\", \"2=E4:5F:01:AA:20:02\"]\nno-history = true\n",
       {"--sensor", "1=C8:3A:35:0F:9E:01", "--sensor", "2=E4:5F:01:AA:20:02", "--no-history"}},
      {"Host",
       "host = true\nport = 5000\nlisten = 127.0.0.1\ncode = rower\n",
       {"--host", "--port", "5000", "--listen", "127.0.0.1", "--code", "rower"}},
      {"Join",
       "join = gospodarz:6000\nride = 2\ncode = x\n",
       {"--join", "gospodarz:6000", "--ride", "2", "--code", "x"}},
      {"Scan", "scan = true\n", {"--scan"}},
      {"Empty", "", {}},
  };
  for (const SameAsCommandLine& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const Parsed fromFile = parseWith(dir.write("korbalin.conf", c.file), {});
    const Parsed fromCommandLine = parseWith("", c.arguments);
    ASSERT_EQ(fromFile.status, kCommandLineGoOn) << fromFile.err;
    ASSERT_EQ(fromCommandLine.status, kCommandLineGoOn) << fromCommandLine.err;
    EXPECT_EQ(described(fromFile.options), described(fromCommandLine.options));
  }
}

// Whatever options the game grows, each long one may stand in the file: none is taken for an unknown setting. Only
// those that act on the file itself, or end the program at once, are kept out of it.
TEST(SettingsFile, KnowsEveryLongOptionOfTheUsage) {
  std::ostringstream out;
  std::ostringstream err;
  CommandLine ignored;
  const char* help[] = {"korbalin", "--help"};
  ASSERT_EQ(parseCommandLine(2, help, ignored, out, err), 0);
  const std::string usage = out.str();
  const std::regex option(R"((^|[ ,])--([a-z][a-z-]*))");
  const std::vector<std::string> keptOut = {"help", "version", "config",       "no-config",
                                            "pair", "pair-hr", "pair-cadence", "unpair"};
  int seen = 0;
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[2];
    test::TempDir dir;
    const Parsed parsed = parseWith(dir.write("korbalin.conf", name + " = 1\n"), {});
    const bool refused = parsed.err.find("no such setting") != std::string::npos ||
                         parsed.err.find("not allowed in a configuration file") != std::string::npos;
    const bool kept = std::find(keptOut.begin(), keptOut.end(), name) != keptOut.end();
    EXPECT_EQ(refused, kept) << name << ": " << parsed.err;
    ++seen;
  }
  EXPECT_GT(seen, 10) << usage;
}

struct WrongLine {
  const char* name;
  const char* file;
  std::vector<const char*> arguments;
  int line;  // 0: the file as a whole
  const char* message;
};

TEST(SettingsFile, AWrongLineIsNamedWithItsFileAndLine) {
  const std::vector<WrongLine> cases = {
      {"BadValue", "# pace\n\npace = 0\n", {}, 3, "--pace: the pace must be a number from 0.01 to 1000000, not 0"},
      // Not 2 and 5, the last of which would be taken.
      {"DecimalComma", "pace = 2,5\n", {}, 1, "--pace: one value, not 2,5"},
      {"UnquotedSpace", "history = my races.sqlite\n", {}, 1, "--history: one value, not my races.sqlite"},
      {"UnknownKey", "pace = 1\npcae = 2\n", {}, 2, "no such setting: pcae"},
      {"NotAnOption", "pace = 1\nfaster\n", {}, 2, "no such setting: faster"},
      {"Section", "pace = 1\n[race]\npace = 2\n", {}, 2, "no such section: [race]"},
      {"NotForTheFile", "pair = 1=C8:3A:35:0F:9E:01\n", {}, 1, "not allowed in a configuration file"},
      {"NoConfigInIt", "pace = 1\nno-config = true\n", {}, 2, "not allowed in a configuration file"},
      {"BadAddress", "sensor = 1=C8:3A:35:0F:9E:01\nsensor = 2=C8:3A\n", {}, 2, "--sensor"},
      // Repeated keys add up, so the second device of rider 1 is the fault, far from the first.
      {"RiderTwice",
       "sensor = 1=C8:3A:35:0F:9E:01\npace = 1\n\nsensor = 1=E4:5F:01:AA:20:02\n",
       {},
       4,
       "rider 1 has two devices"},
      // A line that goes wrong only with the command line is still the file's.
      {"WithTheCommandLine",
       "pace = 1\nhr = 1=C8:3A:35:0F:9E:01\n",
       {"--sensor", "1=C8:3A:35:0F:9E:01"},
       2,
       "given for both --sensor and --hr"},
      {"JoinWithoutRide", "join = gospodarz\n", {}, 1, "needs --ride R"},
      {"OutOfRange", "host = true\nport = 0\n", {}, 2, "--port"},
  };
  for (const WrongLine& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string file = dir.write("korbalin.conf", c.file);
    const Parsed parsed = parseWith(file, c.arguments);
    EXPECT_EQ(parsed.status, kExitUsage);
    const std::string where = c.line > 0 ? file + ":" + std::to_string(c.line) + ": " : file + ": ";
    // One line, and no usage: the command line was right.
    EXPECT_EQ(parsed.err.rfind("korbalin: " + where, 0), 0u) << parsed.err;
    EXPECT_NE(parsed.err.find(c.message), std::string::npos) << parsed.err;
    EXPECT_EQ(parsed.err.find('\n'), parsed.err.size() - 1) << parsed.err;
  }
}

struct CommandLineWins {
  const char* name;
  const char* file;
  std::vector<const char*> arguments;
  std::vector<const char*> alone;  // the command line it amounts to
};

TEST(SettingsFile, TheCommandLineWins) {
  const std::vector<CommandLineWins> cases = {
      {"Pace", "pace = 1\n", {"--pace", "10"}, {"--pace", "10"}},
      // The command line's devices replace the file's, rider for rider or not.
      {"Sensors",
       "sensor = 1=C8:3A:35:0F:9E:01\nhr = 1=F0:13:C3:5A:77:01\n",
       {"--sensor", "2=E4:5F:01:AA:20:02"},
       {"--sensor", "2=E4:5F:01:AA:20:02", "--hr", "1=F0:13:C3:5A:77:01"}},
      // Options that exclude each other: the one on the command line is taken, the file's left out.
      {"NoHistoryOverHistory", "history = /data/h.sqlite\n", {"--no-history"}, {"--no-history"}},
      {"HistoryOverNoHistory", "no-history = true\n", {"--history", "h.sqlite"}, {"--history", "h.sqlite"}},
      {"JoinOverHost", "host = true\n", {"--join", "a", "--ride", "1"}, {"--join", "a", "--ride", "1"}},
      // Scanning after pairing: the paired devices give way.
      {"ScanOverDevices",
       "sensor = 1=C8:3A:35:0F:9E:01\nhr = 1=F0:13:C3:5A:77:01\ncadence = 2=D1:7C:44:10:0B:03\n",
       {"--scan"},
       {"--scan"}},
      // A wrong line the command line overrides is never looked at.
      {"OverAWrongValue", "pace = fast\n", {"--pace", "2"}, {"--pace", "2"}},
      {"OverSeveralValues", "pace = 2,5\n", {"--pace", "2"}, {"--pace", "2"}},
      {"NoConfig", "pace = fast\npcae = 1\n", {"--no-config"}, {}},
  };
  for (const CommandLineWins& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const Parsed both = parseWith(dir.write("korbalin.conf", c.file), c.arguments);
    const Parsed alone = parseWith("", c.alone);
    ASSERT_EQ(both.status, kCommandLineGoOn) << both.err;
    EXPECT_EQ(described(both.options), described(alone.options));
  }
}

TEST(SettingsFile, ConfigNamesAnotherAndAMissingDefaultIsNoSettings) {
  test::TempDir dir;
  const std::string other = dir.write("other.conf", "pace = 3\n");
  const std::string missing = dir / "none.conf";
  const Parsed named = parseWith(dir.write("korbalin.conf", "pace = 2\n"), {"--config", other.c_str()});
  ASSERT_EQ(named.status, kCommandLineGoOn) << named.err;
  EXPECT_EQ(named.options.pace, 3);
  EXPECT_EQ(named.options.settingsPath, other);

  const Parsed bare = parseWith(missing, {});
  ASSERT_EQ(bare.status, kCommandLineGoOn) << bare.err;
  EXPECT_EQ(bare.options.pace, kUnpaced);
  EXPECT_EQ(bare.options.settingsPath, missing);
  // A file named on the command line must be there.
  const Parsed absent = parseWith("", {"--config", missing.c_str()});
  EXPECT_EQ(absent.status, kExitUsage);
  EXPECT_NE(absent.err.find(missing), std::string::npos) << absent.err;
  const Parsed both = parseWith("", {"--config", other.c_str(), "--no-config"});
  EXPECT_EQ(both.status, kExitUsage);
  EXPECT_EQ(parseWith(missing, {"--no-config"}).options.settingsPath, "");
}

struct PaceCase {
  std::vector<const char*> arguments;
  double pace;
  bool note;
};

TEST(RacePace, ADeviceRidesInRealTimeWhenNoPaceIsSet) {
  const std::vector<PaceCase> cases = {
      {{}, kUnpaced, false},
      {{"--default-pace", "10"}, 10, false},
      {{"--sensor", "1=C8:3A:35:0F:9E:01"}, kDevicePace, true},
      {{"--sensor", "1=C8:3A:35:0F:9E:01", "--default-pace", "10"}, kDevicePace, true},
      {{"--sensor", "1=C8:3A:35:0F:9E:01", "--pace", "20"}, 20, false},
      // A strap alone pedals nothing.
      {{"--hr", "1=C8:3A:35:0F:9E:01", "--default-pace", "10"}, 10, false},
      // A race over the network keeps its own rule.
      {{"--join", "a", "--ride", "1", "--sensor", "1=C8:3A:35:0F:9E:01"}, kUnpaced, false},
  };
  for (const PaceCase& c : cases) {
    const Parsed parsed = parseWith("", c.arguments);
    ASSERT_EQ(parsed.status, kCommandLineGoOn) << parsed.err;
    bool note = true;
    EXPECT_EQ(racePace(parsed.options, note), c.pace) << described(parsed.options);
    EXPECT_EQ(note, c.note) << described(parsed.options);
  }
}

TEST(RacePace, FromTheSettingsFileCountsAsSet) {
  test::TempDir dir;
  const Parsed parsed =
      parseWith(dir.write("korbalin.conf", "sensor = 1=C8:3A:35:0F:9E:01\npace = 5\n"), {"--default-pace", "10"});
  ASSERT_EQ(parsed.status, kCommandLineGoOn) << parsed.err;
  bool note = true;
  EXPECT_EQ(racePace(parsed.options, note), 5);
  EXPECT_FALSE(note);
}

// korbalin-results takes the history from the game's file and leaves the game's own lines to the game.
TEST(ResultsSettings, TakesTheHistoryFromTheGamesFile) {
  test::TempDir dir;
  const std::string history = dir / "nowhere/h.sqlite";
  const std::string file =
      dir.write("korbalin.conf", "pace = 1\nsensor = 1=C8:3A:35:0F:9E:01\nlimit = 3\nhistory = " + history + "\n");
  const auto run = [](const std::string& settings, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "korbalin-results");
    std::ostringstream out;
    std::ostringstream err;
    const int status = runResults(static_cast<int>(arguments.size()), arguments.data(), settings, out, err);
    return std::make_pair(status, err.str());
  };
  // A history that cannot be opened names its path.
  const auto fromFile = run(file, {});
  EXPECT_EQ(fromFile.first, kResultsFailure);
  EXPECT_NE(fromFile.second.find(history), std::string::npos) << fromFile.second;
  const std::string other = dir / "elsewhere/h.sqlite";
  const auto overridden = run(file, {"--history", other.c_str()});
  EXPECT_NE(overridden.second.find(other), std::string::npos) << overridden.second;
  const auto none = run(file, {"--no-config", "--history", other.c_str()});
  EXPECT_NE(none.second.find(other), std::string::npos) << none.second;
}

}  // namespace
}  // namespace korbalin

namespace korbalin {
namespace {

// The words after "korbalin" in the desktop entry's Exec line, and in play.sh's line for a bare start.
std::vector<std::string> starterArguments(const std::string& file, const std::string& lead) {
  std::istringstream text(test::fileBytes(std::string(KORBALIN_TEST_DATA_DIR) + "/../../" + file));
  for (std::string line; std::getline(text, line);) {
    if (line.rfind(lead, 0) != 0) continue;
    std::istringstream words(line.substr(lead.size()));
    std::vector<std::string> arguments;
    for (std::string word; words >> word;) arguments.push_back(word);
    return arguments;
  }
  ADD_FAILURE() << "no line " << lead << " in " << file;
  return {};
}

// Started from the desktop or by play.sh alone, the game rides at the settings file's pace, else in real time with
// a rider on a device, else at pace 10.
TEST(SettingsStarters, RideAtTheFilesPaceElseRealTimeOnADeviceElseTen) {
  struct Case {
    const char* file;
    double pace;
  };
  const std::vector<Case> cases = {
      {"", 10},
      {"pace = 2\n", 2},
      {"sensor = 1=C8:3A:35:0F:9E:01\n", kDevicePace},
      {"sensor = 1=C8:3A:35:0F:9E:01\npace = 4\n", 4},
      {"hr = 1=C8:3A:35:0F:9E:01\n", 10},
  };
  for (const auto& [file, lead] : {std::pair{"packaging/korbalin.desktop", "Exec=korbalin "},
                                   std::pair{"scripts/play.sh", "[ $# -gt 0 ] || set -- "}}) {
    const std::vector<std::string> words = starterArguments(file, lead);
    ASSERT_FALSE(words.empty()) << file;
    std::vector<const char*> arguments;
    for (const std::string& word : words) arguments.push_back(word.c_str());
    for (const Case& c : cases) {
      test::TempDir dir;
      const Parsed parsed = parseWith(dir.write("korbalin.conf", c.file), arguments);
      ASSERT_EQ(parsed.status, kCommandLineGoOn) << file << ": " << parsed.err;
      bool note = false;
      EXPECT_EQ(racePace(parsed.options, note), c.pace) << file << " with " << c.file;
    }
  }
}

}  // namespace
}  // namespace korbalin
