/*
 * Feeds bad GPX input to the converter and checks that it throws GpxError with a message that
 * helps the user find the fault. One table holds documents as text, given to convertGpx under a
 * made-up file name; the other two go through convertGpxFile, with stored fixtures or with awkward
 * paths made in a temporary folder. A table row runs through its suite's one test body, which
 * counts a normal return as a failure and searches the message for phrases. The plain tests cover
 * a link that has to work, the shortening of quoted values and the line number of an XML fault.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/gpx/gpx_fixtures.h"
#include "tools/gpx/gpx.h"

namespace korbalin::gpx {
namespace {

using test::fixturePath;

std::string trackWithSecondPoint(const std::string& attributes) {
  return std::string(test::kGpx11Open) +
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
  // Pieces the message must contain, searched for one by one, so the wording between them is free
  // to change.
  std::vector<std::string> expected_phrases;

  // gtest finds this by argument-dependent lookup and prints the name for a failed case, not the
  // raw contents of the struct.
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

// The first three cases break the XML itself, the next two are well-formed but hold no GPX or no
// points, and the rest spoil point 2. "50,001" has a decimal comma: a parser content with a
// numeric prefix would take it as 50 and accept it. "nan" is read as a number by the usual C
// functions and fails no comparison with a range limit, so it needs a refusal of its own.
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
    test::CaseName());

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

// The name "." makes the path the fixture folder itself. It exists, yet it has to end in the same
// "cannot read" as the missing file.
INSTANTIATE_TEST_SUITE_P(Gpx, FileRefusal,
                         ::testing::Values(FileRefusalCase{"Missing", "no-such-track.gpx", "cannot read"},
                                           FileRefusalCase{"Folder", ".", "cannot read"},
                                           FileRefusalCase{"Malformed", "malformed.gpx", "not valid XML"},
                                           FileRefusalCase{"Html", "page.html", "not a GPX file"},
                                           FileRefusalCase{"WaypointsOnly", "waypoints_only.gpx", "only waypoints"}),
                         test::CaseName());

struct SpecialInputCase {
  const char* name;
  // Makes the input in `dir` and returns its path.
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
  const char* message_part;

  friend void PrintTo(const SpecialInputCase& c, std::ostream* os) { *os << c.name; }
};

class SpecialInput : public ::testing::TestWithParam<SpecialInputCase> {};

// Each of these used to block for ever or read until memory ran out.
TEST_P(SpecialInput, IsRefusedBeforeItIsRead) {
  test::TempDir dir;
  const std::filesystem::path path = GetParam().make(dir.path());
  try {
    convertGpxFile(path);
    FAIL() << "read " << path;
  } catch (const GpxError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot read " + path.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().message_part), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Gpx, SpecialInput,
                         ::testing::Values(SpecialInputCase{"Fifo",
                                                            [](const std::filesystem::path& dir) {
                                                              // Opening a FIFO for reading normally waits for a
                                                              // writer, and none comes here, so the kind of file
                                                              // has to be known before a plain open.
                                                              const auto path = dir / "ride.gpx";
                                                              ::mkfifo(path.c_str(), 0644);
                                                              return path;
                                                            },
                                                            "a FIFO (named pipe), not a regular file"},
                                           SpecialInputCase{"EndlessDevice",
                                                            [](const std::filesystem::path&) {
                                                              return std::filesystem::path("/dev/zero");
                                                            },
                                                            "a device, not a regular file"},
                                           SpecialInputCase{"SparseBeyondTheLimit",
                                                            [](const std::filesystem::path& dir) {
                                                              const auto path = dir / "huge.gpx";
                                                              // The temporary stream is destroyed at the end of
                                                              // this statement, so the file is flushed and closed
                                                              // before it is resized.
                                                              std::ofstream(path) << "<gpx>";
                                                              // One byte over the limit is the smallest size to be
                                                              // refused. The added length is a hole where the file
                                                              // system supports one, so the case takes up little
                                                              // disk space.
                                                              std::filesystem::resize_file(path, kMaxInputBytes + 1);
                                                              return path;
                                                            },
                                                            "more than 256 MB"}),
                         test::CaseName());

// The check for a regular file has to look at what the link points to; refusing links as such
// would fail here.
TEST(Refusal, LinkToATrackIsFollowed) {
  test::TempDir dir;
  std::filesystem::create_symlink(fixturePath("gpx10_meridian.gpx"), dir.path() / "ride.gpx");
  EXPECT_EQ(convertGpxFile(dir.path() / "ride.gpx").records.size(), 3u);
}

// Each value is about a million characters long and takes another route into a message: an
// unreadable number, a readable one out of range, and the name of the root element. In the second,
// "95." uses up three of the kQuotedChars characters, so kQuotedChars - 3 zeros follow before the
// dots.
TEST(Refusal, LongValuesAreCutInMessages) {
  const std::string junk(1 << 20, 'x');
  const std::string zeros(1 << 20, '0');
  const std::string cut_junk = std::string(kQuotedChars, 'x') + "...";
  const struct {
    std::string document;
    std::string quoted;
  } cases[] = {
      {trackWithSecondPoint("lat=\"" + junk + "\" lon=\"19\""), "latitude \"" + cut_junk + "\" is not a number"},
      {trackWithSecondPoint("lat=\"95." + zeros + "\" lon=\"19\""),
       "latitude 95." + zeros.substr(0, kQuotedChars - 3) + "... is outside"},
      {"<" + junk + "/>", "<" + cut_junk + ">"},
  };
  for (const auto& c : cases) {
    try {
      convertGpx(c.document, {}, "my-ride.gpx");
      FAIL() << "accepted a bad document";
    } catch (const GpxError& e) {
      const std::string message = e.what();
      // The output of a failed check is cut as well, or it would print the megabyte this test is
      // about.
      EXPECT_LT(message.size(), 200u) << message.substr(0, 200);
      EXPECT_NE(message.find(c.quoted), std::string::npos) << message.substr(0, 200);
    }
  }
}

// The limit counts bytes and leaves out the dots: kQuotedChars bytes stay as they are, one more
// brings the cut. The two-byte letter is a separate literal from the "b" after it, since "\x82b"
// would be read as a single escape.
TEST(Refusal, ShortenedCutsWholeCharactersAndHidesControlOnes) {
  EXPECT_EQ(shortened("50,001"), "50,001");
  EXPECT_EQ(shortened(std::string(kQuotedChars, 'a')), std::string(kQuotedChars, 'a'));
  EXPECT_EQ(shortened(std::string(kQuotedChars + 1, 'a')), std::string(kQuotedChars, 'a') + "...");
  // A two-byte letter straddling the cut goes whole.
  EXPECT_EQ(shortened(std::string(kQuotedChars - 1, 'a') + "\xC5\x82" + "b"),
            std::string(kQuotedChars - 1, 'a') + "...");
  // The newline and the escape character each become "?", which keeps the message on one line and
  // stops the terminal from acting on the sequence; the printable "[2J" stays.
  EXPECT_EQ(shortened("a\nb\x1B[2Jc"), "a?b?[2Jc");
}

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
