/*
 * Checks the rounding of tick steps, then follows one race from the history file to a drawn chart.
 * The race is changed in memory, stored, drawn to a PNG by runResults and read back as plain
 * pixels. The test computes the chart's layout from the same race and size, so that it can count
 * each rider's colour within the rows of one panel.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "chart/chart.h"
#include "console/memory_console.h"
#include "history/history.h"
#include "tests/history/race_fixture.h"
#include "tools/results/results.h"

namespace korbalin {
namespace {

using test::kShaA;
using test::kStart;
using test::makeRace;
using test::TempDir;

TEST(TickStep, RoundStepsForAboutTheTicksAsked) {
  struct Case {
    double span;
    int ticks;
    double step;
  };
  // A span of 100 in 4 ticks is 25 apiece and the step is 50; 36000 in 8 is 4500 and gives 5000. A
  // zero or negative span gives 1.
  for (const Case& c : {Case{100, 4, 50}, Case{1, 5, 0.2}, Case{7.3, 8, 1}, Case{36000, 8, 5000}, Case{0.03, 3, 0.01},
                        Case{0, 4, 1}, Case{-5, 4, 1}}) {
    EXPECT_DOUBLE_EQ(tickStep(c.span, c.ticks), c.step) << c.span << " " << c.ticks;
  }
}

// The PNG read back with libpng: 0xRRGGBB per pixel, row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const {
    // Rows lie one after another, and nothing checks the range: x and y must be inside the
    // picture.
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

Picture readPng(const std::string& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
  // Set between the two reads: libpng converts to this format, and PNG_IMAGE_SIZE counts three
  // bytes a pixel from it.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) << image.message;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  // Written as i + 2 < size because size - 2 would wrap round on an empty buffer.
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    picture.pixels.push_back(std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
  }
  return picture;
}

// Pixels of each colour in the band of rows [top, bottom).
std::map<std::uint32_t, int> coloursIn(const Picture& picture, int top, int bottom) {
  std::map<std::uint32_t, int> counts;
  for (int y = top; y < bottom; ++y) {
    // At a width of 1024 this counts columns 80 to 1003.
    for (int x = 80; x < picture.width - 20; ++x) ++counts[picture.at(x, y)];
  }
  return counts;
}

TEST(RaceChart, EachRidersLinesInItsColourInTheSpeedAndPowerPanelsOfThePng) {
  TempDir folder;
  const std::string history = folder / "history.sqlite";
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  // Rider 1 rides a quarter faster and stronger than rider 2, rider 3 at
  // half: three lines apart in each panel.
  for (TraceSample& s : race.riders[0].trace) {
    s.speed *= 1.25;
    // Multiplies first, in int: 250 becomes 1250, then 312, where 5 / 4 alone would be 1.
    s.power = static_cast<std::int16_t>(s.power * 5 / 4);
  }
  for (TraceSample& s : race.riders[2].trace) {
    s.speed /= 2;
    s.power = static_cast<std::int16_t>(s.power / 2);
  }
  ASSERT_TRUE(storeRace(history, race).stored);
  const std::string png = folder / "chart.png";
  const char* argv[] = {"korbalin-results", "--history", history.c_str(), "chart", "1", "-o", png.c_str()};
  std::ostringstream out, err;
  ASSERT_EQ(runResults(7, argv, out, err), 0) << err.str();
  const Picture picture = readPng(png);
  // These stop the test on another size, since the loops below index pixels by a 1024 by 768
  // layout.
  ASSERT_EQ(picture.width, 1024);
  ASSERT_EQ(picture.height, 768);

  std::vector<std::uint32_t> riderColour(4);
  // The mask drops the top byte, as the pixels read back hold only 0xRRGGBB.
  for (int r = 0; r <= 3; ++r) riderColour[static_cast<std::size_t>(r)] = CanvasConsole::paletteColour(r) & 0xFFFFFF;
  // The rows of the three panels where the chart puts them.
  const ChartLayout layout = chartLayout(race, traceProfile(race), 1024, 768);
  const auto rowsOf = [&](const ChartBox& box) {
    return coloursIn(picture, static_cast<int>(box.top), static_cast<int>(box.bottom));
  };
  const auto altitude = rowsOf(layout.altitudeBox);
  const auto speed = rowsOf(layout.speedBox);
  const auto power = rowsOf(layout.powerBox);
  const int speedTop = static_cast<int>(layout.speedBox.top);
  const int speedBottom = static_cast<int>(layout.speedBox.bottom);
  // The profile in grey only; every rider's speed and power in its colour.
  EXPECT_GT(altitude.count(riderColour[0]) ? altitude.at(riderColour[0]) : 0, 300);
  for (int r = 1; r <= 3; ++r) {
    EXPECT_EQ(altitude.count(riderColour[static_cast<std::size_t>(r)]), 0u) << r;
    // The count comes first because at() throws for a colour that is not in the map.
    EXPECT_GT(
        speed.count(riderColour[static_cast<std::size_t>(r)]) ? speed.at(riderColour[static_cast<std::size_t>(r)]) : 0,
        300)
        << r;
    EXPECT_GT(
        power.count(riderColour[static_cast<std::size_t>(r)]) ? power.at(riderColour[static_cast<std::size_t>(r)]) : 0,
        300)
        << r;
  }
  // Half the speed sits lower in its panel than rider 2's line.
  auto meanRow = [&](std::uint32_t colour, int from, int to) {
    double sum = 0, n = 0;
    for (int y = from; y < to; ++y) {
      for (int x = 200; x < 800; ++x) {
        if (picture.at(x, y) == colour) sum += y, ++n;
      }
    }
    return n > 0 ? sum / n : 0;
  };
  // Rows count downwards, so the slower line has the larger mean: with rider 2 at row 300, rider 3
  // must be below 320.
  EXPECT_GT(meanRow(riderColour[3], speedTop, speedBottom), meanRow(riderColour[2], speedTop, speedBottom) + 20);

  // An existing PNG stays unless --force.
  std::ostringstream again, againErr;
  // The same arguments again, with chart.png left by the first run.
  EXPECT_EQ(runResults(7, argv, again, againErr), 1);
}

}  // namespace
}  // namespace korbalin
