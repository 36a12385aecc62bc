#include "control/pairing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "settings/entries.h"
#include "tests/temp_dir.h"

namespace korbalin {
namespace {

constexpr const char* kMeter = "C8:3A:35:0F:9E:01";
constexpr const char* kTrainer = "E4:5F:01:AA:20:02";
constexpr const char* kStrap = "F0:13:C3:5A:77:01";
constexpr const char* kCrank = "D1:7C:44:10:0B:03";

// The command line "korbalin ARGUMENTS" reading settingsPath.
CommandLine commandLine(const std::string& settingsPath, std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "korbalin");
  CommandLine options;
  std::ostringstream out;
  std::ostringstream err;
  const int status =
      parseCommandLine(static_cast<int>(arguments.size()), arguments.data(), settingsPath, options, out, err);
  EXPECT_EQ(status, kCommandLineGoOn) << err.str();
  return options;
}

std::string pair(const char* flag, int rider, const char* address) {
  return std::string(flag) + "=" + std::to_string(rider) + "=" + address;
}

struct PairCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* before;
  const char* after;
};

TEST(PairedSettings, ChangeTheRidersEntriesAndKeepEveryOtherByte) {
  const std::string meter1 = pair("--pair", 1, kMeter);
  const std::vector<PairCase> cases = {
      {"IntoNothing", {meter1}, "", "sensor = 1=C8:3A:35:0F:9E:01\n"},
      // Comments, blank lines, odd spacing and a last line without its line break stay as they were.
      {"AfterTheOtherLines",
       {meter1},
       "# KORBALIN\n\n  pace   =  1   # real time\r\nfit-dir = \"/home/a/my rides\"",
       "# KORBALIN\n\n  pace   =  1   # real time\r\nfit-dir = \"/home/a/my rides\"\nsensor = 1=C8:3A:35:0F:9E:01\n"},
      // The rider's own line is replaced where it stands.
      {"InPlace",
       {meter1},
       "pace = 1\nsensor = 1=AA:BB:CC:DD:EE:FF   # old one\nfit-dir = rides\n",
       "pace = 1\nsensor = 1=C8:3A:35:0F:9E:01\nfit-dir = rides\n"},
      // A new rider comes after the last device line, so that they stay together.
      {"BesideTheOthers",
       {pair("--pair", 2, kTrainer)},
       "sensor = 1=C8:3A:35:0F:9E:01\n# the strap\nhr = 1=F0:13:C3:5A:77:01\npace = 1\n",
       "sensor = 1=C8:3A:35:0F:9E:01\nsensor = 2=E4:5F:01:AA:20:02\n# the strap\nhr = 1=F0:13:C3:5A:77:01\npace = 1\n"},
      {"AStrap",
       {pair("--pair-hr", 1, kStrap)},
       "sensor = 1=C8:3A:35:0F:9E:01\n",
       "sensor = 1=C8:3A:35:0F:9E:01\nhr = 1=F0:13:C3:5A:77:01\n"},
      {"ACrankSensor",
       {pair("--pair-cadence", 2, kCrank)},
       "sensor = 1=C8:3A:35:0F:9E:01\ncadence = 2=AA:BB:CC:DD:EE:FF\n",
       "sensor = 1=C8:3A:35:0F:9E:01\ncadence = 2=D1:7C:44:10:0B:03\n"},
      // A device serves one rider: it leaves the rider that had it, in whatever letter case it was written.
      {"TakenFromAnother",
       {meter1},
       "sensor = 2=c8:3a:35:0f:9e:01\nhr = 1=F0:13:C3:5A:77:01\n",
       "sensor = 1=C8:3A:35:0F:9E:01\nhr = 1=F0:13:C3:5A:77:01\n"},
      {"TakenFromAStrap", {meter1}, "hr = 3=C8:3A:35:0F:9E:01\n", "sensor = 1=C8:3A:35:0F:9E:01\n"},
      {"TakenFromACrank", {meter1}, "cadence = 3=C8:3A:35:0F:9E:01\n", "sensor = 1=C8:3A:35:0F:9E:01\n"},
      // One line holding several riders is written again with the others alone.
      {"FromAnArray",
       {pair("--pair", 2, kStrap)},
       "sensor = [\"1=C8:3A:35:0F:9E:01\", \"2=E4:5F:01:AA:20:02\"]\n",
       "sensor = 1=C8:3A:35:0F:9E:01\nsensor = 2=F0:13:C3:5A:77:01\n"},
      {"Unpair",
       {"--unpair=1"},
       "# mine\nsensor = 1=C8:3A:35:0F:9E:01\nsensor = 2=E4:5F:01:AA:20:02\nhr = 1=F0:13:C3:5A:77:01\n"
       "cadence = 1=D1:7C:44:10:0B:03\n",
       "# mine\nsensor = 2=E4:5F:01:AA:20:02\n"},
      {"UnpairNobody", {"--unpair=3"}, "# mine\nsensor = 1=C8:3A:35:0F:9E:01", "# mine\nsensor = 1=C8:3A:35:0F:9E:01"},
      // The same pairing again changes nothing.
      {"Again", {meter1}, "sensor = 1=C8:3A:35:0F:9E:01 # trainer\n", "sensor = 1=C8:3A:35:0F:9E:01\n"},
      {"Twice",
       {meter1, pair("--pair-hr", 1, kStrap), pair("--pair", 3, kTrainer)},
       "pace = 1\n",
       "pace = 1\nsensor = 1=C8:3A:35:0F:9E:01\nsensor = 3=E4:5F:01:AA:20:02\nhr = 1=F0:13:C3:5A:77:01\n"},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> arguments;
    for (const std::string& a : c.arguments) arguments.push_back(a.c_str());
    const CommandLine options = commandLine("/nowhere/korbalin.conf", arguments);
    EXPECT_EQ(pairedSettings(c.before, options), c.after);
  }
}

