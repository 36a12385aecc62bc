#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "console/memory_console.h"

namespace korbalin {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int countPixels(const CanvasConsole& console, std::uint32_t colour) {
  int count = 0;
  for (std::uint32_t pixel : console.canvas().pixels) count += pixel == colour;
  return count;
}

int countNonBackground(const CanvasConsole& console) {
  return static_cast<int>(console.canvas().pixels.size()) - countPixels(console, CanvasConsole::backgroundColour());
}

TEST(CanvasLine, ClipsToTheCanvasAndLightsTheVisiblePart) {
  MemoryConsole console(100, 50);
  console.line(-1000.0, 10.0, 1000.0, 10.0);
  EXPECT_EQ(countPixels(console, CanvasConsole::paletteColour(0)), 100);
  for (int x : {0, 50, 99}) EXPECT_EQ(console.pixel(x, 10), CanvasConsole::paletteColour(0));

  console.clear();
  console.line(-50.0, -50.0, 200.0, 200.0);  // the diagonal through the corner
  EXPECT_EQ(console.pixel(0, 0), CanvasConsole::paletteColour(0));
  EXPECT_EQ(console.pixel(49, 49), CanvasConsole::paletteColour(0));
  EXPECT_EQ(countPixels(console, CanvasConsole::paletteColour(0)), 50);
}

// What a line from (x0, y0) to (x1, y1) must light on a fresh canvas, by a
// model of its own: coordinates beyond 1e7 pixels stand at 1e7 (so that a
// line to infinity keeps a direction), a line with a NaN draws nothing, and
// otherwise each column the line crosses over the canvas (each row, for a
// steep line) holds exactly one lit pixel within a pixel of the exact line,
// and no other column (row) holds any. Where the exact line runs within a
// pixel of the canvas's edge, a pixel may be lit or not.
void expectLineAsModelled(double x0, double y0, double x1, double y1) {
  MemoryConsole console(64, 48);
  console.line(x0, y0, x1, y1);
  const std::uint32_t ink = CanvasConsole::paletteColour(0);
  if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) {
    EXPECT_EQ(countNonBackground(console), 0) << "a line with a NaN";
    return;
  }
  auto far = [](double v) { return std::clamp(v, -1e7, 1e7); };
  x0 = far(x0), y0 = far(y0), x1 = far(x1), y1 = far(y1);
  const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
  // Along the major axis u, the minor coordinate v of the exact line.
  const double u0 = steep ? y0 : x0, v0 = steep ? x0 : y0, u1 = steep ? y1 : x1, v1 = steep ? x1 : y1;
  const int majorSize = steep ? 48 : 64;
  const int minorSize = steep ? 64 : 48;
  for (int u = 0; u < majorSize; ++u) {
    std::vector<int> lit;
    for (int v = 0; v < minorSize; ++v) {
      if (console.pixel(steep ? v : u, steep ? u : v) == ink) lit.push_back(v);
    }
    const double low = std::min(u0, u1), high = std::max(u0, u1);
    const bool withinEnds = u >= low - 0.5 && u <= high + 0.5;
    const double v = u0 == u1 ? v0 : v0 + (u - u0) * (v1 - v0) / (u1 - u0);
    const bool unsure = std::fabs(u - low) <= 1 || std::fabs(u - high) <= 1 || std::fabs(v + 0.5) <= 1.5 ||
                        std::fabs(v - (minorSize - 0.5)) <= 1.5;
    const bool crosses = withinEnds && v > -0.5 && v < minorSize - 0.5;
    const std::string where = "line (" + std::to_string(x0) + "," + std::to_string(y0) + ")-(" + std::to_string(x1) +
                              "," + std::to_string(y1) + ") at " + std::to_string(u);
    if (unsure) {
      EXPECT_LE(lit.size(), 2u) << where;
    } else if (crosses) {
      ASSERT_EQ(lit.size(), 1u) << where;
      EXPECT_LE(std::fabs(lit[0] - v), 1.0) << where;
    } else {
      EXPECT_TRUE(lit.empty()) << where;
    }
  }
}

