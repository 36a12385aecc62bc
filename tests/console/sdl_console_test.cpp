#include "console/sdl_console.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/sdl_window_console.h"
#include "tests/console/xvfb_display.h"

// libdbus keeps a buffer for the process's life, SDL or not.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

namespace korbalin {
namespace {

// SDL unloads the X libraries it opened at SDL_Quit; holding them loaded keeps
// what they still own at exit visible to the leak checker as reachable.
[[maybe_unused]] const bool kXLibrariesHeld = [] {
  for (const char* library : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXi.so.6", "libXrandr.so.2",
                              "libXss.so.1", "libXfixes.so.3", "libxkbcommon.so.0", "libXinerama.so.1"}) {
    dlopen(library, RTLD_NOW | RTLD_GLOBAL);
  }
  return true;
}();

using Clock = std::chrono::steady_clock;
// A last resort against a hang: a busy X server may take seconds to answer.
constexpr auto kPatience = std::chrono::seconds(20);

// Asks again (the console pumps events at most once a millisecond) until the
// answer is right or patience runs out.
bool eventually(const std::function<bool()>& check) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (check()) return true;
    SDL_Delay(1);
  }
  return check();
}

class SdlConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new test::XvfbDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    if (!display_->ok()) {
      ASSERT_FALSE(test::XvfbDisplay::required()) << "Xvfb is not installed or did not start, and CI=true needs it";
      GTEST_SKIP() << "Xvfb is not installed or did not start";
    }
    std::string error;
    std::unique_ptr<Console> opened = openSdlConsole(error);
    ASSERT_TRUE(opened) << error;
    console_.reset(static_cast<SdlConsole*>(opened.release()));
  }

  void TearDown() override {
    for (SDL_Joystick* stick : sticks_) SDL_JoystickClose(stick);
    console_.reset();
  }

  // Plugs in a virtual device and keeps a handle to move its controls.
  SDL_Joystick* plugIn(SDL_JoystickType type) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(type);
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.nhats = type == SDL_JOYSTICK_TYPE_GAMECONTROLLER ? 0 : 1;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    EXPECT_EQ(SDL_IsGameController(index) == SDL_TRUE, type == SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    SDL_Joystick* stick = SDL_JoystickOpen(index);
    EXPECT_TRUE(stick) << SDL_GetError();
    sticks_.push_back(stick);
    return stick;
  }

  void unplug(SDL_Joystick* stick) {
    SDL_JoystickID id = SDL_JoystickInstanceID(stick);
    SDL_JoystickClose(stick);
    std::erase(sticks_, stick);
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
      if (SDL_JoystickGetDeviceInstanceID(index) == id) SDL_JoystickDetachVirtual(index);
    }
  }

  bool readsSoon(int selector, std::uint16_t reading) {
    return eventually([&] { return console_->joystickX(selector) == reading; });
  }

  // Reads for a few milliseconds, long enough for the console to pump events.
  std::uint16_t settledReading(int selector) {
    const auto until = Clock::now() + std::chrono::milliseconds(4);
    std::uint16_t reading = console_->joystickX(selector);
    while (Clock::now() < until) reading = console_->joystickX(selector);
    return reading;
  }

  static test::XvfbDisplay* display_;
  std::unique_ptr<SdlConsole> console_;
  std::vector<SDL_Joystick*> sticks_;
};

test::XvfbDisplay* SdlConsoleTest::display_ = nullptr;

TEST_F(SdlConsoleTest, OpensTheTitledWindowAndDraws) {
  EXPECT_STREQ(SDL_GetWindowTitle(console_->window()), "KORBALIN");
  EXPECT_EQ(console_->width(), 1024);
  EXPECT_EQ(console_->height(), 768);
  console_->print("Wyścig", true);
  console_->line(0, 100, 1023, 100);
  console_->pause(1);
  EXPECT_EQ(console_->pixel(500, 100), CanvasConsole::paletteColour(0));

  // The X server itself knows the window by its title.
  std::string command = "xdotool search --name KORBALIN 2>/dev/null";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[64] = {};
    bool found = std::fgets(line, sizeof line, pipe) != nullptr;
    int status = pclose(pipe);
    if (status != 127 * 256) {
      EXPECT_TRUE(found) << "xdotool did not find the window";
    }
  }
}