TEST(ChangeEntries, LeavesSectionsAndLinesItCannotReadAlone) {
  EntryChange change;
  change.rider = 1;
  change.riderKeys = {"sensor"};
  change.key = "sensor";
  change.entry = "1=C8:3A:35:0F:9E:01";
  // An array over several lines is no one line's: it is left as written, and the new line comes before any section.
  const std::string text = "sensor = [\"1=AA:BB:CC:DD:EE:FF\",\n  \"2=E4:5F:01:AA:20:02\"]\n[other]\nsensor = 1=x\n";
  EXPECT_EQ(changeEntries(text, change),
            "sensor = [\"1=AA:BB:CC:DD:EE:FF\",\n  \"2=E4:5F:01:AA:20:02\"]\nsensor = 1=C8:3A:35:0F:9E:01\n[other]\n"
            "sensor = 1=x\n");
}

struct Printed {
  int status;
  std::string out;
  std::string err;
};

Printed runPairing(const CommandLine& options) {
  test::TempDir streams;
  std::FILE* out = std::fopen((streams / "out").c_str(), "w");
  std::FILE* err = std::fopen((streams / "err").c_str(), "w");
  const int status = pairDevices(options, out, err);
  std::fclose(out);
  std::fclose(err);
  return {status, test::fileBytes(streams / "out"), test::fileBytes(streams / "err")};
}

TEST(PairDevices, WritesTheFileBesideAndRenamesKeepingItsPermissions) {
  test::TempDir dir;
  const std::string folder = dir / "korbalin";
  const std::string file = folder + "/korbalin.conf";
  const std::string meter = pair("--pair", 1, kMeter);
  // The folder is made when it is missing.
  Printed printed = runPairing(commandLine(file, {meter.c_str()}));
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(test::fileBytes(file), "sensor = 1=C8:3A:35:0F:9E:01\n");
  EXPECT_NE(printed.out.find(kMeter), std::string::npos);
  EXPECT_NE(printed.out.find(file), std::string::npos);

  test::writeBytes(file, "# private\nsensor = 1=C8:3A:35:0F:9E:01\n");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const std::string strap = pair("--pair-hr", 2, kStrap);
  printed = runPairing(commandLine(file, {strap.c_str()}));
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(test::fileBytes(file), "# private\nsensor = 1=C8:3A:35:0F:9E:01\nhr = 2=F0:13:C3:5A:77:01\n");
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // A new file took the old one's name: a reader never sees half of it.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  // Nothing to change: the file is not written again.
  printed = runPairing(commandLine(file, {strap.c_str()}));
  ASSERT_EQ(printed.status, 0) << printed.err;
  struct stat again {};
  ASSERT_EQ(::stat(file.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, after.st_ino);
}

TEST(PairDevices, FollowsALinkToTheFileItNames) {
  test::TempDir dir;
  const std::string real = dir.write("dotfiles.conf", "pace = 1\n");
  const std::string link = dir / "korbalin.conf";
  std::filesystem::create_symlink(real, link);
  const std::string meter = pair("--pair", 1, kMeter);
  const Printed printed = runPairing(commandLine(link, {meter.c_str()}));
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::fileBytes(real), "pace = 1\nsensor = 1=C8:3A:35:0F:9E:01\n");
}