// Lines from and to infinities, huge and NaN coordinates: each lights what
// the model says, the parts across the canvas and nothing else.
TEST(CanvasLine, SurvivesAnyCoordinates) {
  const double odd[] = {kNaN, kInfinity, -kInfinity, 1e308, -1e308, 1e12, -3.5, 5.0};
  for (double a : odd) {
    for (double b : odd) {
      expectLineAsModelled(a, 5.0, b, 40.0);
      expectLineAsModelled(5.0, a, 30.0, b);
      expectLineAsModelled(a, b, b, a);
    }
  }
  expectLineAsModelled(-10.0, -10.0, -20.0, -5.0);  // wholly outside
}

TEST(CanvasLine, OutsideLinesLeaveTheCanvasUntouched) {
  MemoryConsole console(64, 48);
  console.line(-10.0, -10.0, -20.0, 30.0);
  console.line(70.0, 0.0, 90.0, 40.0);
  console.line(kNaN, 0.0, 10.0, 10.0);
  EXPECT_EQ(countNonBackground(console), 0);
}

TEST(CanvasText, PaintsTheCellBackgroundUnderTheGlyph) {
  MemoryConsole console(200, 100);
  for (int y = 0; y < 40; ++y) console.line(0, y, 199, y);
  console.moveTo(10, 10);
  console.print(" ", false);
  const int cell = console.cellWidth();
  const int line = console.lineHeight();
  for (int y = 10; y < 10 + line; ++y) {
    for (int x = 10; x < 10 + cell; ++x)
      ASSERT_EQ(console.pixel(x, y), CanvasConsole::backgroundColour()) << x << "," << y;
  }
  EXPECT_EQ(console.pixel(10 + cell, 10), CanvasConsole::paletteColour(0));
  EXPECT_EQ(console.textX(), 10 + cell);
}

TEST(CanvasText, ColourAndPolishLettersShow) {
  MemoryConsole console(200, 40);
  console.setColour(1);
  console.print("Łódź", false);
  EXPECT_EQ(console.textX(), 4 * console.cellWidth());  // four characters, not six bytes
  EXPECT_GT(countPixels(console, CanvasConsole::paletteColour(1)), 4);
  EXPECT_EQ(countPixels(console, CanvasConsole::paletteColour(0)), 0);
}

TEST(CanvasText, OutOfRangeColoursAreClamped) {
  MemoryConsole console(64, 32);
  console.setColour(-7);
  EXPECT_EQ(console.colour(), 0);
  console.setColour(99);
  EXPECT_EQ(console.colour(), kColourCount - 1);
  EXPECT_EQ(CanvasConsole::paletteColour(99), CanvasConsole::paletteColour(kColourCount - 1));
}

TEST(CanvasText, RidersHaveDistinctColoursOnTheDarkBackground) {
  for (int a = 0; a < kColourCount; ++a) {
    EXPECT_NE(CanvasConsole::paletteColour(a), CanvasConsole::backgroundColour());
    for (int b = a + 1; b < kColourCount; ++b)
      EXPECT_NE(CanvasConsole::paletteColour(a), CanvasConsole::paletteColour(b));
  }
}

// A ghost's colour is its rider's half way to the background: the same hue, plainly dimmer.
TEST(CanvasText, DimmedColoursAreTheRidersHalfWayToTheBackground) {
  const std::uint32_t paper = CanvasConsole::backgroundColour();
  for (int r = 1; r <= kRiderColours; ++r) {
    const std::uint32_t ink = CanvasConsole::paletteColour(r);
    const std::uint32_t dim = CanvasConsole::paletteColour(r + kDimmedColourOffset);
    for (int shift = 0; shift < 24; shift += 8) {
      const int half = (static_cast<int>((ink >> shift) & 0xFF) + static_cast<int>((paper >> shift) & 0xFF)) / 2;
      EXPECT_LE(std::abs(static_cast<int>((dim >> shift) & 0xFF) - half), 1) << r << " " << shift;
    }
  }
}

