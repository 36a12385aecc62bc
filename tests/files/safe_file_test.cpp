#include "files/safe_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/child_run.h"
#include "tests/temp_dir.h"

namespace korbalin {
namespace {

namespace fs = std::filesystem;
using test::fileBytes;
using test::TempDir;
using test::writeBytes;

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each check a child makes: the text names the ones that failed.
void check(std::string& faults, bool held, const std::string& what) {
  if (!held) faults += what + "\n";
}

TEST(WholeFile, ANewFileIsWrittenReadableWithNothingBesideIt) {
  const TempDir dir;
  const std::string path = dir / "ride.fit";
  const FileWrite written = writeWholeFile(path, std::string("\x0e\x10", 2), ExistingFile::Keep);
  ASSERT_TRUE(written.written) << written.problem;
  EXPECT_EQ(written.problem, "");
  EXPECT_EQ(fileBytes(path), std::string("\x0e\x10", 2));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"ride.fit"});
}

TEST(WholeFile, AFileThereIsKeptUnlessReplacingIsAskedAndAReplacedOneKeepsItsMode) {
  const TempDir dir;
  const std::string path = dir.write("chart.png", "old");
  fs::permissions(path, fs::perms(0600));
  const FileWrite kept = writeWholeFile(path, std::string_view("new"), ExistingFile::Keep);
  EXPECT_FALSE(kept.written);
  EXPECT_TRUE(kept.alreadyThere);
  EXPECT_EQ(kept.problem, path + ": already there");
  EXPECT_EQ(fileBytes(path), "old");

  const FileWrite replaced = writeWholeFile(path, std::string_view("new"), ExistingFile::Replace);
  ASSERT_TRUE(replaced.written) << replaced.problem;
  EXPECT_EQ(fileBytes(path), "new");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"chart.png"});
}

TEST(WholeFile, AMissingFolderIsReportedWithThePath) {
  const TempDir dir;
  const std::string path = dir / "no-such-folder/ride.tcx";
  const FileWrite written = writeWholeFile(path, std::string_view("x"), ExistingFile::Replace);
  EXPECT_FALSE(written.written);
  EXPECT_EQ(written.problem, path + ": No such file or directory");
}

struct Occupant {
  const char* name;
  std::function<void(const TempDir& dir, const std::string& path)> place;
  const char* kind;
};

class OccupiedPath : public ::testing::TestWithParam<Occupant> {};

// Not even replacing writes through a link, turns a FIFO into a file (or
// blocks on it) or replaces a folder.
TEST_P(OccupiedPath, IsRefusedAndLeftAsItIsEvenWhenReplacing) {
  for (const ExistingFile existing : {ExistingFile::Keep, ExistingFile::Replace}) {
    const TempDir dir;
    dir.write("other.fit", "someone else's");
    const std::string path = dir / "ride.fit";
    GetParam().place(dir, path);
    const fs::file_type type = fs::symlink_status(path).type();
    const FileWrite written = writeWholeFile(path, std::string_view("ride"), existing);
    EXPECT_FALSE(written.written);
    EXPECT_FALSE(written.alreadyThere);
    EXPECT_EQ(written.problem, path + ": it is " + GetParam().kind + ", not a regular file; left as it is");
    EXPECT_EQ(fs::symlink_status(path).type(), type);
    EXPECT_EQ(fileBytes(dir / "other.fit"), "someone else's");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"other.fit", "ride.fit"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    WholeFile, OccupiedPath,
    ::testing::Values(
        Occupant{"LinkToAFile", [](const TempDir&, const std::string& p) { fs::create_symlink("other.fit", p); },
                 "a symbolic link"},
        Occupant{"LinkToNothing", [](const TempDir&, const std::string& p) { fs::create_symlink("nowhere.fit", p); },
                 "a symbolic link"},
        Occupant{"LinkToADevice", [](const TempDir&, const std::string& p) { fs::create_symlink("/dev/null", p); },
                 "a symbolic link"},
        Occupant{"Fifo", [](const TempDir&, const std::string& p) { ::mkfifo(p.c_str(), 0644); },
                 "a FIFO (named pipe)"},
        Occupant{"Folder", [](const TempDir&, const std::string& p) { fs::create_directory(p); }, "a folder"}),
    test::CaseName());

TEST(WholeFile, ADeviceNodeIsRefusedAndNothingIsMadeBesideIt) {
  const std::vector<std::string> before = entries("/dev");
  const FileWrite written = writeWholeFile("/dev/null", std::string_view("ride"), ExistingFile::Replace);
  EXPECT_FALSE(written.written);
  EXPECT_EQ(written.problem, "/dev/null: it is a device, not a regular file; left as it is");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(entries("/dev"), before);
}

TEST(WholeFile, OnAFullDiskTheFileThereStaysByteForByteAndNoPartFileIsLeft) {
  const TempDir dir;
  const std::string disk = dir / "disk";
  fs::create_directory(disk);
  const test::ChildRun run = test::onSmallDisk(disk, 64 * 1024, [&] {
    std::string faults;
    const std::string old(20000, 'o');
    writeBytes(disk + "/ride.fit", old);
    check(faults, test::fillDisk(disk + "/filler"), "the disk never filled");
    for (const ExistingFile existing : {ExistingFile::Replace, ExistingFile::Keep}) {
      const std::string path = disk + (existing == ExistingFile::Replace ? "/ride.fit" : "/new.fit");
      const FileWrite written = writeWholeFile(path, std::string(30000, 'n'), existing);
      check(faults, !written.written, path + " was written");
      check(faults, written.problem == path + ": No space left on device", "the problem: " + written.problem);
    }
    check(faults, fileBytes(disk + "/ride.fit") == old, "the file there changed");
    check(faults, entries(disk) == std::vector<std::string>{"filler", "ride.fit"}, "something was left beside it");
    return faults;
  });
  if (!run.ran) GTEST_SKIP() << "no tmpfs of the test's own: " << run.report;
  EXPECT_EQ(run.report, "");
}

// A process under `ulimit -f` that ignores SIGXFSZ, as the programs do: the
// write fails like on a full disk instead of killing it.
TEST(WholeFile, PastTheFileSizeLimitTheFileThereStaysAndTheWriteFails) {
  const TempDir dir;
  const std::string path = dir.write("history.fit", "old");
  const test::ChildRun run = test::inChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string faults;
    const FileWrite written = writeWholeFile(path, std::string(10000, 'n'), ExistingFile::Replace);
    check(faults, !written.written, "written past the limit");
    check(faults, written.problem == path + ": File too large", "the problem: " + written.problem);
    return faults;
  });
  ASSERT_TRUE(run.ran) << run.report;
  EXPECT_EQ(run.report, "");
  EXPECT_EQ(fileBytes(path), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"history.fit"});
}

}  // namespace
}  // namespace korbalin