// Whether a program of that name is on the PATH.
bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// What the X server shows of the window titled KORBALIN, as 8-bit RGB
// rows, found by xdotool and read by ImageMagick's import; empty when
// either fails.
std::vector<unsigned char> shownOnTheServer(int width, int height) {
  std::string id;
  if (FILE* pipe = popen("xdotool search --name KORBALIN 2>/dev/null", "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe)) id = std::to_string(std::strtoul(line, nullptr, 10));
    pclose(pipe);
  }
  if (id.empty()) return {};
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  FILE* pipe = popen(("import -window " + id + " -depth 8 rgb:- 2>/dev/null").c_str(), "r");
  if (!pipe) return {};
  const std::size_t got = std::fread(rgb.data(), 1, rgb.size(), pipe);
  if (pclose(pipe) != 0 || got != rgb.size()) return {};
  return rgb;
}

// A race's drawing, refreshed as the race refreshes: the window is brought up
// to date rectangle by rectangle, and what the X server shows at the end is
// the canvas, pixel for pixel.
TEST_F(SdlConsoleTest, TheServerShowsTheCanvasAfterRefreshingOnlyChanges) {
  ASSERT_EQ(console_->width(), 1024);
  console_->print("KORBALIN", true);
  console_->line(0, 300, 1023, 420);
  console_->pause(40);
  char text[96];
  for (int pass = 0; pass < 400; ++pass) {
    for (int rider = 1; rider <= 3; ++rider) {
      console_->setColour(rider);
      console_->moveTo(0, 100.0 * rider);
      std::snprintf(text, sizeof text, "V: %6.2f km/h     S: %5d m     P: %4d W", 30 + pass * 0.07 + rider,
                    pass * rider, 200 + pass % 17);
      console_->print(text, true);
      console_->moveTo(pass * 2 + rider * 10, 380.0 - pass / 7);
      console_->print("o&o", true);
    }
    console_->pollKey();
    if (pass % 50 == 0) console_->pause(17);
  }
  console_->line(100, 700, 900, 600);
  console_->pause(40);
  // Without the tools there is nothing to compare with; with them, a window
  // they cannot read is a failure.
  if (!installed("xdotool") || !installed("import")) {
    ASSERT_FALSE(test::XvfbDisplay::required()) << "xdotool or ImageMagick's import is missing, and CI=true needs them";
    GTEST_SKIP() << "xdotool or ImageMagick's import is missing";
  }
  const std::vector<unsigned char> shown = shownOnTheServer(1024, 768);
  ASSERT_FALSE(shown.empty()) << "xdotool and import are installed but could not read the window";
  int wrong = 0;
  for (int y = 0; y < 768; ++y) {
    for (int x = 0; x < 1024; ++x) {
      const std::uint32_t pixel = console_->pixel(x, y);
      const unsigned char* rgb = &shown[(static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)) * 3];
      const bool same = rgb[0] == ((pixel >> 16) & 0xFF) && rgb[1] == ((pixel >> 8) & 0xFF) && rgb[2] == (pixel & 0xFF);
      if (!same && ++wrong <= 5) ADD_FAILURE() << "the server shows another colour at " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(SdlConsoleTest, KeyPressesBecomePcKeyCodes) {
  struct Press {
    SDL_Scancode scancode;
    Uint16 modifiers;
    std::uint16_t code;
  };
  const Press presses[] = {{SDL_SCANCODE_A, KMOD_LSHIFT, 0x1E41},
                           {SDL_SCANCODE_ESCAPE, KMOD_NONE, kKeyEsc},
                           {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, 0},
                           {SDL_SCANCODE_RETURN, KMOD_NONE, kKeyEnter}};
  for (const Press& press : presses) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = press.scancode;
    event.key.keysym.mod = press.modifiers;
    SDL_PushEvent(&event);
  }
  EXPECT_EQ(console_->waitKey(), 0x1E41);
  EXPECT_EQ(console_->waitKey(), kKeyEsc);
  EXPECT_TRUE(eventually([&] { return console_->pollKey() == kKeyEnter; }));
  EXPECT_EQ(console_->pollKey(), 0);
}

TEST_F(SdlConsoleTest, GameControllerStickReadsItsPlainPosition) {
  SDL_Joystick* pad = plugIn(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
  ASSERT_TRUE(pad);
  EXPECT_EQ(settledReading(0), kStickResting);
  // Jitter round the middle reads as it is: the pedals' hysteresis keeps it from pedalling.
  for (int i = 0; i < 10; ++i) {
    const int axis = i % 2 ? 500 : -500;
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(axis));
    EXPECT_TRUE(readsSoon(0, static_cast<std::uint16_t>(kStickResting + axis)));
  }
  // Back and forth between a quarter and half way, in both directions alike.
  for (const int axis : {20000, 12000, 4000, 12000}) {
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(axis));
    EXPECT_TRUE(readsSoon(0, static_cast<std::uint16_t>(kStickResting + axis))) << axis;
  }
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
  EXPECT_TRUE(readsSoon(0, kStickFullRight));
  EXPECT_EQ(console_->joystickX(2), kStickResting);  // no second device

  unplug(pad);
  EXPECT_TRUE(readsSoon(0, kStickResting));
}

TEST_F(SdlConsoleTest, TwoDevicesInConnectionOrder) {
  EXPECT_FALSE(console_->joystickConnected(0));
  EXPECT_FALSE(console_->joystickConnected(2));
  SDL_Joystick* first = plugIn(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
  EXPECT_TRUE(eventually([&] { return console_->joystickConnected(0); }));
  EXPECT_FALSE(console_->joystickConnected(2));
  SDL_Joystick* second = plugIn(SDL_JOYSTICK_TYPE_UNKNOWN);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(eventually([&] { return console_->joystickConnected(2); }));
  SDL_JoystickSetVirtualAxis(first, 0, 30000);
  SDL_JoystickSetVirtualAxis(second, 0, -20000);
  EXPECT_TRUE(readsSoon(0, 30000 + kStickResting));
  EXPECT_TRUE(readsSoon(2, 12767));
  // A plain joystick's hat right is full right too.
  SDL_JoystickSetVirtualHat(second, 0, SDL_HAT_RIGHT);
  EXPECT_TRUE(readsSoon(2, kStickFullRight));

  // Unplugging the first leaves the second where it was.
  unplug(first);
  EXPECT_TRUE(readsSoon(0, kStickResting));
  EXPECT_TRUE(eventually([&] { return !console_->joystickConnected(0); }));
  EXPECT_TRUE(console_->joystickConnected(2));
  EXPECT_EQ(console_->joystickX(2), kStickFullRight);
  // A device plugged in now takes the free slot.
  SDL_Joystick* third = plugIn(SDL_JOYSTICK_TYPE_UNKNOWN);
  SDL_JoystickSetVirtualAxis(third, 0, 25000);
  EXPECT_TRUE(readsSoon(0, 25000 + kStickResting));
  EXPECT_TRUE(console_->joystickConnected(0));
}

TEST_F(SdlConsoleTest, MouseInCanvasPixelsAlsoWhenScaled) {
  SDL_Window* window = console_->window();
  SDL_WarpMouseInWindow(window, 300, 200);
  EXPECT_TRUE(eventually([&] { return console_->mouseX() == 300.0; })) << console_->mouseX();

  // A window twice as wide as the scaled canvas: bars left and right.
  SDL_SetWindowSize(window, 1024, 384);
  SDL_WarpMouseInWindow(window, 256 + 100, 50);
  EXPECT_TRUE(eventually([&] { return console_->mouseX() == 200.0; })) << console_->mouseX();
  EXPECT_EQ(console_->canvas().width, 1024);  // the canvas keeps its size until read
  EXPECT_EQ(console_->canvas().height, 768);
  EXPECT_TRUE(eventually([&] { return console_->height() == 384; }));
  EXPECT_EQ(console_->width(), 1024);
}

// A window that takes another size says so until a size read takes it up,
// and a wait for a key ends at once meanwhile; a key then ends it as ever.
TEST_F(SdlConsoleTest, ANewWindowSizeEndsTheWaitForAKey) {
  EXPECT_FALSE(console_->resized());
  SDL_SetWindowSize(console_->window(), 800, 600);
  EXPECT_TRUE(eventually([&] { return console_->resized(); }));
  EXPECT_EQ(console_->waitKeyOrResize(), 0);
  EXPECT_EQ(console_->width(), 800);
  EXPECT_EQ(console_->height(), 600);
  EXPECT_FALSE(console_->resized());
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  SDL_PushEvent(&event);
  EXPECT_EQ(console_->waitKeyOrResize(), kKeyEsc);
}

TEST_F(SdlConsoleTest, ClosingTheWindowEndsEveryWait) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  bool closed = false;
  eventually([&] {
    try {
      console_->pollKey();
    } catch (const ConsoleClosed&) {
      closed = true;
    }
    return closed;
  });
  EXPECT_TRUE(closed);
  EXPECT_THROW(console_->waitKey(), ConsoleClosed);
  EXPECT_THROW(console_->pause(10), ConsoleClosed);
  EXPECT_THROW(console_->joystickX(0), ConsoleClosed);
  EXPECT_THROW(console_->inputNumber("?"), ConsoleClosed);
  console_->showError("Blad");  // returns: the caller ends the program anyway
}

TEST_F(SdlConsoleTest, ErrorReportWaitsForAKey) {
  SDL_Event press{};
  press.type = SDL_KEYDOWN;
  press.key.keysym.scancode = SDL_SCANCODE_SPACE;
  // Pressed after the report shows (an earlier key is dropped with the queue).
  SDL_AddTimer(
      30,
      [](Uint32, void* event) -> Uint32 {
        SDL_PushEvent(static_cast<SDL_Event*>(event));
        return 0;
      },
      &press);
  console_->showError("Brak pliku trasy\nsprawdz katalog");
  EXPECT_EQ(console_->pollKey(), 0);
}

// The idle work runs while a key wait waits, again each time the wait wakes
// until a key comes (here one it presses itself), with the text position and
// colour put back around it; an error report's wait does none of it.
TEST_F(SdlConsoleTest, IdleWorkRunsWhileAKeyWaitWaits) {
  struct Work : ConsoleIdle {
    int calls = 0;
    void idle(Console& console) override {
      console.moveTo(500, 500);
      console.setColour(2);
      console.print("idle", false);
      if (++calls == 3) {
        SDL_Event press{};
        press.type = SDL_KEYDOWN;
        press.key.state = SDL_PRESSED;
        press.key.keysym.scancode = SDL_SCANCODE_A;
        SDL_PushEvent(&press);
      }
    }
  } work;
  console_->moveTo(14, 26);
  console_->setIdle(&work);
  EXPECT_EQ(console_->waitKey(), 0x1E61);
  EXPECT_EQ(work.calls, 3);
  EXPECT_EQ(console_->textX(), 14);
  EXPECT_EQ(console_->textY(), 26);
  EXPECT_EQ(console_->colour(), 0);

  SDL_Event press{};
  press.type = SDL_KEYDOWN;
  press.key.keysym.scancode = SDL_SCANCODE_SPACE;
  SDL_AddTimer(
      30,
      [](Uint32, void* event) -> Uint32 {
        SDL_PushEvent(static_cast<SDL_Event*>(event));
        return 0;
      },
      &press);
  console_->showError("Blad");
  EXPECT_EQ(work.calls, 3);
  console_->setIdle(nullptr);
}

// A wait for a clock value ends at that value, or at once when a key is
// waiting, which stays for the key poll; a closed window ends it too.
TEST_F(SdlConsoleTest, WaitUntilAClockValueOrAKey) {
  const double target = console_->clockDays() + 0.03 / kSecondsPerDay;
  EXPECT_TRUE(console_->waitUntil(target));
  EXPECT_GE(console_->clockDays(), target);
  // A value in the past returns at once.
  EXPECT_TRUE(console_->waitUntil(target - 1.0 / kSecondsPerDay));

  SDL_Event press{};
  press.type = SDL_KEYDOWN;
  press.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  SDL_AddTimer(
      20,
      [](Uint32, void* event) -> Uint32 {
        SDL_PushEvent(static_cast<SDL_Event*>(event));
        return 0;
      },
      &press);
  const double far = console_->clockDays() + 60 / kSecondsPerDay;
  EXPECT_FALSE(console_->waitUntil(far));
  EXPECT_LT(console_->clockDays(), far);
  EXPECT_EQ(console_->pollKey(), kKeyEsc);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_AddTimer(
      20,
      [](Uint32, void* event) -> Uint32 {
        SDL_PushEvent(static_cast<SDL_Event*>(event));
        return 0;
      },
      &quit);
  EXPECT_THROW(console_->waitUntil(far), ConsoleClosed);
}

TEST(SdlConsoleOpen, NoDisplayIsReported) {
  const char* saved = std::getenv("DISPLAY");
  std::string display = saved ? saved : "";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("DISPLAY", ":32766", 1);
  std::string error;
  EXPECT_FALSE(openSdlConsole(error));
  EXPECT_NE(error.find("no display"), std::string::npos) << error;
  setenv("DISPLAY", display.c_str(), 1);
}

// Over SSH, say: no X11 or Wayland display named, and no driver asked for. SDL
// would fall back to drawing into memory, a window no one sees.
TEST(SdlConsoleOpen, NoDisplayNamedIsReported) {
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    if (const char* value = std::getenv(variable)) saved.emplace_back(variable, value);
    unsetenv(variable);
  }
  std::string error;
  EXPECT_FALSE(openSdlConsole(error));
  EXPECT_NE(error.find("no display could be opened"), std::string::npos) << error;
  EXPECT_NE(error.find("DISPLAY unset"), std::string::npos) << error;
  for (const auto& [variable, value] : saved) setenv(variable.c_str(), value.c_str(), 1);
}

}  // namespace
}  // namespace korbalin
