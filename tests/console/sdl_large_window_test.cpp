// Large and huge windows: how often the window is refreshed, how large the canvas grows, and running out of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "console/sdl_console.h"
#include "console/sdl_window_console.h"
#include "tests/console/xvfb_display.h"

namespace korbalin {
namespace {

TEST(PresentPacing, DueAFrameAfterTheLastRefreshEnded) {
  PresentPacing pacing;
  pacing.interval = 100;
  // A refresh from 1000 to 1020: the next is due 100 ticks after its end, not its start.
  pacing.presented(1000, 1020);
  EXPECT_FALSE(pacing.due(1100));
  EXPECT_FALSE(pacing.due(1119));
  EXPECT_TRUE(pacing.due(1120));
}

TEST(PresentPacing, SlowRefreshesTakeAQuarterOfTheTimeAtMost) {
  PresentPacing pacing;
  pacing.interval = 100;
  // Refreshes of 400 ticks, four times the frame: the loop has 1200 ticks between them.
  pacing.presented(0, 400);
  EXPECT_FALSE(pacing.due(400 + 100));
  EXPECT_FALSE(pacing.due(400 + 1199));
  EXPECT_TRUE(pacing.due(400 + 1200));
  // Refreshing whenever due, with every refresh that slow, spends a quarter of the time in it.
  Uint64 now = 400;
  while (now < 400000) {
    ++now;
    if (pacing.due(now)) {
      pacing.presented(now, now + 400);
      now += 400;
    }
  }
  EXPECT_LE(static_cast<double>(pacing.totalCost) / static_cast<double>(now), 0.26);
  EXPECT_GE(pacing.count, 200u);
}

TEST(PresentPacing, OneDelayedRefreshHoldsTheNextBackBriefly) {
  PresentPacing pacing;
  pacing.interval = 100;
  Uint64 now = 0;
  for (int i = 0; i < 20; ++i) {
    pacing.presented(now, now + 10);
    now += 110;
  }
  // One refresh of 4000 ticks (the machine was busy): not 12000 ticks without
  // a frame after it, but about three times the recent average.
  pacing.presented(now, now + 4000);
  now += 4000;
  EXPECT_FALSE(pacing.due(now + 2000));
  EXPECT_TRUE(pacing.due(now + 3100));
}

// Refreshes of a few changed rectangles are cheap; a refresh of the whole
// canvas (after a clear) is expected to take what the last one of those took,
// so that a wait for the pace does not start one that ends late.
TEST(PresentPacing, AWholeRefreshIsExpectedToCostWhatTheLastOneDid) {
  PresentPacing pacing;
  pacing.interval = 100;
  pacing.presented(0, 900, true);
  Uint64 now = 1000;
  for (int i = 0; i < 30; ++i) {
    pacing.presented(now, now + 4);
    now += 200;
  }
  EXPECT_LE(pacing.expectedCost(false), 10u);
  EXPECT_EQ(pacing.expectedCost(true), 900u);
  pacing.presented(now, now + 700, true);
  EXPECT_EQ(pacing.expectedCost(true), 700u);
}

TEST(CanvasSize, FollowsTheWindowUpToTheLimitThenKeepsItsShape) {
  struct Case {
    int windowWidth, windowHeight, maxTextureWidth, maxTextureHeight;
    int width, height;
  };
  const Case cases[] = {
      // Below twice the layout's 960x540 both ways: pixel for pixel.
      {1024, 768, 0, 0, 1024, 768},
      {1919, 1080, 0, 0, 1919, 1080},
      {1920, 1079, 0, 0, 1920, 1079},
      {2560, 1000, 0, 0, 2560, 1000},
      // A whole factor of the window, cut down to whole pixels.
      {1920, 1080, 0, 0, 960, 540},
      {1921, 1081, 0, 0, 960, 540},
      {2560, 1440, 0, 0, 1280, 720},
      {3840, 2160, 0, 0, 960, 540},
      {7680, 4320, 0, 0, 960, 540},
      {4320, 7680, 0, 0, 1080, 1920},
      {20000, 20000, 0, 0, 1000, 1000},
      {15360, 8640, 0, 0, 960, 540},
      // Beyond the limits: the largest canvas of the window's shape.
      {16000, 1000, 0, 0, 7680, 480},
      {1000, 32767, 0, 0, 234, 7680},
      {7680, 1000, 4096, 4096, 4096, 533},
      {3840, 2160, 16384, 16384, 960, 540},
      {0, 0, 0, 0, 1, 1},
      {7681, 1, 0, 0, 7680, 1},
  };
  for (const Case& c : cases) {
    CanvasSize size = canvasSizeFor(c.windowWidth, c.windowHeight, c.maxTextureWidth, c.maxTextureHeight);
    EXPECT_EQ(size.width, c.width) << c.windowWidth << "x" << c.windowHeight;
    EXPECT_EQ(size.height, c.height) << c.windowWidth << "x" << c.windowHeight;
  }
}

using Clock = std::chrono::steady_clock;

// A last resort against a hang: a busy X server may take seconds to answer.
constexpr auto kPatience = std::chrono::seconds(20);

bool eventually(const std::function<bool()>& check) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (check()) return true;
    SDL_Delay(1);
  }
  return check();
}