TEST(CanvasText, PositionsLinesAndCells) {
  MemoryConsole console;
  EXPECT_EQ(console.lineHeight(), 13);
  console.print("abc", true);
  EXPECT_EQ(console.textX(), 0);
  EXPECT_EQ(console.textY(), 13);
  console.moveToCell(3, 4);
  EXPECT_EQ(console.textX(), 2 * console.cellWidth());
  EXPECT_EQ(console.textY(), 3 * 13);
  console.moveTo(kNaN, kInfinity);
  console.print("x", false);  // far off the canvas: nothing drawn, nothing broken
  console.clear();
  EXPECT_EQ(console.textX(), 0);
  EXPECT_EQ(console.textY(), 0);
  EXPECT_EQ(countNonBackground(console), 0);
}

TEST(CanvasText, TextPartlyOffTheCanvasIsClipped) {
  MemoryConsole console(40, 20);
  const double places[][2] = {{-3, -5}, {35, 15}, {-1e9, 0}, {1e9, 1e9}, {-kInfinity, 5}};
  for (const auto& place : places) {
    console.moveTo(place[0], place[1]);
    console.print("MMMMMMMM", false);
  }
  EXPECT_GT(countNonBackground(console), 0);
}

TEST(CanvasText, EverySizeFromOneToTwoHundred) {
  MemoryConsole console(300, 300);
  int inkAt20 = 0;
  int inkAt200 = 0;
  for (int size : {0, 1, 2, 20, 57, 199, 200, 201, -5}) {
    console.clear();
    console.setFontSize(size);
    EXPECT_GE(console.fontSize(), kMinFontSize);
    EXPECT_LE(console.fontSize(), kMaxFontSize);
    console.print("8", false);
    if (size == 20) inkAt20 = countNonBackground(console);
    if (size == 200) inkAt200 = countNonBackground(console);
  }
  EXPECT_GT(inkAt20, 0);
  EXPECT_GT(inkAt200, 10 * inkAt20);
}

// Reprinting at a remembered place redraws only the changed cells. Whatever
// happened in between, the result must be what a fresh canvas shows when the
// second text (which covers the first) is drawn over the same other drawing.
TEST(CanvasText, RedrawingOnlyChangesMatchesAFreshDrawing) {
  enum class Between { kNothing, kLine, kOverlappingPrint, kOtherColour, kClearCell, kShiftedGlyph };
  struct Case {
    const char* first;
    const char* second;
    Between between;
  };
  const Case cases[] = {
      {"V:  40,12 km/h     S: 5980 m", "V:  41,07 km/h     S: 5993 m", Between::kNothing},
      {"o&o", "o&o", Between::kNothing},
      {"abc", "abcdef", Between::kNothing},
      {"V:  40,12 km/h", "V:  40,12 km/h", Between::kLine},
      {"AAAA", "AAAC", Between::kOverlappingPrint},
      {"AAAA", "AAAC", Between::kOtherColour},
      {"Żółw", "Żółć", Between::kClearCell},
      // Riders side by side: another rider's glyph a few pixels to the right.
      {"o&o", "o&o", Between::kShiftedGlyph},
      {"V:  40,12 km/h", "V:  40,12 km/h", Between::kShiftedGlyph},
  };
  constexpr int kX = 5;
  constexpr int kY = 7;
  for (const Case& c : cases) {
    MemoryConsole reprinted(300, 40);
    MemoryConsole fresh(300, 40);
    reprinted.moveTo(kX, kY);
    reprinted.print(c.first, false);
    for (MemoryConsole* console : {&reprinted, &fresh}) {
      switch (c.between) {
        case Between::kNothing:
          break;
        case Between::kLine:
          console->line(0, kY + 4, 299, kY + 4);
          break;
        case Between::kOverlappingPrint:
          console->moveTo(kX + console->cellWidth(), kY + 2);
          console->print("BB", false);
          break;
        case Between::kOtherColour:
          console->moveTo(kX, kY);
          console->setColour(2);
          console->print("AAAA", false);
          console->setColour(0);
          break;
        case Between::kClearCell:
          console->moveTo(kX, kY);
          console->print(" ", false);
          break;
        case Between::kShiftedGlyph:
          console->moveTo(kX + console->cellWidth() + 3, kY - 1);
          console->setColour(3);
          console->print("o&o", false);
          console->setColour(0);
          break;
      }
    }
    for (MemoryConsole* console : {&reprinted, &fresh}) {
      console->moveTo(kX, kY);
      console->print(c.second, false);
    }
    EXPECT_EQ(reprinted.canvas().pixels, fresh.canvas().pixels) << c.first << " -> " << c.second;
  }
}

