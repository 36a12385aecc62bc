/*
 * Tests the way from a route's text to a filled RouteTable: the file name rule, the search through
 * folders, the parsing and the places interpolated between points. Most tests feed parseRoute text
 * directly and read the table or the report, while the RouteFiles tests go through temporary or
 * bundled folders. One table is often loaded several times, so each load must replace what the
 * previous one left. A refusal is checked by parts of its Polish message, where "wiersz" is the
 * line and "pole" the field, both counted from 1.
 */
#include "route/route.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/case_name.h"
#include "tests/route_points.h"
#include "tests/temp_dir.h"

namespace korbalin {
namespace {

struct RouteCase {
  const char* name;
  std::string content;
  // When it is -1 the two distances and altitudes below are not looked at; when it is not,
  // errorPart is not.
  int pointCount;  // -1: the file is refused
  double endDistance;
  double lowest;
  double highest;
  const char* errorPart;
};

class RouteFileTest : public ::testing::TestWithParam<RouteCase> {};

// The file name is only a label here, since parseRoute gets the content itself; a refusal has to
// quote it.
TEST_P(RouteFileTest, LoadsOrRefuses) {
  const RouteCase& c = GetParam();
  auto route = std::make_unique<RouteTable>();
  RouteLoadReport report;
  const bool ok = parseRoute(*route, c.content, "TRASA9.CSV", report);
  if (c.pointCount < 0) {
    ASSERT_FALSE(ok);
    EXPECT_NE(report.error.find(c.errorPart), std::string::npos) << report.error;
    EXPECT_NE(report.error.find("TRASA9.CSV"), std::string::npos) << report.error;
    return;
  }
  ASSERT_TRUE(ok) << report.error;
  EXPECT_EQ(route->pointCount, c.pointCount);
  EXPECT_DOUBLE_EQ(route->endDistance, c.endDistance);
  EXPECT_DOUBLE_EQ(route->lowestAltitude, c.lowest);
  EXPECT_DOUBLE_EQ(route->highestAltitude, c.highest);
  // The points fill indexes 0 to pointCount - 1, so this is the first entry after them. It must
  // read distance 0, a value the parser refuses for any point but the first, so it cannot be
  // mistaken for a further point.
  EXPECT_EQ(route->points[static_cast<std::size_t>(route->pointCount)].distance, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteFileTest,
    ::testing::Values(
        RouteCase{"AltitudeZeroLowers", "0,120\n100,95\n200,0\n300,130\n", 4, 200, 0, 130, ""},
        RouteCase{"FiveRecordsEndAtFourth", "0,10\n10,11\n25,12\n40,13\n60,14\n", 5, 40, 10, 14, ""},
        RouteCase{"BomCrlfSpacesTrailingBlanks", "\xEF\xBB\xBF 0 , 50 \r\n10.5,60\r\n20,55.25\r\n\r\n\n  \n", 3, 10.5,
                  50, 60, ""},
        RouteCase{"AllAbove10000KeepPlaceholder", "0,10500\n100,10600\n200,10700\n", 3, 100, 10000, 10700, ""},
        RouteCase{"NoAltitudeAboveZeroDrawsAtZero", "0,0\n100,0\n200,0\n", 3, 100, 0, 0, ""},
        RouteCase{"NegativeDistancesAndSigns", "-10,+5\n-5,6e1\n10,7\n", 3, -5, 5, 60, ""},
        // Every altitude counts, whatever its sign.
        RouteCase{"BelowSeaLevel", "0,-50\n100,-80\n200,-65\n300,-70\n", 4, 200, -80, -50, ""},
        RouteCase{"AcrossSeaLevel", "0,-20\n100,30\n200,10\n", 3, 100, -20, 30, ""},
        RouteCase{"FarBelow", "0,-1e8\n100,-100000010\n200,-1e8\n", 3, 100, -100000010, -1e8, ""},
        // Distances may stand still but never go back.
        RouteCase{"EqualDistancesInside", "0,100\n10,100\n10,105\n20,105\n", 4, 10, 100, 105, ""},
        RouteCase{"StartBeforeZeroSkippingIt", "-500,100\n-250,140\n250,100\n500,100\n", 4, 250, 100, 140, ""},
        RouteCase{
            "DistanceGoesBack", "0,100\n100,100\n50,100\n200,100\n", -1, 0, 0, 0,
            "wiersz 3, pole 1 (odleglosc): \"50\" jest mniejsza niz odleglosc poprzedniego punktu \"100\" (wiersz 2)"},
        RouteCase{"DecreasingDistances", "300,1\n200,2\n100,3\n", -1, 0, 0, 0, "wiersz 2, pole 1"},
        RouteCase{"LaterPointAtZero", "-500,100\n-250,140\n0,100\n250,120\n", -1, 0, 0, 0,
                  "wiersz 3, pole 1 (odleglosc): \"0\" - odleglosc 0 moze miec tylko pierwszy"},
        RouteCase{"ZeroAfterZeroStart", "0,100\n\n0.0,110\n10,100\n", -1, 0, 0, 0, "wiersz 3, pole 1"},
        RouteCase{"NegativeZeroLater", "-5,100\n-0,110\n10,100\n", -1, 0, 0, 0, "wiersz 2, pole 1"},
        RouteCase{"AllEqualDistances", "100,1\n100,2\n100,3\n", -1, 0, 0, 0,
                  "wiersz 2, pole 1 (odleglosc): trasa ma zerowa dlugosc"},
        RouteCase{"EndAtTheStart", "5,1\n5,2\n20,3\n", -1, 0, 0, 0, "trasa ma zerowa dlugosc"},
        // The finish is the second-to-last point: with two points it is the start.
        RouteCase{"TwoPoints", "0,100\n100,110\n", -1, 0, 0, 0, "co najmniej trzech"},
        RouteCase{"EmptyFile", "", -1, 0, 0, 0, "co najmniej trzech"},
        RouteCase{"OneRecord", "0,100\n", -1, 0, 0, 0, "jest 1"},
        RouteCase{"BadAltitude", "0,100\n10,abc\n", -1, 0, 0, 0, "wiersz 2, pole 2 (wysokosc): \"abc\""},
        RouteCase{"BadDistance", "0,100\n\n1O,100\n20,1\n", -1, 0, 0, 0, "wiersz 3, pole 1 (odleglosc)"},
        RouteCase{"MissingSecondField", "0,100\n10\n", -1, 0, 0, 0, "wiersz 2, pole 2"},
        RouteCase{"ThirdField", "0,100,7\n10,1\n", -1, 0, 0, 0, "wiersz 1, pole 2"},
        RouteCase{"DecimalCommaIsThreeFields", "0,100,5\n", -1, 0, 0, 0, "wiecej niz dwie"},
        RouteCase{"Infinity", "0,100\n10,inf\n", -1, 0, 0, 0, "pole 2"},
        RouteCase{"NotANumberWord", "0,nan\n10,1\n", -1, 0, 0, 0, "pole 2"},
        RouteCase{"HugeValue", "0,100\n1e300,1\n", -1, 0, 0, 0, "poza zakresem"},
        RouteCase{"TrailingGarbage", "0,100\n10,5m\n", -1, 0, 0, 0, "\"5m\""},
        // A point's place: latitude and longitude, for every point or none.
        RouteCase{"EveryPointPlaced", "0,100,52.2297,21.0122\n10,101,52.2298,21.0123\n20,102,-33.9,-180\n", 3, 10, 100,
                  102, ""},
        RouteCase{"FiveFields", "0,100,52,21,7\n10,1,52,21\n", -1, 0, 0, 0, "wiersz 1, pole 4 (dlugosc geograficzna)"},
        RouteCase{"PlaceMissingLater", "0,100,52,21\n10,1\n20,1,52,21\n", -1, 0, 0, 0, "wiersz 2, pole 2"},
        RouteCase{"PlaceOnlyLater", "0,100\n10,1,52,21\n20,1\n", -1, 0, 0, 0, "wiersz 2, pole 3"},
        RouteCase{"LatitudeBeyondAPole", "0,100,90.5,21\n10,1,52,21\n20,1,52,21\n", -1, 0, 0, 0,
                  "pole 3 (szerokosc geograficzna): \"90.5\" jest poza zakresem"},
        RouteCase{"LongitudeAroundTwice", "0,100,52,360\n10,1,52,21\n20,1,52,21\n", -1, 0, 0, 0,
                  "pole 4 (dlugosc geograficzna): \"360\" jest poza zakresem"},
        RouteCase{"LongitudeNoNumber", "0,100,52,x\n10,1,52,21\n20,1,52,21\n", -1, 0, 0, 0, "\"x\" nie jest liczba"}),
    test::CaseName());

// The place of each point as the file gives it, a rider's between two
// points, and a route without places has none; a later route without places
// keeps none of the earlier one's.
TEST(RouteTable, PositionsAlongThePoints) {
  auto route = std::make_unique<RouteTable>();
  RouteLoadReport report;
  ASSERT_TRUE(parseRoute(*route, "0,100,52.0,21.0\n100,101,52.001,21.002\n300,102,52.003,21.002\n", "r", report))
      << report.error;
  // Places are all or nothing for a route, so one flag covers every point.
  EXPECT_TRUE(route->hasPositions);
  EXPECT_EQ(route->positions[1].latitude, 52.001);
  EXPECT_EQ(route->positions[1].longitude, 21.002);
  // nextPoint picks the segment that ends at that point, and posX the share of it. For 50 and 1
  // the share is 50 / 100, giving 52 + 0.5 x 0.001 = 52.0005. For 350 and 2 it would be 250 / 200
  // and is held at 1. With nextPoint 0 no segment ends there, so the first point's own place is
  // expected.
  const struct {
    double posX;
    std::int32_t nextPoint;
    double latitude, longitude;
  } cases[] = {
      {0, 0, 52.0, 21.0},         // at the start, before the first step
      {0, 1, 52.0, 21.0},         //
      {50, 1, 52.0005, 21.001},   // half way along the first segment
      {200, 2, 52.002, 21.002},   //
      {350, 2, 52.003, 21.002},   // past the last point: at it
      {200, 99, 52.002, 21.002},  // a point past the last: the last segment
  };
  for (const auto& c : cases) {
    const std::optional<GeoPosition> at = positionAt(*route, c.posX, c.nextPoint);
    ASSERT_TRUE(at.has_value());
    EXPECT_NEAR(at->latitude, c.latitude, 1e-12) << c.posX;
    EXPECT_NEAR(at->longitude, c.longitude, 1e-12) << c.posX;
  }
  // Across the date line the short way, not round the world.
  ASSERT_TRUE(parseRoute(*route, "0,100,0,179.9999\n22,100,0,-179.9999\n40,100,0,-179.9997\n", "r", report))
      << report.error;
  // Half way over the 0.0002 degrees between the two points lies the date line itself, which may
  // come out as 180 or -180, hence the absolute value below.
  const std::optional<GeoPosition> dateLine = positionAt(*route, 11, 1);
  ASSERT_TRUE(dateLine.has_value());
  EXPECT_NEAR(std::fabs(dateLine->longitude), 180.0, 1e-9);
  // 16.5 of 22 is three quarters: 179.9999 + 0.75 x 0.0002 = 180.00005, which has to be brought
  // back into range as -179.99995.
  EXPECT_NEAR(positionAt(*route, 16.5, 1)->longitude, -179.99995, 1e-9);
  // The same table held places a moment ago, so this load must clear the old coordinates as well
  // as the flag.
  ASSERT_TRUE(parseRoute(*route, "0,100\n100,101\n200,102\n", "r", report));
  EXPECT_FALSE(route->hasPositions);
  EXPECT_EQ(route->positions[1].latitude, 0);
  EXPECT_FALSE(positionAt(*route, 50, 1).has_value());
}

// Entries 3 and 50 were in use by the longer route. They lie beyond the new pointCount and must
// still be reset, not merely ignored.
TEST(RouteTable, ShorterRouteLeavesNothingOfTheLongerOne) {
  auto route = std::make_unique<RouteTable>();
  test::fillRoute(*route, test::flatRoute(1000, 10));
  test::fillRoute(*route, {{0, 5}, {10, 6}, {20, 7}});
  EXPECT_EQ(route->pointCount, 3);
  EXPECT_EQ(route->points[3].distance, 0);
  EXPECT_EQ(route->points[50].distance, 0);
  EXPECT_EQ(route->points[50].altitude, 0);
}

// Too many records is no refusal: the load succeeds and the warning tells how many were dropped.
// The kept points run from index 0 to kMaxPoints, 10001 in all at distances 0 to 10000, so of
// 10050 records 49 are left out. The finish is then the second-to-last point kept, at 9999, not
// that of the whole file.
TEST(RouteTable, RecordsPastTheTableAreLeftOutWithAWarning) {
  auto route = std::make_unique<RouteTable>();
  RouteLoadReport report;
  ASSERT_TRUE(parseRoute(*route, test::routeCsv(test::flatRoute(10049, 1)), "big.csv", report));
  EXPECT_EQ(route->pointCount, kMaxPoints + 1);
  EXPECT_EQ(route->points[kMaxPoints].distance, 10000);
  EXPECT_EQ(route->endDistance, 9999);
  EXPECT_NE(report.warning.find("pominieto 49"), std::string::npos) << report.warning;
}

// Blanks around the route text are trimmed and those inside are kept; text that is empty after
// trimming stands for route 4. The text need not be a number.
TEST(RouteFiles, NameRuleAndLookupOrder) {
  EXPECT_EQ(routeFileName(""), "TRASA4.CSV");
  EXPECT_EQ(routeFileName("7"), "TRASA7.CSV");
  EXPECT_EQ(routeFileName("abc"), "TRASAabc.CSV");
  EXPECT_EQ(routeFileName("  12 "), "TRASA12.CSV");
  EXPECT_EQ(routeFileName("   "), "TRASA4.CSV");
  EXPECT_EQ(routeFileName(" a b "), "TRASAa b.CSV");

  test::TempDir current;
  test::TempDir bundled;
  // Two records are too few for parseRoute, but the lookup goes by name alone and must still
  // choose this file over the complete one in the bundled folder.
  current.write("trasa7.csv", "0,1\n10,2\n");
  bundled.write("TRASA7.CSV", "0,1\n10,2\n20,3\n");
  bundled.write("TRASA8.CSV", "0,1\n10,2\n20,3\n");
  // The order is the priority: the first folder with a match wins.
  const std::vector<std::string> folders = {current.path(), bundled.path()};

  // The current folder wins even under a case-insensitive match.
  EXPECT_EQ(findRouteFile("TRASA7.CSV", folders), current / "trasa7.csv");
  // The path returned carries the name as it is on disk, which may differ in case from the name
  // asked for. No match gives an empty string.
  EXPECT_EQ(findRouteFile("TRASA8.CSV", folders), bundled / "TRASA8.CSV");
  EXPECT_EQ(findRouteFile("TRASA9.CSV", folders), "");
  // The route text selects a file in the folders, never a path.
  for (const char* path : {"TRASA/../TRASA8.CSV", "../TRASA8.CSV", "TRASA\\8.CSV", "/etc/passwd"}) {
    // The bundled folder does hold TRASA8.CSV, yet a name with a slash or a backslash must not
    // lead to it.
    EXPECT_EQ(findRouteFile(path, folders), "") << path;
  }

  auto route = std::make_unique<RouteTable>();
  RouteLoadReport report;
  // loadRoute runs the whole chain: "8" becomes TRASA8.CSV, which is missing from the first folder
  // and found in the second. report.path tells which file was used.
  ASSERT_TRUE(loadRoute(*route, "8", folders, report)) << report.error;
  EXPECT_EQ(route->pointCount, 3);
  EXPECT_EQ(report.path, bundled / "TRASA8.CSV");

  // The message for a route found nowhere must name the file and both folders searched, so the
  // user can see where to put it.
  ASSERT_FALSE(loadRoute(*route, "9", folders, report));
  EXPECT_NE(report.error.find("TRASA9.CSV"), std::string::npos);
  EXPECT_NE(report.error.find(current.path()), std::string::npos);
  EXPECT_NE(report.error.find(bundled.path()), std::string::npos);
}

// Needs the project's routes folder, reached from the test data folder, with routes 1 to 8 in it.
// An empty warning also shows that none of them outgrows the table.
TEST(RouteFiles, BundledRoutesLoad) {
  const std::vector<std::string> folders = {std::string(KORBALIN_TEST_DATA_DIR) + "/../../routes"};
  auto route = std::make_unique<RouteTable>();
  for (int n = 1; n <= 8; ++n) {
    RouteLoadReport report;
    ASSERT_TRUE(loadRoute(*route, std::to_string(n), folders, report)) << report.error;
    EXPECT_EQ(report.warning, "") << n;
    EXPECT_GT(route->endDistance, 10000) << n;
    EXPECT_GT(route->lowestAltitude, 0) << n;
  }
}

TEST(RouteFiles, BadFieldReportNamesThePath) {
  test::TempDir dir;
  dir.write("TRASA5.CSV", "0,1\n10,2\n20,x\n");
  auto route = std::make_unique<RouteTable>();
  RouteLoadReport report;
  ASSERT_FALSE(loadRoute(*route, "5", {dir.path()}, report));
  // Through loadRoute the message begins its position with the full path, where parseRoute alone
  // has just the name it was given. The bad "x" is the altitude of the third record.
  EXPECT_NE(report.error.find(dir / "TRASA5.CSV" + ", wiersz 3, pole 2"), std::string::npos) << report.error;
}

}  // namespace
}  // namespace korbalin