// A screen as large as a 4K monitor; windows may be larger still.
class SdlLargeWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new test::XvfbDisplay("3840x2160x24"); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    if (!display_->ok()) {
      ASSERT_FALSE(test::XvfbDisplay::required()) << "Xvfb is not installed or did not start, and CI=true needs it";
      GTEST_SKIP() << "Xvfb is not installed or did not start";
    }
  }

  static std::unique_ptr<SdlConsole> open() {
    std::string error;
    std::unique_ptr<Console> opened = openSdlConsole(error);
    EXPECT_TRUE(opened) << error;
    return std::unique_ptr<SdlConsole>(static_cast<SdlConsole*>(opened.release()));
  }

  static test::XvfbDisplay* display_;
};

test::XvfbDisplay* SdlLargeWindowTest::display_ = nullptr;

// A 4K window shows the layout's canvas four times over: each canvas pixel a
// square of 4 by 4, text as large against the window as at 1024x768 and larger.
TEST_F(SdlLargeWindowTest, A4KWindowShowsTheCanvasScaledByAWholeFactor) {
  auto console = open();
  ASSERT_TRUE(console);
  SDL_SetWindowPosition(console->window(), 0, 0);
  SDL_SetWindowSize(console->window(), 3840, 2160);
  EXPECT_TRUE(eventually([&] { return console->width() == 960 && console->height() == 540; }))
      << console->width() << "x" << console->height();
  console->line(0, 270, 959, 270);
  SDL_Renderer* renderer = SDL_GetRenderer(console->window());
  ASSERT_TRUE(renderer);
  int lit = 0;
  EXPECT_TRUE(eventually([&] {
    console->pause(5);
    Uint32 shown[12] = {};
    SDL_Rect rows = {2000, 1076, 1, 12};
    if (SDL_RenderReadPixels(renderer, &rows, SDL_PIXELFORMAT_ARGB8888, shown, sizeof(Uint32)) != 0) return false;
    lit = 0;
    for (Uint32 pixel : shown) lit += (pixel | 0xFF000000) == CanvasConsole::paletteColour(0);
    return lit > 0;
  }));
  EXPECT_EQ(lit, 4) << "a one-pixel line at 4 window pixels a canvas pixel";
  SDL_WarpMouseInWindow(console->window(), 2000, 500);
  EXPECT_TRUE(eventually([&] { return std::abs(console->mouseX() - 500.0) < 0.01; })) << console->mouseX();
}

// A window wider than the largest canvas shows a canvas of its shape, scaled
// up: a line across the canvas's middle lies across the window's middle, and
// the pointer is read in canvas pixels.
TEST_F(SdlLargeWindowTest, BeyondTheLimitTheCanvasIsShownScaled) {
  auto console = open();
  ASSERT_TRUE(console);
  // At the screen's left edge, so that the pointer can reach the window's x 3000.
  SDL_SetWindowPosition(console->window(), 0, 0);
  SDL_SetWindowSize(console->window(), 16000, 1000);
  ASSERT_TRUE(eventually([&] { return console->width() == 7680; })) << console->width();
  EXPECT_EQ(console->height(), 480);

  console->line(0, 240, 7679, 240);
  SDL_Renderer* renderer = SDL_GetRenderer(console->window());
  ASSERT_TRUE(renderer);
  // What the window shows around its middle, at x 3000, once it is refreshed.
  int lit = 0;
  EXPECT_TRUE(eventually([&] {
    console->pause(5);
    Uint32 shown[8] = {};
    SDL_Rect rows = {3000, 496, 1, 8};
    if (SDL_RenderReadPixels(renderer, &rows, SDL_PIXELFORMAT_ARGB8888, shown, sizeof(Uint32)) != 0) return false;
    lit = 0;
    for (Uint32 pixel : shown) lit += (pixel | 0xFF000000) == CanvasConsole::paletteColour(0);
    return lit > 0;
  }));
  EXPECT_EQ(lit, 2) << "a one-pixel line shown at a whole 2 of the 2.08 the window would hold";

  // The canvas shown 15360 pixels wide, from 320 pixels in.
  SDL_WarpMouseInWindow(console->window(), 3000, 500);
  EXPECT_TRUE(eventually([&] { return std::abs(console->mouseX() - 1340.0) < 0.01; })) << console->mouseX();
}

// The child's part: opens a window, leaves itself only a little more address
// space than it uses, and grows the window to 8K. Exits 0 when the size read
// threw std::bad_alloc.
[[noreturn]] void growWindowWithLittleMemory() {
  std::string error;
  std::unique_ptr<Console> console = openSdlConsole(error);
  if (!console) std::_Exit(2);
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages <= 0) std::_Exit(3);
  const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64 << 20);
  const rlimit limit = {room, room};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
  SDL_SetWindowSize(static_cast<SdlConsole&>(*console).window(), 7680, 4320);
  try {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      if (console->width() == 7680) std::_Exit(5);  // it fitted after all
      SDL_Delay(1);
    }
  } catch (const std::bad_alloc&) {
    console.reset();
    std::_Exit(0);
  }
  std::_Exit(6);
}

// A canvas that cannot be allocated is std::bad_alloc out of the size read (the
// program then ends with a message), never an abort.
TEST_F(SdlLargeWindowTest, ACanvasBeyondTheMemoryLeftIsBadAlloc) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs its own address space";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(growWindowWithLittleMemory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korbalin