// What a canvas shows after a sequence of drawings, worked out without the
// console's memory of places: each print is drawn alone on a cleared
// scratch canvas and its cells, which are opaque, are copied into the
// picture; a line's lit pixels likewise.
struct ComposedPicture {
  int width;
  int height;
  std::vector<std::uint32_t> pixels;
  MemoryConsole scratch;

  ComposedPicture(int w, int h)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, CanvasConsole::backgroundColour()), scratch(w, h) {
    scratch.recordPrints = false;
  }
  void copyFromScratch(int x0, int y0, int x1, int y1, bool litOnly) {
    const Canvas& drawn = scratch.canvas();
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
        const std::uint32_t pixel = drawn.pixels[static_cast<std::size_t>(y) * width + x];
        if (!litOnly || pixel != CanvasConsole::backgroundColour())
          pixels[static_cast<std::size_t>(y) * width + x] = pixel;
      }
    }
  }
  void print(int x, int y, int size, int colour, const std::string& text) {
    scratch.clear();
    scratch.setFontSize(size);
    scratch.setColour(colour);
    scratch.moveTo(x, y);
    scratch.print(text, false);
    const int right = static_cast<int>(std::lround(scratch.textX()));
    copyFromScratch(x, y, right, y + scratch.lineHeight(), false);
  }
  void line(int x0, int y0, int x1, int y1, int colour) {
    scratch.clear();
    scratch.setColour(colour);
    scratch.line(x0, y0, x1, y1);
    copyFromScratch(0, 0, width, height, true);
  }
  void clear() { std::fill(pixels.begin(), pixels.end(), CanvasConsole::backgroundColour()); }
  void resize(int w, int h) {
    std::vector<std::uint32_t> resized(static_cast<std::size_t>(w) * h, CanvasConsole::backgroundColour());
    for (int y = 0; y < std::min(h, height); ++y) {
      for (int x = 0; x < std::min(w, width); ++x) {
        resized[static_cast<std::size_t>(y) * w + x] = pixels[static_cast<std::size_t>(y) * width + x];
      }
    }
    width = w;
    height = h;
    pixels = std::move(resized);
    scratch.resize(w, h);
    scratch.width();
  }
};