// A change that would leave a file the game refuses is not written: here a ghost beside a third rider on a device,
// where no rider is left for it to take the place of.
TEST(PairDevices, RefusesAChangeThatLeavesAWrongFile) {
  test::TempDir dir;
  const std::string text = "ghost = best\nsensor = 1=C8:3A:35:0F:9E:01\nsensor = 2=E4:5F:01:AA:20:02\n";
  const std::string file = dir.write("korbalin.conf", text);
  const Printed printed = runPairing(commandLine(file, {"--pair", "3=F0:13:C3:5A:77:01"}));
  EXPECT_EQ(printed.status, 1);
  EXPECT_NE(printed.err.find(file), std::string::npos) << printed.err;
  EXPECT_NE(printed.err.find("left as it was"), std::string::npos) << printed.err;
  EXPECT_EQ(printed.err.find('\n'), printed.err.size() - 1) << printed.err;
  EXPECT_EQ(test::fileBytes(file), text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Pairing in a settings folder the player may not write: a clear error, the old file as it was, nothing beside it.
// As root a folder's permissions hold nobody back, so there the pairing runs as the user nobody.
TEST(PairDevices, AReadOnlyFolderLeavesTheFileAsItWas) {
  test::TempDir dir;
  const std::string folder = dir / "korbalin";
  std::filesystem::create_directory(folder);
  const std::string text = "# mine\nsensor = 1=C8:3A:35:0F:9E:01\n";
  const std::string file = folder + "/korbalin.conf";
  test::writeBytes(file, text);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const CommandLine options = commandLine(file, {"--pair", "2=E4:5F:01:AA:20:02"});
  test::TempDir streams;
  ASSERT_EQ(::chmod(streams.path().c_str(), 0777), 0);
  const std::string errPath = streams / "err";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(99);
    std::FILE* err = std::fopen(errPath.c_str(), "w");
    std::FILE* out = std::fopen("/dev/null", "w");
    if (!err || !out) ::_exit(98);
    const int status = pairDevices(options, out, err);
    std::fclose(err);
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = test::fileBytes(errPath);
  EXPECT_NE(err.find("left as it was"), std::string::npos) << err;
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
  EXPECT_EQ(test::fileBytes(file), text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(PairOptions, AreCheckedBeforeAnythingIsWritten) {
  struct Case {
    std::vector<const char*> arguments;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"--pair", "4=C8:3A:35:0F:9E:01"}, "--pair"},
      {{"--pair", "1=C8:3A"}, "--pair"},
      {{"--pair", "1=C8:3A:35:0F:9E:01", "--pair", "1=E4:5F:01:AA:20:02"}, "rider 1 is paired twice"},
      {{"--pair", "1=C8:3A:35:0F:9E:01", "--pair-hr", "2=C8:3A:35:0F:9E:01"}, "paired twice"},
      {{"--pair-cadence", "1=D1:7C:44:10:0B:03", "--pair-cadence", "1=C8:3A:35:0F:9E:01"}, "rider 1 is paired twice"},
      {{"--pair-cadence", "1=D1:7C"}, "--pair-cadence"},
      {{"--unpair", "0"}, "--unpair"},
      {{"--pair", "1=C8:3A:35:0F:9E:01", "--no-config"}, "not --no-config"},
      {{"--pair", "1=C8:3A:35:0F:9E:01", "--scan"}, "cannot go with --scan"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"korbalin"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    CommandLine options;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(parseCommandLine(static_cast<int>(argv.size()), argv.data(), "/nowhere/korbalin.conf", options, out, err),
              kExitUsage);
    EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
  }
  // Without a place for the file there is nothing to pair into.
  CommandLine options;
  std::ostringstream out;
  std::ostringstream err;
  const char* argv[] = {"korbalin", "--pair", "1=C8:3A:35:0F:9E:01"};
  EXPECT_EQ(parseCommandLine(3, argv, "", options, out, err), kExitUsage);
  EXPECT_NE(err.str().find("no settings file"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace korbalin
