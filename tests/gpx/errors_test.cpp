#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/gpx/gpx_fixtures.h"
#include "tools/gpx/gpx.h"

namespace korbalin::gpx {
namespace {

using testing::fixturePath;

std::string trackWithSecondPoint(const std::string& attributes) {
  return std::string(testing::kGpx11Open) +
         "<trk><trkseg>\n"
         "<trkpt lat=\"50\" lon=\"19\"><ele>1</ele></trkpt>\n"
         "<trkpt " +
         attributes +
         "><ele>1</ele></trkpt>\n"
         "<trkpt lat=\"50.002\" lon=\"19\"><ele>1</ele></trkpt>\n"
         "</trkseg></trk></gpx>\n";
}

struct RefusalCase {
  const char* name;
  std::string document;
  std::vector<std::string> expected_phrases;

  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NamesTheFileAndTheFault) {
  try {
    convertGpx(GetParam().document, {}, "my-ride.gpx");
    FAIL() << "accepted a bad document";
  } catch (const GpxError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("my-ride.gpx"), std::string::npos) << message;
    for (const std::string& phrase : GetParam().expected_phrases) {
      EXPECT_NE(message.find(phrase), std::string::npos) << "no \"" << phrase << "\" in: " << message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gpx, Refusal,
    ::testing::Values(
        RefusalCase{"Empty", "", {"not valid XML"}},
        RefusalCase{"PlainText", "distance,altitude\n0,100\n", {"not valid XML"}},
        RefusalCase{"UnclosedTag", "<gpx><trk><trkseg></trk></gpx>", {"not valid XML", "offset"}},
        RefusalCase{"NotGpx", "<kml><Placemark/></kml>", {"not a GPX file", "<kml>"}},
        RefusalCase{"EmptyGpx", "<gpx version=\"1.1\"><trk><trkseg/></trk></gpx>", {"no track or route points"}},
        RefusalCase{"LatitudeTooBig",
                    trackWithSecondPoint("lat=\"95\" lon=\"19\""),
                    {"track point 2", "line 5", "latitude", "95"}},
        RefusalCase{"LongitudeTooSmall",
                    trackWithSecondPoint("lat=\"50\" lon=\"-180.5\""),
                    {"track point 2", "longitude", "-180.5"}},
        RefusalCase{"LatitudeNotNumber",
                    trackWithSecondPoint("lat=\"50,001\" lon=\"19\""),
                    {"track point 2", "latitude", "not a number"}},
        RefusalCase{"LongitudeNaN",
                    trackWithSecondPoint("lat=\"50\" lon=\"nan\""),
                    {"track point 2", "longitude", "not a number"}},
        RefusalCase{"LatitudeMissing", trackWithSecondPoint("lon=\"19\""), {"track point 2", "no latitude"}}),
    testing::CaseName());

struct FileRefusalCase {
  const char* name;
  const char* file;
  const char* message_part;

  friend void PrintTo(const FileRefusalCase& c, std::ostream* os) { *os << c.name; }
};

class FileRefusal : public ::testing::TestWithParam<FileRefusalCase> {};

TEST_P(FileRefusal, NamesTheFile) {
  const std::string path = fixturePath(GetParam().file);
  try {
    convertGpxFile(path);
    FAIL() << "accepted " << path;
  } catch (const GpxError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().message_part), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Gpx, FileRefusal,
                         ::testing::Values(FileRefusalCase{"Missing", "no-such-track.gpx", "cannot read"},
                                           FileRefusalCase{"Folder", ".", "cannot read"},
                                           FileRefusalCase{"Malformed", "malformed.gpx", "not valid XML"},
                                           FileRefusalCase{"Html", "page.html", "not a GPX file"},
                                           FileRefusalCase{"WaypointsOnly", "waypoints_only.gpx", "only waypoints"}),
                         testing::CaseName());

TEST(Refusal, MalformedFileReportsWhereItBreaks) {
  try {
    convertGpxFile(fixturePath("malformed.gpx"));
    FAIL();
  } catch (const GpxError& e) {
    // pugixml stops at the </trkseg> that closes the unclosed <trkpt> on line 7.
    EXPECT_NE(std::string(e.what()).find("line 7"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace korbalin::gpx