// Whatever is printed where, over what and in which order (riders' glyphs
// over each other pass after pass, changing figures, Polish letters, texts
// too long to remember or partly or wholly off the canvas, more places than
// are remembered, other sizes, lines, clears, a new size), and whenever the
// canvas is looked at (often, seldom, or after a long run of drawing), it
// shows what drawing each thing in turn shows.
TEST(CanvasText, ShowsWhatDrawingEachInTurnShows) {
  const std::string longText(170, 'x');
  const std::string texts[] = {"o&o",
                               "o&o",
                               "o&o",
                               "V:  40,12 km/h  S: 59",
                               "V:  41,07 km/h  S: 60",
                               "Żółć",
                               "ŻÓŁW",
                               "12",
                               "1",
                               "",
                               " ",
                               longText,
                               "do mety 1234 m",
                               "WYNIKI"};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    int width = 240;
    int height = 120;
    MemoryConsole console(width, height);
    console.recordPrints = false;
    ComposedPicture expected(width, height);
    const int looks = seed % 3 == 0 ? 400 : seed % 3 == 1 ? 7 : 60;  // operations between looks, on average
    for (int op = 0; op < 1500; ++op) {
      const unsigned kind = random() % 100;
      if (kind < 80) {
        // Few places, a few pixels apart, so that texts overlap each other;
        // fewer still in half the runs, so that a place is printed at again
        // and again with texts short and long over what lies across it.
        const unsigned spread = seed > 6 ? 2 : 5;
        const int x = static_cast<int>(random() % spread) * 37 - 20 + static_cast<int>(random() % 4) * 3;
        const int y = static_cast<int>(random() % (spread + 1)) * 21 - 8 + static_cast<int>(random() % 3);
        const int size = random() % 8 == 0 ? 17 : kDefaultFontSize;
        const int colour = static_cast<int>(random() % 4);
        const std::string& text = texts[random() % std::size(texts)];
        const bool farOff = random() % 20 == 0;
        const int px = farOff ? x + 3000 * (random() % 2 ? 1 : -1) : x;
        console.setFontSize(size);
        console.setColour(colour);
        console.moveTo(px, y);
        console.print(text, random() % 2 == 0);
        expected.print(px, y, size, colour, text);
      } else if (kind < 92) {
        const int x0 = static_cast<int>(random() % 280) - 20;
        const int y0 = static_cast<int>(random() % 160) - 20;
        const int x1 = static_cast<int>(random() % 280) - 20;
        const int y1 = static_cast<int>(random() % 160) - 20;
        const int colour = static_cast<int>(random() % 4);
        console.setColour(colour);
        console.line(x0, y0, x1, y1);
        expected.line(x0, y0, x1, y1, colour);
      } else if (kind < 94) {
        console.clear();
        expected.clear();
      } else if (kind < 95) {
        width = 200 + static_cast<int>(random() % 80);
        height = 100 + static_cast<int>(random() % 40);
        console.resize(width, height);
        console.width();
        expected.resize(width, height);
      }
      if (random() % static_cast<unsigned>(looks) == 0) {
        // A single pixel looked at draws everything held, as a whole look does.
        if (random() % 2 == 0) {
          (void)console.pixel(0, 0);
        }
        ASSERT_EQ(console.canvas().pixels, expected.pixels) << "seed " << seed << ", operation " << op;
      }
    }
    ASSERT_EQ(console.canvas().pixels, expected.pixels) << "seed " << seed << " at the end";
  }
}

// Pixels that differ from the frame a window last showed, outside every
// changed rectangle (all of them count when the whole canvas is changed).
int changedUnmarked(const CanvasConsole& console, const std::vector<std::uint32_t>& shown) {
  const CanvasChanges& changes = console.changes();
  if (changes.whole) return 0;
  const Canvas& canvas = console.canvas();
  int unmarked = 0;
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.width) + x;
      if (canvas.pixels[at] == shown[at]) continue;
      bool marked = false;
      for (int i = 0; i < changes.count && !marked; ++i) {
        const PixelRect& r = changes.rects[static_cast<std::size_t>(i)];
        marked = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
      }
      unmarked += !marked;
    }
  }
  return unmarked;
}

