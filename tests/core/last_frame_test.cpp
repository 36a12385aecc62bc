#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "console/memory_console.h"
#include "control/run.h"
#include "support.h"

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
  const std::uint64_t hash = canvasHash(console.canvas());
  EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
}

INSTANTIATE_TEST_SUITE_P(Routes, LastFrame,
                         ::testing::Values(FrameCase{"Route3", "3", 1024, 768, "2", 0x732caa79fddf59c4ULL},
                                           FrameCase{"Route7Wide", "7", 1920, 1080, "2", 0x7389b825a218b2b7ULL},
                                           FrameCase{"Route5ThreePanels", "5", 1024, 768, "3", 0xb8ca555697c7e6b2ULL}),
                         [](const ::testing::TestParamInfo<FrameCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace korbalin
