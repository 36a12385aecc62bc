#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console/memory_console.h"
#include "control/run.h"
#include "display/display.h"
#include "route/route.h"
#include "support.h"
#include "tests/case_name.h"
#include "tests/temp_dir.h"

namespace korbalin {
namespace {

// FNV-1a over the canvas's size and pixels.
std::uint64_t canvasHash(const Canvas& canvas) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto add = [&hash](std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (word >> shift) & 0xFF;
      hash *= 0x100000001b3ULL;
    }
  };
  add(static_cast<std::uint32_t>(canvas.width));
  add(static_cast<std::uint32_t>(canvas.height));
  for (std::uint32_t pixel : canvas.pixels) add(pixel);
  return hash;
}

struct FrameCase {
  const char* name;
  const char* route;
  int width;           // pixels
  int height;          // pixels
  const char* riders;  // the rider count's entry: 3 puts rider 3 on the mouse and in a panel of its own
  std::uint64_t hash;
};

// The finish post of a panel where the scale rule puts it. Pixels per metre
// are the same across and up: with two panels the window's height over 2.5
// altitude ranges, with three a quarter of the height less 53 pixels over the
// range, at most 1. The lowest point stands 24 pixels over a panel's
// baseline (the window's bottom for panel 1, its middle for panel 2; with
// three panels panel 1's at three quarters, panel 3's at the bottom); the
// finish is the route's second-to-last point. The panel's left edge is wherever its rider
// stood at its last redraw, so the post's column is taken from where the
// panel's profile ends, at the route's last point: the post stands the last
// segment's length times the scale left of it.
void expectFinishPost(const Canvas& canvas, const RouteTable& route, int panels, int panel) {
  SCOPED_TRACE("panel " + std::to_string(panel) + " of " + std::to_string(panels));
  const double range = route.highestAltitude - route.lowestAltitude;
  const double scale = std::min(1.0, panels == 3 ? (canvas.height / 4.0 - 53) / range : canvas.height / range / 2.5);
  const double baseline = panel == 2    ? canvas.height / 2.0
                          : panel == 3  ? canvas.height
                          : panels == 3 ? canvas.height * 3.0 / 4.0
                                        : canvas.height;
  const auto rowOf = [&](double altitude) { return baseline - 24 - scale * (altitude - route.lowestAltitude); };
  const auto profileAt = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < canvas.width && y < canvas.height &&
           canvas.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.width) +
                         static_cast<std::size_t>(x)] == CanvasConsole::paletteColour(kProfileColour);
  };
  // Along the profile from the left edge, column by column, to its end.
  const int top = static_cast<int>(std::floor(rowOf(route.highestAltitude))) - 1;
  const int bottom = static_cast<int>(std::ceil(rowOf(route.lowestAltitude))) + 1;
  int end = -1;
  for (int x = 0; x < canvas.width; ++x) {
    bool drawn = false;
    for (int y = top; y <= bottom && !drawn; ++y) drawn = profileAt(x, y);
    if (!drawn) break;
    end = x;
  }
  ASSERT_GT(end, 0) << "no profile from the left edge between rows " << top << " and " << bottom;
  const RoutePoint& last = route.points[static_cast<std::size_t>(route.pointCount - 1)];
  const RoutePoint& finish = route.points[static_cast<std::size_t>(route.pointCount - 2)];
  const double postX = end - scale * (last.distance - finish.distance);
  // The post's rows over the profile, above the glyphs of the riders at the
  // finish (16 pixels up, one text line tall).
  const double foot = rowOf(finish.altitude);
  const int rowsFrom = static_cast<int>(std::ceil(foot - 40 + 1));
  const int rowsTo = static_cast<int>(std::floor(foot - 16 - 2));
  std::vector<int> posts;
  for (int x = static_cast<int>(postX) - 4; x <= static_cast<int>(postX) + 4; ++x) {
    bool whole = true;
    for (int y = rowsFrom; y <= rowsTo && whole; ++y) whole = profileAt(x, y);
    if (whole) posts.push_back(x);
  }
  ASSERT_EQ(posts.size(), 1u) << "columns with a post near " << postX << " (profile ends at " << end << ")";
  EXPECT_LE(std::fabs(posts[0] - postX), 1.0) << "post at " << posts[0] << ", expected " << postX;
  // Nothing of the post stands above its 40 pixels.
  EXPECT_FALSE(profileAt(posts[0], static_cast<int>(std::floor(foot - 40)) - 2));
}

class LastFrame : public ::testing::TestWithParam<FrameCase> {};

// A whole program run on a bundled route, two riders on sticks (and in one
// case one on the mouse too) moved by a script a pass at a time, ends with the finish box on the
// screen; every pixel of that last frame is pinned, so that a change to how
// the screen is drawn (what is redrawn, what is skipped) shows none of itself.
TEST_P(LastFrame, OfABundledRouteRaceIsPixelForPixelTheSame) {
  const FrameCase& c = GetParam();
  MemoryConsole console(c.width, c.height);
  console.recordPrints = false;
  for (const char* entry : {"", "", c.riders, c.route}) console.pushLine(entry);
  long polls = 0;
  console.onPollKey = test::strokes(0.01, 25, 30, 20, polls);
  std::FILE* results = std::tmpfile();
  ASSERT_TRUE(results);
  ProgramOptions options;
  options.routeFolders = {std::string(KORBALIN_TEST_DATA_DIR) + "/../../routes"};
  options.results = results;
  options.errors = results;
  // The player closes the window at the finish box.
  EXPECT_EQ(runProgram(console, options), 0);
  std::fclose(results);
  EXPECT_GT(polls, 1000);
  RouteTable route;
  RouteLoadReport report;
  ASSERT_TRUE(
      parseRoute(route, test::fileBytes(options.routeFolders[0] + "/TRASA" + c.route + ".CSV"), c.route, report))
      << report.error;
  const int panels = std::string(c.riders) == "3" ? 3 : 2;
  // Every panel's post in sight: the finish box stands above the upper one's.
  for (int panel = 1; panel <= panels; ++panel) expectFinishPost(console.canvas(), route, panels, panel);
  const std::uint64_t hash = canvasHash(console.canvas());
  EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
}

INSTANTIATE_TEST_SUITE_P(Routes, LastFrame,
                         ::testing::Values(FrameCase{"Route3", "3", 1024, 768, "2", 0x732caa79fddf59c4ULL},
                                           FrameCase{"Route7Wide", "7", 1920, 1080, "2", 0x7389b825a218b2b7ULL},
                                           FrameCase{"Route5ThreePanels", "5", 1024, 768, "3", 0xb8ca555697c7e6b2ULL}),
                         test::CaseName());

}  // namespace
}  // namespace korbalin
