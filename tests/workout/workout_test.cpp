/*
 * Checks the workout readers by handing them files written out in the test, as text for ZWO, ERG
 * and MRC and as bytes for FIT, and comparing what comes back. Good files go through parsed() or
 * straight to parseWorkout(), and expectSteps() then compares the steps in order. Bad files go
 * through refusal(), whose returned message is searched for the line or step and the field at
 * fault. FIT input comes from FitBuilder, with one more file encoded by Garmin's SDK as an outside
 * check. The later tests cover finding the target at a moment, choosing a reader by extension and
 * cleaning text events.
 */
#include "workout/workout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ridefile/ridefile.h"
#include "tests/temp_dir.h"

namespace korbalin {
namespace {

// Copies byte for byte, so CRLF endings and the bytes of UTF-8 letters reach the parser unchanged.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

// The name matters as much as the content, since its extension picks the reader. A failed parse is
// recorded with the parser's message but does not stop the test: the workout is returned as it
// stands and the caller's own expectations then run on it.
Workout parsed(const std::string& name, const std::string& content) {
  Workout workout;
  WorkoutReport report;
  EXPECT_TRUE(parseWorkout(workout, bytesOf(content), name, report)) << report.error;
  return workout;
}

// Hands back the message so that the caller can look for a part of it. If the file is accepted
// after all, the test is already marked failed here and the search goes on with whatever text the
// report holds.
std::string refusal(const std::string& name, const std::vector<std::uint8_t>& content) {
  Workout workout;
  WorkoutReport report;
  EXPECT_FALSE(parseWorkout(workout, content, name, report)) << name;
  return report.error;
}

// One row of an expected table, in the order the braces are filled. The unit decides how start and
// end read: 0.88 is 88 % of FTP, 300 with Watts is 300 W. Both cadences are 0 where the file asks
// for none, and equal where it gives a single value.
struct ExpectedStep {
  StepKind kind;
  TargetUnit unit;
  double seconds;
  double start;
  double end;
  double cadenceLow;
  double cadenceHigh;
};

void expectSteps(const Workout& workout, const std::vector<ExpectedStep>& expected) {
  // The lengths must agree before the loop indexes both lists. A mismatch leaves only this
  // function, so the calling test still runs the lines after it.
  ASSERT_EQ(workout.steps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const WorkoutStep& step = workout.steps[i];
    EXPECT_EQ(step.kind, expected[i].kind);
    EXPECT_EQ(step.unit, expected[i].unit);
    EXPECT_DOUBLE_EQ(step.durationSeconds, expected[i].seconds);
    EXPECT_DOUBLE_EQ(step.startTarget, expected[i].start);
    EXPECT_DOUBLE_EQ(step.endTarget, expected[i].end);
    EXPECT_DOUBLE_EQ(step.cadenceLow, expected[i].cadenceLow);
    EXPECT_DOUBLE_EQ(step.cadenceHigh, expected[i].cadenceHigh);
  }
}

constexpr StepKind kSteady = StepKind::Steady;
constexpr StepKind kRamp = StepKind::Ramp;
constexpr StepKind kFree = StepKind::FreeRide;
constexpr TargetUnit kFtp = TargetUnit::FtpFraction;
constexpr TargetUnit kWatts = TargetUnit::Watts;

// The sample mixes what the reader has to put up with: an upper-case extension, a lower-case
// <freeride>, a tag list and an author it can pass over, and an element split over two lines.
TEST(Zwo, ReadsEveryBlockInOrderWithRepeatsSpeltOutAndTextsTimedFromTheirBlock) {
  const Workout workout = parsed("sweet.ZWO", R"(<?xml version="1.0"?>
<workout_file>
  <author>Test</author>
  <name>Sweet spot 2x</name>
  <sportType>bike</sportType>
  <tags><tag name="SS"/></tags>
  <workout>
    <Warmup Duration="600" PowerLow="0.40" PowerHigh="0.75" Cadence="85"/>
    <SteadyState Duration="300" Power="0.88" Cadence="90">
      <textevent timeoffset="10" message="Settle in"/>
      <textevent timeoffset="200" message="Halfway" duration="5"/>
    </SteadyState>
    <IntervalsT Repeat="2" OnDuration="60" OffDuration="30" OnPower="1.2" OffPower="0.5" Cadence="100"
                CadenceResting="80">
      <textevent timeoffset="95" message="Second one"/>
    </IntervalsT>
    <freeride Duration="120" FlatRoad="1"/>
    <Ramp Duration="60" PowerLow="0.6" PowerHigh="0.6"/>
    <SteadyState Duration="30" PowerLow="0.7" PowerHigh="0.9" CadenceLow="70" CadenceHigh="80"/>
    <Cooldown Duration="300" PowerLow="0.30" PowerHigh="0.65"/>
  </workout>
</workout_file>)");
  EXPECT_EQ(workout.name, "Sweet spot 2x");
  // The seven blocks become nine steps, because the interval block with Repeat 2 is written out as
  // on, off, on, off. Cadence gives the on steps their 100 and CadenceResting the off steps their
  // 80.
  expectSteps(workout, {
                           {kRamp, kFtp, 600, 0.40, 0.75, 85, 85},
                           {kSteady, kFtp, 300, 0.88, 0.88, 90, 90},
                           {kSteady, kFtp, 60, 1.2, 1.2, 100, 100},
                           {kSteady, kFtp, 30, 0.5, 0.5, 80, 80},
                           {kSteady, kFtp, 60, 1.2, 1.2, 100, 100},
                           {kSteady, kFtp, 30, 0.5, 0.5, 80, 80},
                           {kFree, kFtp, 120, 0, 0, 0, 0},
                           // A ramp whose ends are equal is a steady step.
                           {kSteady, kFtp, 60, 0.6, 0.6, 0, 0},
                           // A steady block with a low and a high holds their middle.
                           {kSteady, kFtp, 30, 0.8, 0.8, 70, 80},
                           // A cool-down goes down, whichever way round the file gives its ends.
                           {kRamp, kFtp, 300, 0.65, 0.30, 0, 0},
                       });
  // Stops the test here on a wrong count, since the lines below index the list directly.
  ASSERT_EQ(workout.texts.size(), 3u);
  EXPECT_EQ(workout.texts[0].text, "Settle in");
  // Offsets count from the start of the block that holds the text: the warm-up lasts 600 s, so
  // offset 10 falls at 610 and offset 200 at 800.
  EXPECT_DOUBLE_EQ(workout.texts[0].startSeconds, 610);
  EXPECT_DOUBLE_EQ(workout.texts[0].durationSeconds, kDefaultTextSeconds);
  EXPECT_DOUBLE_EQ(workout.texts[1].startSeconds, 800);
  EXPECT_DOUBLE_EQ(workout.texts[1].durationSeconds, 5);
  EXPECT_EQ(workout.texts[2].text, "Second one");
  // The interval block starts at 600 + 300 = 900 s, and the offset runs over the whole block, not
  // over one round. A round is 60 + 30 = 90 s, so 95 lands 5 s into the second effort.
  EXPECT_DOUBLE_EQ(workout.texts[2].startSeconds, 900 + 95);
  // The 180 is the interval block with its repeats counted: 2 x (60 + 30).
  EXPECT_DOUBLE_EQ(workoutSeconds(workout), 600 + 300 + 180 + 120 + 60 + 30 + 300);
}

TEST(Zwo, RefusesHostileFilesNamingTheLineAndTheField) {
  const std::string head = "<workout_file><workout>\n";
  const std::string tail = "\n</workout></workout_file>";
  struct Case {
    std::string content;
    std::string expected;  // a part of the message
  };
  // Messages are in Polish without accents: "wiersz" is the line, "pole" the field. Each case aims
  // at one rule. The 360000 s step is 100 h, over the 24 h limit, while 1500 repeats make 3000
  // steps but only 15000 s, so it is the limit of 2000 steps that refuses them and not the one on
  // time.
  const std::vector<Case> cases = {
      {"", "to nie jest poprawny XML"},
      {"<workout_file><workout>", "wiersz 1: to nie jest poprawny XML"},
      {"<html/>", "brak <workout_file>"},
      {"<workout_file><name>x</name></workout_file>", "pole workout: brak elementu <workout>"},
      {head + tail, "trening nie ma zadnego kroku"},
      {head + R"(<SteadyState Duration="0" Power="0.5"/>)" + tail, "wiersz 2, pole Duration: czas kroku"},
      {head + R"(<SteadyState Duration="360000" Power="0.5"/>)" + tail, "wiersz 2, pole Duration: trening trwa dluzej"},
      {head + R"(<SteadyState Duration="60" Power="-0.5"/>)" + tail, "wiersz 2, pole Power: moc poza zakresem"},
      {head + R"(<SteadyState Duration="60" Power="nan"/>)" + tail, "pole Power: \"nan\" nie jest liczba"},
      {head + R"(<SteadyState Duration="60"/>)" + tail, "pole Power: brak mocy"},
      {head + R"(<Warmup Duration="60" PowerLow="0.5"/>)" + tail, "pole PowerHigh: brak mocy"},
      {head + R"(<SteadyState Duration="60" Power="0.5" Cadence="400"/>)" + tail, "pole Cadence: kadencja"},
      {head + R"(<SteadyState Duration="60" Power="0.5"/>)" + "\n<Teleport Duration=\"5\"/>" + tail,
       "wiersz 3, pole Teleport: nieznany element"},
      {head + R"(<IntervalsT Repeat="0" OnDuration="5" OffDuration="5" OnPower="1" OffPower="0.5"/>)" + tail,
       "pole Repeat"},
      {head + R"(<IntervalsT Repeat="1.5" OnDuration="5" OffDuration="5" OnPower="1" OffPower="0.5"/>)" + tail,
       "pole Repeat"},
      {head + R"(<IntervalsT Repeat="1500" OnDuration="5" OffDuration="5" OnPower="1" OffPower="0.5"/>)" + tail,
       "wiecej niz 2000 krokow"},
      {"<workout_file><sportType>run</sportType><workout/></workout_file>", "tylko treningi rowerowe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string error = refusal("hostile.zwo", bytesOf(c.content));
    // Besides the reason, the message has to carry the file's name, so that a rider loading
    // several files knows which one was refused.
    EXPECT_NE(error.find("Plik hostile.zwo"), std::string::npos) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

TEST(Erg, MakesAStepOfEachStretchBetweenPointsWithJumpsWhereTwoShareAMinute) {
  const Workout workout = parsed("over-under.erg",
                                 "[COURSE HEADER]\r\n"
                                 "VERSION = 2\r\n"
                                 "UNITS = ENGLISH\r\n"
                                 "DESCRIPTION = Over under\r\n"
                                 "FTP = 250\r\n"
                                 "MINUTES WATTS\r\n"
                                 "[END COURSE HEADER]\r\n"
                                 "[COURSE DATA]\r\n"
                                 "0.00\t100\r\n"
                                 "5.00\t200\r\n"
                                 "5.00\t300\r\n"
                                 "6.50  300\r\n"
                                 "6.50\t150\r\n"
                                 "7.00\t150\r\n"
                                 "[END COURSE DATA]\r\n"
                                 "[COURSE TEXT]\r\n"
                                 "300\tOver now!\t15\r\n"
                                 "390\tEasy spin\r\n"
                                 "[END COURSE TEXT]\r\n");
  EXPECT_EQ(workout.name, "Over under");
  expectSteps(workout, {
                           {kRamp, kWatts, 300, 100, 200, 0, 0},
                           {kSteady, kWatts, 90, 300, 300, 0, 0},
                           {kSteady, kWatts, 30, 150, 150, 0, 0},
                       });
  // Course texts are timed in seconds from the start of the workout, unlike the points, which are
  // in minutes: 300 is the jump at 5.00 and 390 the one at 6.50. The second text gives no length
  // and gets the default.
  ASSERT_EQ(workout.texts.size(), 2u);
  EXPECT_EQ(workout.texts[0].text, "Over now!");
  EXPECT_DOUBLE_EQ(workout.texts[0].startSeconds, 300);
  EXPECT_DOUBLE_EQ(workout.texts[0].durationSeconds, 15);
  EXPECT_EQ(workout.texts[1].text, "Easy spin");
  EXPECT_DOUBLE_EQ(workout.texts[1].durationSeconds, kDefaultTextSeconds);
}

TEST(Erg, AnMrcIsInPercentOfFtpAndTheHeaderDecidesTheUnit) {
  // Percent is stored as a fraction of FTP, so 50 becomes 0.5 and 105 becomes 1.05. The same text
  // is parsed below under both extensions.
  const std::string mrc =
      "[COURSE HEADER]\nMINUTES PERCENT\n[END COURSE HEADER]\n[COURSE DATA]\n0 50\n10 50\n"
      "10 105\n12 105\n[END COURSE DATA]\n";
  expectSteps(parsed("threshold.mrc", mrc), {
                                                {kSteady, kFtp, 600, 0.5, 0.5, 0, 0},
                                                {kSteady, kFtp, 120, 1.05, 1.05, 0, 0},
                                            });
  // A file named .erg whose header says percent is read as percent.
  expectSteps(parsed("threshold.erg", mrc), {
                                                {kSteady, kFtp, 600, 0.5, 0.5, 0, 0},
                                                {kSteady, kFtp, 120, 1.05, 1.05, 0, 0},
                                            });
}

TEST(Erg, RefusesHostileCoursesNamingTheLineAndTheField) {
  const std::string head = "[COURSE HEADER]\nMINUTES WATTS\n[END COURSE HEADER]\n[COURSE DATA]\n";
  struct Case {
    std::string content;
    std::string expected;
  };
  // Two cases look alike but fail differently. One point alone is too few to make a stretch, while
  // two points both at minute 0 are enough points yet leave no time between them, so no step comes
  // out. The 6000 is in minutes, which makes 100 h.
  const std::vector<Case> cases = {
      {"", "co najmniej dwoch punktow"},
      {head + "0 100\n", "co najmniej dwoch punktow"},
      {head + "0 100\n5 -20\n", "wiersz 6, pole WATTS: moc poza zakresem"},
      {head + "0 100\n5 100\n4 100\n", "wiersz 7, pole MINUTES: czas cofa sie"},
      {head + "0 100\nfive 100\n", "wiersz 6, pole MINUTES: \"five\" nie jest liczba"},
      {head + "0 100\n5\n", "wiersz 6: wiersz danych ma mniej niz dwie liczby"},
      {head + "0 100\n6000 100\n", "trening trwa dluzej niz 24 h"},
      {head + "0 100\n0 200\n", "trening nie ma zadnego kroku"},
      {"[COURSE HEADER]\nMINUTES FURLONGS\n", "wiersz 2, pole MINUTES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string error = refusal("hostile.erg", bytesOf(c.content));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

// A bad value is named on its own line, whichever end of a step it is, with comments, blank lines, CRLF endings
// and a jump between; the line numbers are counted by hand in the comments.
TEST(Erg, NamesTheLineOfTheBadValueItself) {
  // The name is both what the parser sees as the file's name, extension included, and the label
  // shown when a case fails.
  struct Case {
    std::string name;
    std::string content;
    std::string expected;
  };
  const std::string head = "[COURSE HEADER]\nMINUTES WATTS\n[END COURSE HEADER]\n[COURSE DATA]\n";  // lines 1-4
  const std::string mrc = "[COURSE HEADER]\nMINUTES PERCENT\n[END COURSE HEADER]\n[COURSE DATA]\n";
  const std::vector<Case> cases = {
      // 5: the first point, the start of the first step.
      {"first.erg", head + "0 -20\n5 100\n", "wiersz 5, pole WATTS: moc poza zakresem 0-3000 W"},
      // 5, 6 good; 7: the middle point, the end of one step and the start of the next.
      {"middle.erg", head + "0 100\n5 100\n10 -1\n15 100\n", "wiersz 7, pole WATTS"},
      // 5 good; 6: a comment; 7: blank; 8: the bad end.
      {"comments.erg", head + "0 100\n; a comment\n\n5 4000\n", "wiersz 8, pole WATTS: moc poza zakresem"},
      // 5, 6 good; 7: a jump at the same minute to a bad value; 8: its step's end.
      {"jump.erg", head + "0 100\n5 100\n5 -50\n10 -50\n", "wiersz 7, pole WATTS"},
      // The same with CRLF endings: 5 good, 6 bad.
      {"crlf.erg", "[COURSE HEADER]\r\nMINUTES WATTS\r\n[END COURSE HEADER]\r\n[COURSE DATA]\r\n0 100\r\n5 -5\r\n",
       "wiersz 6, pole WATTS"},
      // Percent of FTP: 5 bad (over 500 %).
      {"over.mrc", mrc + "0 600\n5 100\n", "wiersz 5, pole PERCENT: moc poza zakresem 0-500 % FTP"},
      // 5 good; 6: a negative percent at the end.
      {"negative.mrc", mrc + "0 50\n5 -10\n", "wiersz 6, pole PERCENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = refusal(c.name, bytesOf(c.content));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

// A FIT file built by hand: little-endian definitions and messages, the header's and the file's CRC.
class FitBuilder {
 public:
  // One field of a message, holding its definition and its value together. For base type 0x07 the
  // bytes come from text and value is ignored; for the others they come from value. A number's
  // size can be 8 at most, the width of value.
  struct Field {
    std::uint8_t number;
    std::uint8_t size;
    std::uint8_t baseType;
    std::uint64_t value;
    std::string text = "";
  };

  // Writes a definition and, right after it, one data message that follows it. Because each call
  // defines its local number anew, calls can reuse a number with different fields, as the steps of
  // fitWorkout() do.
  void message(std::uint8_t local, std::uint16_t global, const std::vector<Field>& fields) {
    data_.push_back(static_cast<std::uint8_t>(0x40 | local));
    // The message number goes low byte first, then the count of fields, which has to fit one byte.
    // Three bytes per field follow, in the same order in which the values are written further
    // down.
    data_.insert(data_.end(), {0, 0, static_cast<std::uint8_t>(global), static_cast<std::uint8_t>(global >> 8),
                               static_cast<std::uint8_t>(fields.size())});
    for (const Field& field : fields) data_.insert(data_.end(), {field.number, field.size, field.baseType});
    // The data message starts with the bare local number; without the 0x40 bit it is read as data
    // and not as another definition.
    data_.push_back(local);
    for (const Field& field : fields) {
      for (std::uint8_t i = 0; i < field.size; ++i) {
        // Text is padded with zeros to the field's size, so "Sixty sixty" in 16 bytes ends in five
        // of them; a longer text is cut at the size. Numbers go out low byte first: 300000, or
        // 0x493E0, in four bytes becomes E0 93 04 00.
        data_.push_back(field.baseType == 0x07 ? static_cast<std::uint8_t>(i < field.text.size() ? field.text[i] : 0)
                                               : static_cast<std::uint8_t>(field.value >> (8 * i)));
      }
    }
  }

  // Puts the file together around the messages gathered so far without changing them. The order is
  // fixed by the checksums, since each covers the bytes written before it. The leading 14 is the
  // header's length: 12 bytes and a CRC of two.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> file = {14, 0x10, 0x6C, 0x08};
    // Counts the messages alone, without the header or the closing CRC.
    const auto size = static_cast<std::uint32_t>(data_.size());
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    file.insert(file.end(), {'.', 'F', 'I', 'T'});
    // Taken while the vector holds just the first 12 bytes, so it has to come before its own two
    // bytes are appended.
    const std::uint16_t headerCrc = fitCrc(file);
    file.insert(file.end(), {static_cast<std::uint8_t>(headerCrc), static_cast<std::uint8_t>(headerCrc >> 8)});
    file.insert(file.end(), data_.begin(), data_.end());
    // Covers everything so far: the header, the header's CRC and the messages.
    const std::uint16_t crc = fitCrc(file);
    file.insert(file.end(), {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)});
    return file;
  }

 private:
  // The messages only, back to back; the header and both checksums are made afresh in bytes().
  std::vector<std::uint8_t> data_;
};

// file_id of type workout, the workout's name, then the steps.
FitBuilder fitWorkout(const std::vector<std::vector<FitBuilder::Field>>& steps, std::uint64_t fileType = 5) {
  FitBuilder fit;
  // The type defaults to a workout; a test passes 4 to get a sound file of another kind.
  fit.message(0, 0, {{0, 1, 0x00, fileType}});
  fit.message(1, 26, {{8, 16, 0x07, 0, "Sixty sixty"}});
  // The steps carry no number of their own, so a repeat refers to them by position, counted from
  // 0.
  for (const auto& step : steps) fit.message(2, 27, step);
  return fit;
}

// A timed step with a power range: custom low and high, 0-1000 % of FTP or 1000 + watts.
std::vector<FitBuilder::Field> powerStep(std::uint32_t milliseconds, std::uint32_t low, std::uint32_t high) {
  // In order: the duration type, the duration, the target type, the target value, then low and
  // high. The target value of 0 is what makes the range count; another value there means a power
  // zone, which the reader refuses. For low and high, 50 is 50 % of FTP and 1300 is 300 W.
  return {{1, 1, 0x00, 0}, {2, 4, 0x86, milliseconds}, {3, 1, 0x00, 4},
          {4, 4, 0x86, 0}, {5, 4, 0x86, low},          {6, 4, 0x86, high}};
}

TEST(FitWorkout, ReadsTimedPowerStepsByHandWithRepeatsSpeltOut) {
  // The repeat goes back to step 1, the second in the list, and its 3 counts the round already
  // ridden, so the pair appears three times and not four. A range becomes its middle: 50-60 % is
  // held at 55 %.
  FitBuilder fit = fitWorkout({
      powerStep(300000, 50, 60),                            // 5 min at 50-60 % of FTP
      powerStep(60000, 1300, 1300),                         // 1 min at 300 W
      powerStep(30000, 1100, 1100),                         // 30 s at 100 W
      {{1, 1, 0x00, 6}, {2, 4, 0x86, 1}, {4, 4, 0x86, 3}},  // back to step 1, three times in all
      {{1, 1, 0x00, 0}, {2, 4, 0x86, 120500}, {3, 1, 0x00, 2}, {8, 8, 0x07, 0, "Spin"}},  // open: free ride
  });
  Workout workout;
  WorkoutReport report;
  ASSERT_TRUE(parseWorkout(workout, fit.bytes(), "sixty.fit", report)) << report.error;
  EXPECT_EQ(workout.name, "Sixty sixty");
  expectSteps(workout, {
                           {kSteady, kFtp, 300, 0.55, 0.55, 0, 0},
                           {kSteady, kWatts, 60, 300, 300, 0, 0},
                           {kSteady, kWatts, 30, 100, 100, 0, 0},
                           {kSteady, kWatts, 60, 300, 300, 0, 0},
                           {kSteady, kWatts, 30, 100, 100, 0, 0},
                           {kSteady, kWatts, 60, 300, 300, 0, 0},
                           {kSteady, kWatts, 30, 100, 100, 0, 0},
                           {kFree, kFtp, 120.5, 0, 0, 0, 0},
                       });
  ASSERT_EQ(workout.texts.size(), 1u);
  EXPECT_EQ(workout.texts[0].text, "Spin");
  // The name of a step is shown when that step starts: after the first 300 s and three rounds of
  // 60 + 30 s, at 570 s.
  EXPECT_DOUBLE_EQ(workout.texts[0].startSeconds, 300 + 3 * 90);
}

TEST(FitWorkout, RefusesDamagedOrUnridableFilesNamingTheStepAndTheField) {
  // The damaged files are copies of this one with a single thing spoilt, so the refusal can come
  // only from that change.
  const std::vector<std::uint8_t> good = fitWorkout({powerStep(60000, 50, 60)}).bytes();
  std::vector<std::uint8_t> badCrc = good;
  badCrc.back() ^= 0x01;
  // Holds the same two bytes in the wrong order. This is a different checksum only while the two
  // differ, which matters if the step above is changed.
  std::vector<std::uint8_t> swappedCrc = good;
  std::swap(swappedCrc[swappedCrc.size() - 1], swappedCrc[swappedCrc.size() - 2]);
  // Byte 12 is the first of the header's CRC. The change upsets the file's CRC as well, so the
  // message expected below also shows that the header is checked first.
  std::vector<std::uint8_t> badHeaderCrc = good;
  badHeaderCrc[12] ^= 0x01;
  // The ".FIT" mark fills bytes 8 to 11, so this spoils its F.
  std::vector<std::uint8_t> notFit = good;
  notFit[9] = 'X';
  // Takes the closing CRC and the last three bytes of the messages, leaving the file shorter than
  // its header says.
  const std::vector<std::uint8_t> cut(good.begin(), good.end() - 5);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  // Steps are named from 0 here, as in the file. "Mixed units" has a low of 90 % of FTP and a high
  // of 200 W, which have no common middle. The million repeats are refused for the count itself;
  // 1500 repeats of two steps pass that check and fail on the 3000 steps they make, at 3000 s well
  // within the 24 h.
  const std::vector<Case> cases = {
      {"empty", {}, "za krotki"},
      {"not FIT", notFit, "brak naglowka .FIT"},
      {"cut short", cut, "uciety"},
      {"file CRC", badCrc, "zla suma kontrolna pliku"},
      {"file CRC high byte first", swappedCrc, "zla suma kontrolna pliku"},
      {"header CRC", badHeaderCrc, "zla suma kontrolna naglowka"},
      {"an activity", fitWorkout({powerStep(60000, 50, 60)}, 4).bytes(), "pole file_id.type"},
      {"no steps", fitWorkout({}).bytes(), "nie ma zadnego kroku"},
      {"0 s", fitWorkout({powerStep(0, 50, 60)}).bytes(), "krok 0, pole duration_value: czas kroku"},
      {"100 h", fitWorkout({powerStep(360000000, 50, 60)}).bytes(), "trwa dluzej niz 24 h"},
      {"power zone", fitWorkout({{{1, 1, 0, 0}, {2, 4, 0x86, 60000}, {3, 1, 0, 4}, {4, 4, 0x86, 3}}}).bytes(),
       "krok 0, pole target_value: strefy mocy"},
      {"heart rate", fitWorkout({{{1, 1, 0, 0}, {2, 4, 0x86, 60000}, {3, 1, 0, 1}}}).bytes(), "pole target_type"},
      {"by distance", fitWorkout({{{1, 1, 0, 1}, {2, 4, 0x86, 100000}}}).bytes(), "pole duration_type"},
      {"mixed units", fitWorkout({powerStep(60000, 90, 1200)}).bytes(), "roznych jednostkach"},
      {"4000 W", fitWorkout({powerStep(60000, 5000, 5000)}).bytes(), "moc poza zakresem 0-3000 W"},
      {"repeat forward",
       fitWorkout({powerStep(60000, 50, 60), {{1, 1, 0, 6}, {2, 4, 0x86, 5}, {4, 4, 0x86, 2}}}).bytes(),
       "krok 1, pole duration_value: powtorzenie"},
      {"a million repeats",
       fitWorkout({powerStep(1000, 50, 60), {{1, 1, 0, 6}, {2, 4, 0x86, 0}, {4, 4, 0x86, 1000000}}}).bytes(),
       "pole target_value: liczba powtorzen"},
      {"repeats past the limit",
       fitWorkout(
           {powerStep(1000, 50, 60), powerStep(1000, 50, 60), {{1, 1, 0, 6}, {2, 4, 0x86, 0}, {4, 4, 0x86, 1500}}})
           .bytes(),
       "wiecej niz 2000 krokow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = refusal("bad.fit", c.bytes);
    EXPECT_NE(error.find("Plik bad.fit"), std::string::npos) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

// The files built by FitBuilder share this test's own idea of the format, so a mistake made both
// there and in the reader would go unseen. A file from Garmin's encoder has no such tie. It is
// also read from disk, through loadWorkout().
TEST(FitWorkout, ReadsWhatGarminsSdkEncodes) {
  test::TempDir folder;
  const std::string path = folder / "sdk.fit";
  // Field values as the SDK writes them: durations in ms.
  const std::string steps = R"({"name": "SDK intervals", "steps": [)"
                            R"({"wktStepName": "Warm", "durationType": "time", "durationValue": 600000,)"
                            R"( "targetType": "power", "targetValue": 0, "customTargetValueLow": 40,)"
                            R"( "customTargetValueHigh": 60, "intensity": "warmup"},)"
                            R"({"durationType": "time", "durationValue": 120000, "targetType": "power",)"
                            R"( "targetValue": 0, "customTargetValueLow": 1280, "customTargetValueHigh": 1300},)"
                            R"({"durationType": "time", "durationValue": 60000, "targetType": "open"},)"
                            R"({"durationType": "repeatUntilStepsCmplt", "durationValue": 1, "targetValue": 4},)"
                            R"({"durationType": "time", "durationValue": 300500, "targetType": "power",)"
                            R"( "targetValue": 0, "customTargetValueLow": 50, "customTargetValueHigh": 50}]})";
  // Path and JSON stand in single quotes for the shell, so neither may contain one. The 2>&1
  // brings the encoder's errors into the output that the assertion below prints.
  const std::string command =
      "node " KORBALIN_TEST_DATA_DIR "/../ridefile/sdk/encode_workout.mjs '" + path + "' '" + steps + "' 2>&1";
  // Starts as a failure, so a status that was not filled in cannot pass for success.
  int status = -1;
  const std::string output = test::commandOutput(command, &status);
  ASSERT_EQ(status, 0) << output << "\nGarmin's FIT SDK is missing: run bash scripts/install-deps.sh";
  Workout workout;
  WorkoutReport report;
  ASSERT_TRUE(loadWorkout(workout, path, report)) << report.error;
  EXPECT_EQ(workout.name, "SDK intervals");
  // The warm-up's 40-60 % is held at 0.5, and 1280-1300 means 280-300 W, held at 290. The repeat's
  // 4 is the total number of rounds, hence four pairs between the first and the last step.
  std::vector<ExpectedStep> expected = {{kSteady, kFtp, 600, 0.5, 0.5, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    expected.push_back({kSteady, kWatts, 120, 290, 290, 0, 0});
    expected.push_back({kFree, kFtp, 60, 0, 0, 0, 0});
  }
  expected.push_back({kSteady, kFtp, 300.5, 0.5, 0.5, 0, 0});
  expectSteps(workout, expected);
  ASSERT_EQ(workout.texts.size(), 1u);
  EXPECT_EQ(workout.texts[0].text, "Warm");
}

TEST(WorkoutPoint, FollowsTheStepsAndTheirRampsForTheRidersFtp) {
  Workout workout;
  // The steps end at 100, 150 and 170 s; the cases below sit on and around these borders.
  workout.steps = {
      {StepKind::Ramp, TargetUnit::FtpFraction, 100, 0.5, 1.0, 0, 0},
      {StepKind::Steady, TargetUnit::Watts, 50, 300, 300, 0, 0},
      {StepKind::FreeRide, TargetUnit::FtpFraction, 20, 0, 0, 0, 0},
  };
  struct Case {
    double seconds;
    std::size_t step;
    bool hasTarget;
    double watts;
    double left;
  };
  // With an FTP of 200 W the ramp runs from 100 to 200 W, so 50 s gives 0.75 x 200 = 150 W. A
  // border belongs to the step that starts there: 100 s is already step 1 with its whole 50 s
  // left. From 170 s on the step is 3, one past the last, so it must not be used as an index
  // unchecked.
  const std::vector<Case> cases = {
      {0, 0, true, 100, 100},     {50, 0, true, 150, 50}, {99.5, 0, true, 199.5, 0.5}, {100, 1, true, 300, 50},
      {149.9, 1, true, 300, 0.1}, {150, 2, false, 0, 20}, {170, 3, false, 0, 0},       {1e9, 3, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const WorkoutPoint point = workoutPointAt(workout, c.seconds, 200);
    EXPECT_EQ(point.step, c.step);
    EXPECT_EQ(point.hasTarget, c.hasTarget);
    // Compared with a margin because the values are computed: 150 - 149.9 is not exactly 0.1 in a
    // double.
    EXPECT_NEAR(point.targetWatts, c.watts, 1e-9);
    EXPECT_NEAR(point.secondsLeftInStep, c.left, 1e-9);
  }
}

TEST(Workout, ChoosesTheReaderByExtensionAndRefusesOthers) {
  EXPECT_EQ(workoutFormatOf("a.Zwo"), WorkoutFormat::Zwo);
  EXPECT_EQ(workoutFormatOf("a.ERG"), WorkoutFormat::Erg);
  EXPECT_EQ(workoutFormatOf("a.mrc"), WorkoutFormat::Mrc);
  EXPECT_EQ(workoutFormatOf("dir.fit/a.fit"), WorkoutFormat::Fit);
  EXPECT_EQ(workoutFormatOf("a.txt"), WorkoutFormat::Unknown);
  // The content would do as a course point, but the name alone decides that no reader takes it.
  EXPECT_NE(refusal("plan.txt", bytesOf("0 100")).find("nieznany rodzaj"), std::string::npos);
  Workout workout;
  WorkoutReport report;
  // A file that cannot be opened is reported like a bad one, by false and a message, so callers
  // need one path for both.
  EXPECT_FALSE(loadWorkout(workout, "/nonexistent/folder/plan.zwo", report));
  EXPECT_NE(report.error.find("nie mozna otworzyc"), std::string::npos) << report.error;
}

TEST(Workout, CleansTextEventsOfControlCharactersAndCutsThemWithoutBreakingALetter) {
  const std::string longText(300, 'x');
  // The first text holds an escape character, which becomes a space. In the second, 199 letters
  // are followed by the two bytes of one UTF-8 letter, 201 in all, so a cut after 200 bytes would
  // split it; it is dropped whole. The third is only spaces and gives no text, which leaves two. A
  // hex escape takes in any hex digits after it, so take care when adding letters straight behind
  // \x82.
  const Workout workout = parsed("t.zwo",
                                 "<workout_file><workout><FreeRide Duration=\"60\">"
                                 "<textevent timeoffset=\"1\" message=\"a&#27;[31mb\"/>"
                                 "<textevent timeoffset=\"2\" message=\"" +
                                     longText.substr(0, 199) +
                                     "\xC5\x82\"/>"
                                     "<textevent timeoffset=\"3\" message=\"   \"/>"
                                     "</FreeRide></workout></workout_file>");
  ASSERT_EQ(workout.texts.size(), 2u);
  EXPECT_EQ(workout.texts[0].text, "a [31mb");
  EXPECT_EQ(workout.texts[1].text, longText.substr(0, 199));
}

}  // namespace
}  // namespace korbalin
