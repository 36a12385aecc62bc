#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gpx/gpx_fixtures.h"
#include "tools/gpx/gpx.h"

namespace korbalin::gpx {
namespace {

using testing::slurp;

using testing::TempDir;

// Reads a route file the way the game does: "distance,altitude" per line.
std::vector<Record> readRoute(const std::string& text) {
  std::vector<Record> records;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    EXPECT_NE(comma, std::string::npos) << line;
    EXPECT_EQ(line.find(',', comma + 1), std::string::npos) << line;
    records.push_back({std::stod(line.substr(0, comma)), std::stod(line.substr(comma + 1))});
  }
  return records;
}

TEST(RouteCsv, WritesOneRecordPerLineWithADecimalPoint) {
  EXPECT_EQ(formatRouteCsv({{0.0, 212.34}, {1.0, -0.04}, {12.26, -3.0}, {1234.56, 1000.0}}),
            "0.0,212.3\n1.0,0.0\n12.3,-3.0\n1234.6,1000.0\n");
}

TEST(RouteCsv, RefusesDistancesThatRoundTogether) {
  EXPECT_THROW(formatRouteCsv({{0.0, 1.0}, {0.04, 1.0}}), GpxError);
  EXPECT_THROW(formatRouteCsv({{0.0, 1.0}, {5.0, 1.0}, {4.0, 1.0}}), GpxError);
}

TEST(RouteCsv, ConvertedTrackReadsBackStrictlyGrowingWithinTheTable) {
  // Dense enough to be resampled, with duplicates and sub-metre jitter mixed in.
  std::vector<testing::Pt> points;
  for (int i = 0; i < 30000; ++i) {
    const double lat = 50.0 + 0.00003 * (i / 3) + (i % 3 == 2 ? 0.000002 : 0.0);
    points.push_back({lat, 19.0, 300.0 + 50.0 * std::sin(i * 0.0005)});
  }
  const Profile p = convertGpx(testing::trackGpx(points));
  TempDir dir;
  const auto path = dir.path() / "TRASA9.CSV";
  writeRouteCsv(path, p.records);

  const std::vector<Record> back = readRoute(slurp(path));
  ASSERT_GE(back.size(), 2u);
  EXPECT_LE(back.size(), kMaxRecords);
  EXPECT_EQ(back.front().distance_m, 0.0);
  for (std::size_t i = 1; i < back.size(); ++i) {
    ASSERT_GT(back[i].distance_m, back[i - 1].distance_m) << "line " << i + 1;
  }
  EXPECT_NEAR(back.back().distance_m, p.summary.length_m, 0.05);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"TRASA9.CSV"});
}

TEST(RouteCsv, FailedWriteKeepsTheOldRouteAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir.path() / "TRASA3.CSV";
  std::ofstream(path) << "0.0,100.0\n10.0,101.0\n";
  EXPECT_THROW(writeRouteCsv(path, {{0.0, 1.0}, {0.01, 1.0}}), GpxError);
  EXPECT_EQ(slurp(path), "0.0,100.0\n10.0,101.0\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"TRASA3.CSV"});
}

TEST(RouteCsv, RenameOntoAFolderFailsCleanly) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "TRASA4.CSV");
  std::filesystem::create_directory(dir.path() / "TRASA4.CSV" / "inside");
  EXPECT_THROW(writeRouteCsv(dir.path() / "TRASA4.CSV", {{0.0, 1.0}, {2.0, 1.0}}), GpxError);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"TRASA4.CSV"});
}

TEST(RouteCsv, MissingFolderIsReportedWithThePath) {
  TempDir dir;
  const auto path = dir.path() / "no-such-folder" / "TRASA1.CSV";
  try {
    writeRouteCsv(path, {{0.0, 1.0}, {2.0, 1.0}});
    FAIL();
  } catch (const GpxError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace korbalin::gpx
