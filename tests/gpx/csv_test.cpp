/*
 * Tests the path from route records to a CSV file on disk and back. formatRouteCsv is checked for
 * rounding and refusals, checkedRouteCsv for holding the text to what the game's parseRoute
 * accepts, and writeRouteCsv for what it leaves on disk. Failures are expected as GpxError, and
 * the file tests then look at the folder, since a refused write must leave it as it was. Each file
 * test works in its own TempDir, so a listing of the folder also reveals a leftover temporary
 * file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gpx/gpx_fixtures.h"
#include "tools/gpx/gpx.h"

namespace korbalin::gpx {
namespace {

using test::fileBytes;

using test::TempDir;

// The shortest route the game rides: its finish is the second-to-last point,
// which must lie beyond the start.
const std::vector<Record> kShortRoute = {{0.0, 1.0}, {2.0, 1.0}, {4.0, 1.0}};

// Reads a route file line by line: "distance,altitude" or
// "distance,altitude,latitude,longitude".
std::vector<Record> readRoute(const std::string& text) {
  std::vector<Record> records;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<double> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(std::stod(field));
    // EXPECT, not ASSERT: a fatal assertion needs a function returning void. A malformed line is
    // reported and reading goes on.
    EXPECT_TRUE(fields.size() == 2 || fields.size() == 4) << line;
    // Pads a two-field line with kNoPlace, so both line shapes fill a whole Record.
    fields.resize(4, kNoPlace);
    records.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return records;
}

TEST(RouteCsv, WritesOneRecordPerLineWithADecimalPoint) {
  // -0.04 rounds to zero and must lose its sign, giving 0.0 and not -0.0.
  EXPECT_EQ(formatRouteCsv({{0.0, 212.34}, {1.0, -0.04}, {12.26, -3.0}, {1234.56, 1000.0}}),
            "0.0,212.3\n1.0,0.0\n12.3,-3.0\n1234.6,1000.0\n");
}

TEST(RouteCsv, WritesEachPointsPlaceToTheCentimetreWhenTheRecordsHaveThem) {
  EXPECT_EQ(
      formatRouteCsv(
          {{0.0, 212.34, 52.22970004, 21.01219996}, {1.0, 3.0, -0.00000001, -179.99999999}, {2.5, 4.0, -33.9, 180.0}}),
      "0.0,212.3,52.2297000,21.0122000\n1.0,3.0,0.0000000,-180.0000000\n2.5,4.0,-33.9000000,180.0000000\n");
  // A place for some points only would put the others nowhere.
  EXPECT_THROW(formatRouteCsv({{0.0, 1.0, 50.0, 19.0}, {2.0, 1.0}, {4.0, 1.0, 50.0, 19.0}}), GpxError);
  // The reverse mix: only the middle record has a place, so looking at the first record alone
  // would not catch it.
  EXPECT_THROW(formatRouteCsv({{0.0, 1.0}, {2.0, 1.0, 50.0, 19.0}, {4.0, 1.0}}), GpxError);
  // The game reads the places back.
  const std::vector<Record> placed = {{0.0, 1.0, 50.0, 19.0}, {2.0, 1.0, 50.00002, 19.0}, {4.0, 1.0, 50.00004, 19.0}};
  const auto table = std::make_unique<RouteTable>();
  RouteLoadReport report;
  ASSERT_TRUE(parseRoute(*table, checkedRouteCsv(placed, "TRASA1.CSV"), "TRASA1.CSV", report)) << report.error;
  EXPECT_TRUE(table->hasPositions);
  // Exact comparison works because 50.00004 fits in the seven decimals written, so the text loses
  // nothing.
  EXPECT_EQ(table->positions[2].latitude, 50.00004);
  EXPECT_EQ(table->positions[2].longitude, 19.0);
}

TEST(RouteCsv, RefusesDistancesThatRoundTogether) {
  // 0.04 would be printed as 0.0, the same as the record before it; the next case goes backwards
  // outright.
  EXPECT_THROW(formatRouteCsv({{0.0, 1.0}, {0.04, 1.0}}), GpxError);
  EXPECT_THROW(formatRouteCsv({{0.0, 1.0}, {5.0, 1.0}, {4.0, 1.0}}), GpxError);
}

TEST(RouteCsv, ConvertedTrackReadsBackStrictlyGrowingWithinTheTable) {
  // Dense enough to be resampled, with duplicates and sub-metre jitter mixed in.
  std::vector<test::Pt> points;
  for (int i = 0; i < 30000; ++i) {
    // Integer division puts points in threes: two at the same latitude, the third about 0.2 m
    // north, and the next three about 3.3 m on. Points 3 and 4 are at 50.00003, point 5 at
    // 50.000032.
    const double lat = 50.0 + 0.00003 * (i / 3) + (i % 3 == 2 ? 0.000002 : 0.0);
    points.push_back({lat, 19.0, 300.0 + 50.0 * std::sin(i * 0.0005)});
  }
  const Profile p = convertGpx(test::trackGpx(points));
  TempDir dir;
  const auto path = dir.path() / "TRASA9.CSV";
  writeRouteCsv(path, p.records);

  const std::vector<Record> back = readRoute(fileBytes(path));
  ASSERT_GE(back.size(), 2u);
  EXPECT_LE(back.size(), kPointSlots);
  EXPECT_EQ(back.front().distance_m, 0.0);
  for (std::size_t i = 1; i < back.size(); ++i) {
    ASSERT_GT(back[i].distance_m, back[i - 1].distance_m) << "line " << i + 1;
  }
  // Distances are written to one decimal, so rounding may move the end by up to 0.05 m.
  EXPECT_NEAR(back.back().distance_m, p.summary.length_m, 0.05);
  // Each point's place, along the meridian from the track's first to its last.
  EXPECT_EQ(back.front().latitude_deg, 50.0);
  EXPECT_NEAR(back.back().latitude_deg, points.back().lat, 1e-7);
  for (const Record& r : back) ASSERT_EQ(r.longitude_deg, 19.0) << r.distance_m;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"TRASA9.CSV"});
}

TEST(RouteCsv, FailedWriteKeepsTheOldRouteAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir.path() / "TRASA3.CSV";
  // The unnamed stream closes at the end of this statement, so the old route is on disk before the
  // write below.
  std::ofstream(path) << "0.0,100.0\n10.0,101.0\n";
  EXPECT_THROW(writeRouteCsv(path, {{0.0, 1.0}, {0.01, 1.0}}), GpxError);
  EXPECT_EQ(fileBytes(path), "0.0,100.0\n10.0,101.0\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"TRASA3.CSV"});
}

TEST(RouteCsv, RenameOntoAFolderFailsCleanly) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "TRASA4.CSV");
  // Makes the folder non-empty, where the Folder case of OccupiedOutput uses an empty one.
  std::filesystem::create_directory(dir.path() / "TRASA4.CSV" / "inside");
  EXPECT_THROW(writeRouteCsv(dir.path() / "TRASA4.CSV", kShortRoute), GpxError);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"TRASA4.CSV"});
}

TEST(RouteCsv, RouteTheGameWouldRefuseIsNeverWritten) {
  // Sixty hops between the two ends of the equator: 1.2 million km, beyond
  // any distance the game's route reader takes.
  std::vector<test::Pt> hops;
  for (int i = 0; i <= 60; ++i) hops.push_back({0.0, i % 2 == 0 ? 0.0 : 180.0, 100.0});
  // Converted outside the try block, so the refusal checked below has to come from the write.
  const Profile p = convertGpx(test::trackGpx(hops));
  TempDir dir;
  const auto path = dir.path() / "TRASA7.CSV";
  try {
    writeRouteCsv(path, p.records);
    FAIL() << "wrote a " << p.summary.length_m << " m route";
  } catch (const GpxError& e) {
    // The reader's own message, naming the line and field it refuses.
    EXPECT_NE(std::string(e.what()).find("jest poza zakresem"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("pole 1 (odleglosc)"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(RouteCsv, RouteTheGameWouldCutShortIsRefused) {
  std::vector<Record> records;
  // The <= makes one record more than kPointSlots. Whole-metre steps keep the distances growing,
  // so only the count can be at fault; with the last record dropped, the full table is accepted.
  for (std::size_t i = 0; i <= kPointSlots; ++i) records.push_back({static_cast<double>(i), 100.0});
  EXPECT_THROW(checkedRouteCsv(records, "TRASA1.CSV"), GpxError);
  records.pop_back();
  EXPECT_EQ(checkedRouteCsv(records, "TRASA1.CSV"), formatRouteCsv(records));
}

struct OccupiedOutputCase {
  const char* name;
  // Puts something other than a regular file at the output path.
  std::function<void(const std::filesystem::path& output)> occupy;

  // GoogleTest finds this by argument-dependent lookup; without it, a failing case would be shown
  // as raw bytes.
  friend void PrintTo(const OccupiedOutputCase& c, std::ostream* os) { *os << c.name; }
};

class OccupiedOutput : public ::testing::TestWithParam<OccupiedOutputCase> {};

TEST_P(OccupiedOutput, IsLeftAsItIs) {
  TempDir dir;
  const auto path = dir.path() / "TRASA2.CSV";
  // The target of the LinkToAFile case. Its content is compared at the end to show that nothing
  // was written through the link.
  std::ofstream(dir.path() / "other.csv") << "0.0,1.0\n5.0,1.0\n";
  GetParam().occupy(path);
  // symlink_status does not follow links, so a link counts as a link even when its target is
  // missing.
  const auto type = std::filesystem::symlink_status(path).type();
  try {
    writeRouteCsv(path, kShortRoute);
    FAIL() << "replaced it";
  } catch (const GpxError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string() + ": it is a"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::filesystem::symlink_status(path).type(), type);
  EXPECT_EQ(fileBytes(dir.path() / "other.csv"), "0.0,1.0\n5.0,1.0\n");
  std::vector<std::string> entries = dir.entries();
  // Directory order is unspecified. Capitals sort before small letters, so TRASA2.CSV comes first.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"TRASA2.CSV", "other.csv"}));
}

// Relative link targets resolve from the link's own folder, so other.csv is the file made in the
// test body. Opening a fifo for writing normally blocks until a reader appears, so code that
// opened the path before checking its type could hang here.
INSTANTIATE_TEST_SUITE_P(
    RouteCsv, OccupiedOutput,
    ::testing::Values(
        OccupiedOutputCase{"LinkToAFile",
                           [](const std::filesystem::path& p) { std::filesystem::create_symlink("other.csv", p); }},
        OccupiedOutputCase{"LinkToNothing",
                           [](const std::filesystem::path& p) { std::filesystem::create_symlink("nowhere.csv", p); }},
        OccupiedOutputCase{"Fifo", [](const std::filesystem::path& p) { ::mkfifo(p.c_str(), 0644); }},
        OccupiedOutputCase{"Folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }}),
    test::CaseName());

TEST(RouteCsv, ReplacedFileKeepsItsPermissionBitsAndANewOneIsReadable) {
  namespace fs = std::filesystem;
  TempDir dir;
  const auto path = dir.path() / "TRASA6.CSV";
  writeRouteCsv(path, kShortRoute);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  // 0444 has no write bit, yet the replacement must succeed. On POSIX, renaming over a file needs
  // write permission on the folder, not on the file.
  for (const int mode : {0600, 0640, 0444}) {
    fs::permissions(path, fs::perms(mode));
    writeRouteCsv(path, {{0.0, 1.0}, {2.0, 1.0}, {3.0, static_cast<double>(mode)}});
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(mode)) << std::oct << mode;
    EXPECT_EQ(fileBytes(path), "0.0,1.0\n2.0,1.0\n3.0," + std::to_string(mode) + ".0\n");
  }
}

TEST(RouteCsv, MissingFolderIsReportedWithThePath) {
  TempDir dir;
  // The parent folder is never created, so the write has to fail, and the message must carry the
  // full path.
  const auto path = dir.path() / "no-such-folder" / "TRASA1.CSV";
  try {
    writeRouteCsv(path, kShortRoute);
    FAIL();
  } catch (const GpxError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace korbalin::gpx
