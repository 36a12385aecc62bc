/*
 * Feeds argument lists to parseGpxCommandLine inside the test process and checks the three ways it
 * can end: the conversion goes on with the parsed values, help is printed with status 0, or a
 * wrong command line is refused with an error and the usage. Each row of the table is one command
 * line with its expected outcome, and a single test body picks its checks by the returned status.
 * Only the text is parsed, so the files named need not exist.
 */
#include "tools/gpx/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/case_name.h"

namespace korbalin::gpx {
namespace {

// The four fields from `input` to `track` are compared only when the tool goes on; rows for help
// and errors fill them with empty strings and zeros that nothing reads.
struct CommandLineCase {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  int status;
  // When the tool goes on: what it converts and how.
  const char* input;
  const char* output;
  // 0 means no smoothing, and both --no-smooth and --smooth 0 lead to it.
  double smooth_window_m;
  // 0 stands for no --track given. It cannot be confused with a user's choice, because a track
  // number of zero is refused.
  std::size_t track;
  // Not looked at when the tool goes on, as both streams must then be empty.
  const char* message;  // in the error's first line, or in the standard output
};

class GpxCommandLines : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(GpxCommandLines, GiveTheirStatusAndMessage) {
  const CommandLineCase& c = GetParam();
  // The program's name comes first and counts in argc, as in main: two files make 3. Unlike
  // main's, this list has no null pointer after its last word, so argc alone marks its end.
  std::vector<const char*> argv = {"korbalin-gpx"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  GpxCommandLine line;
  std::ostringstream out;
  std::ostringstream err;
  const int status = parseGpxCommandLine(static_cast<int>(argv.size()), argv.data(), line, out, err);

  // An EXPECT and not an ASSERT, so after a wrong status the checks for the status that did come
  // back still run and print the parser's text.
  EXPECT_EQ(status, c.status);
  // kGpxGoOn has to differ from 0: after help the caller must stop with success, while here it
  // must go on to convert. Going on is silent on both streams, which matters when the route itself
  // goes to standard output.
  if (status == kGpxGoOn) {
    EXPECT_EQ(line.input, c.input);
    EXPECT_EQ(line.output, c.output);
    EXPECT_EQ(line.options.smooth_window_m, c.smooth_window_m);
    EXPECT_EQ(line.options.track, c.track);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
  } else if (status == 0) {
    EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
    EXPECT_EQ(err.str(), "");
  } else {
    // One line that says what is wrong, then the usage, as the game says it.
    const std::string text = err.str();
    // Without a line break `first` is the whole text, and the search for the usage below then
    // starts at its end and fails, as it should.
    const std::string first = text.substr(0, text.find('\n'));
    // rfind with position 0 can match only at the very start, so this asks whether the line begins
    // with the prefix.
    EXPECT_EQ(first.rfind("korbalin-gpx: ", 0), 0u) << text;
    EXPECT_NE(first.find(c.message), std::string::npos) << text;
    // The search starts behind the first line, so the usage must follow the error and cannot stand
    // in for it.
    EXPECT_NE(text.find("Usage: korbalin-gpx [OPTIONS] INPUT OUTPUT", first.size()), std::string::npos) << text;
    EXPECT_EQ(out.str(), "");
  }
}

// The rows that go on without a smoothing option expect the header's default, so a change of that
// default needs no change in the table.
constexpr double kSmooth = kDefaultSmoothWindowM;

// The refused values show how strictly numbers are read. A length takes a decimal point and no
// comma, and must be finite: "inf" is refused, and so is 1e999, which is beyond the largest double
// of about 1.8e308. A track number is digits alone, so "+2" and "1.5" fail, and "000" is still
// zero. The "-5" after --smooth is taken as its value and not as another option, since the error
// quotes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpxCommandLines,
    ::testing::Values(
        CommandLineCase{"TwoFiles", {"in.gpx", "TRASA9.CSV"}, kGpxGoOn, "in.gpx", "TRASA9.CSV", kSmooth, 0, ""},
        CommandLineCase{"DashesForStandardInputAndOutput", {"-", "-"}, kGpxGoOn, "-", "-", kSmooth, 0, ""},
        CommandLineCase{"OptionsBeforeTheFiles",
                        {"--smooth", "80", "--track", "2", "in.gpx", "out.csv"},
                        kGpxGoOn,
                        "in.gpx",
                        "out.csv",
                        80,
                        2,
                        ""},
        CommandLineCase{"OptionsWithEquals",
                        {"in.gpx", "out.csv", "--smooth=12.5", "--track=3"},
                        kGpxGoOn,
                        "in.gpx",
                        "out.csv",
                        12.5,
                        3,
                        ""},
        CommandLineCase{"NoSmooth", {"in.gpx", "out.csv", "--no-smooth"}, kGpxGoOn, "in.gpx", "out.csv", 0, 0, ""},
        CommandLineCase{"SmoothZero", {"in.gpx", "out.csv", "--smooth", "0"}, kGpxGoOn, "in.gpx", "out.csv", 0, 0, ""},
        // After "--" a file may begin with a dash.
        CommandLineCase{
            "FileAfterDoubleDash", {"--", "-odd.gpx", "out.csv"}, kGpxGoOn, "-odd.gpx", "out.csv", kSmooth, 0, ""},
        CommandLineCase{"Help", {"--help"}, 0, "", "", 0, 0, "Usage: korbalin-gpx [OPTIONS] INPUT OUTPUT"},
        CommandLineCase{"ShortHelp", {"-h"}, 0, "", "", 0, 0, "--smooth METRES"},
        CommandLineCase{"NoFiles", {}, kGpxUsage, "", "", 0, 0, "INPUT is required"},
        CommandLineCase{"OneFile", {"in.gpx"}, kGpxUsage, "", "", 0, 0, "OUTPUT is required"},
        CommandLineCase{"ThreeFiles", {"in.gpx", "out.csv", "more.csv"}, kGpxUsage, "", "", 0, 0, "more.csv"},
        CommandLineCase{"UnknownOption", {"in.gpx", "out.csv", "--fast"}, kGpxUsage, "", "", 0, 0, "--fast"},
        CommandLineCase{"SmoothAndNoSmooth",
                        {"in.gpx", "out.csv", "--smooth", "5", "--no-smooth"},
                        kGpxUsage,
                        "",
                        "",
                        0,
                        0,
                        "--smooth excludes --no-smooth"},
        CommandLineCase{"SmoothMissing", {"in.gpx", "out.csv", "--smooth"}, kGpxUsage, "", "", 0, 0, "--smooth"},
        CommandLineCase{"SmoothWord",
                        {"in.gpx", "out.csv", "--smooth", "wide"},
                        kGpxUsage,
                        "",
                        "",
                        0,
                        0,
                        "--smooth: needs a number of metres, 0 or more, not \"wide\""},
        CommandLineCase{
            "SmoothNegative", {"in.gpx", "out.csv", "--smooth", "-5"}, kGpxUsage, "", "", 0, 0, "not \"-5\""},
        CommandLineCase{
            "SmoothDecimalComma", {"in.gpx", "out.csv", "--smooth", "2,5"}, kGpxUsage, "", "", 0, 0, "not \"2,5\""},
        CommandLineCase{
            "SmoothInfinite", {"in.gpx", "out.csv", "--smooth", "inf"}, kGpxUsage, "", "", 0, 0, "not \"inf\""},
        CommandLineCase{"SmoothBeyondAnyNumber",
                        {"in.gpx", "out.csv", "--smooth", "1e999"},
                        kGpxUsage,
                        "",
                        "",
                        0,
                        0,
                        "not \"1e999\""},
        CommandLineCase{"TrackMissing", {"in.gpx", "out.csv", "--track"}, kGpxUsage, "", "", 0, 0, "--track"},
        CommandLineCase{"TrackZero",
                        {"in.gpx", "out.csv", "--track", "000"},
                        kGpxUsage,
                        "",
                        "",
                        0,
                        0,
                        "--track: needs a track number, 1 or more, not \"000\""},
        CommandLineCase{
            "TrackFraction", {"in.gpx", "out.csv", "--track", "1.5"}, kGpxUsage, "", "", 0, 0, "not \"1.5\""},
        CommandLineCase{"TrackWithSign", {"in.gpx", "out.csv", "--track", "+2"}, kGpxUsage, "", "", 0, 0, "not \"+2\""},
        // Nine digits are as many as any file's tracks could need; ten are refused before they could overflow.
        CommandLineCase{"TrackOfNineDigits",
                        {"in.gpx", "out.csv", "--track", "999999999"},
                        kGpxGoOn,
                        "in.gpx",
                        "out.csv",
                        kSmooth,
                        999999999,
                        ""},
        CommandLineCase{"TrackOfTenDigits",
                        {"in.gpx", "out.csv", "--track", "1000000000"},
                        kGpxUsage,
                        "",
                        "",
                        0,
                        0,
                        "not \"1000000000\""}),
    test::CaseName());

}  // namespace
}  // namespace korbalin::gpx