// A race's drawing and more, at random: texts of every kind (changed
// figures, the same text again, Polish letters, sizes, colours, texts partly
// off the canvas) and lines. After each batch, every pixel that changed lies
// in a changed rectangle, the rectangles lie on the canvas, and a window
// showing only them would show the canvas.
TEST(CanvasChanges, EveryChangedPixelIsInAChangedRectangle) {
  MemoryConsole console(320, 200);
  console.recordPrints = false;
  std::mt19937 random(7);
  const char* texts[] = {"V:  40,12 km/h", "V:  41,07 km/h", "o&o", "   ", "Żółć", "S: 5980 m", "WYNIKI", "12"};
  std::vector<std::uint32_t> shown = console.canvas().pixels;
  console.forgetChanges();
  for (int batch = 0; batch < 300; ++batch) {
    const int operations = 1 + static_cast<int>(random() % 12);
    for (int op = 0; op < operations; ++op) {
      const int x = static_cast<int>(random() % 360) - 20;
      const int y = static_cast<int>(random() % 230) - 15;
      switch (random() % 6) {
        case 0:
          console.line(x, y, static_cast<int>(random() % 400) - 40, static_cast<int>(random() % 260) - 30);
          break;
        case 1:
          console.setFontSize(random() % 4 == 0 ? 30 : kDefaultFontSize);
          break;
        case 2:
          console.setColour(static_cast<int>(random() % 4));
          break;
        default:
          // Few places, so that texts land on remembered ones and on each other.
          console.moveTo(x / 40 * 40 + (random() % 3 == 0 ? 3 : 0), y / 26 * 26);
          console.print(texts[random() % std::size(texts)], random() % 2 == 0);
      }
    }
    const CanvasChanges& changes = console.changes();
    for (int i = 0; i < changes.count; ++i) {
      const PixelRect& r = changes.rects[static_cast<std::size_t>(i)];
      EXPECT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x0 < r.x1 && r.y0 < r.y1 && r.x1 <= 320 && r.y1 <= 200)
          << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1;
    }
    ASSERT_EQ(changedUnmarked(console, shown), 0) << "batch " << batch;
    shown = console.canvas().pixels;
    console.forgetChanges();
  }
}

// Printing what a place shows already changes nothing; a changed figure
// marks its own cells only; a clear and a new size mark everything.
TEST(CanvasChanges, MarkWhatChangedOnly) {
  MemoryConsole console(400, 100);
  console.moveTo(10, 20);
  console.print("V:  40,12 km/h", false);
  console.forgetChanges();
  console.moveTo(10, 20);
  console.print("V:  40,12 km/h", false);
  EXPECT_FALSE(console.changes().any());
  EXPECT_DOUBLE_EQ(console.textX(), 10 + 14 * console.cellWidth());

  console.moveTo(10, 20);
  console.print("V:  40,19 km/h", false);
  ASSERT_EQ(console.changes().count, 1);
  const PixelRect r = console.changes().rects[0];
  const int cell = console.cellWidth();
  EXPECT_EQ(r.x0, 10 + 8 * cell);  // the ninth character
  EXPECT_EQ(r.x1, 10 + 9 * cell);
  EXPECT_EQ(r.y0, 20);
  EXPECT_EQ(r.y1, 20 + console.lineHeight());

  console.forgetChanges();
  console.clear();
  EXPECT_TRUE(console.changes().whole);
  console.forgetChanges();
  console.resize(300, 100);
  console.width();
  EXPECT_TRUE(console.changes().whole);
}

// Rectangles that touch or overlap join; with every slot taken, a new one
// joins the rectangle it grows least.
TEST(CanvasChanges, JoinTouchingRectanglesAndKeepAFewAtMost) {
  CanvasChanges changes;
  changes.add({0, 0, 10, 10});
  changes.add({10, 0, 20, 10});  // touching on the right
  changes.add({5, 5, 8, 8});     // inside
  ASSERT_EQ(changes.count, 1);
  EXPECT_EQ(changes.rects[0].x1, 20);
  changes.add({0, 0, 0, 5});  // empty
  EXPECT_EQ(changes.count, 1);

  changes.reset();
  for (int i = 0; i < CanvasChanges::kMaxRects; ++i) changes.add({i * 100, 0, i * 100 + 10, 10});
  ASSERT_EQ(changes.count, CanvasChanges::kMaxRects);
  changes.add({712, 0, 715, 10});  // nearest the rectangle at 700
  EXPECT_EQ(changes.count, CanvasChanges::kMaxRects);
  EXPECT_EQ(changes.rects[7].x1, 715);
  EXPECT_EQ(changes.rects[8].x0, 800);
  changes.addWhole();
  changes.add({0, 0, 5, 5});
  EXPECT_TRUE(changes.whole);
  EXPECT_EQ(changes.count, 0);
}

}  // namespace
}  // namespace korbalin
