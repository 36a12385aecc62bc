#include "console/sdl_console.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "console/key_codes.h"
#include "console/sdl_window_console.h"

namespace korbalin {
namespace {

constexpr const char* kTitle = "KORBALIN";
constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 768;
constexpr int kMinWindowWidth = 160;
constexpr int kMinWindowHeight = 120;
constexpr int kPumpsPerSecond = 1000;
constexpr int kPresentsPerSecond = 60;
// A pause this soon (ms) after the previous pause's deadline continues its beat.
constexpr Uint64 kPauseBeatSlackMilliseconds = 50;
// Longest sleep of a blocking wait between checks of the window.
constexpr int kWaitSliceMilliseconds = 16;
// The last stretch of a wait for a clock value is slept precisely, below the
// millisecond grain of SDL's event wait.
constexpr std::chrono::milliseconds kPreciseSleepStretch{2};
constexpr int kEventBatch = 64;
// Longest wait for a clock value, s.
constexpr double kLongestWaitSeconds = 366 * kSecondsPerDay;
constexpr const char* kPressAnyKey = "Nacisnij dowolny klawisz...";

// Set-1 scan codes of the SDL scancodes a PC keyboard has in its main block,
// function row and keypad.
constexpr std::pair<SDL_Scancode, int> kScanCodes[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},      {SDL_SCANCODE_1, 0x02},           {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},           {SDL_SCANCODE_4, 0x05},           {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},           {SDL_SCANCODE_7, 0x08},           {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},           {SDL_SCANCODE_0, 0x0B},           {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},      {SDL_SCANCODE_BACKSPACE, 0x0E},   {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},           {SDL_SCANCODE_W, 0x11},           {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},           {SDL_SCANCODE_T, 0x14},           {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},           {SDL_SCANCODE_I, 0x17},           {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},           {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},      {SDL_SCANCODE_A, 0x1E},           {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},           {SDL_SCANCODE_F, 0x21},           {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},           {SDL_SCANCODE_J, 0x24},           {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},           {SDL_SCANCODE_SEMICOLON, 0x27},   {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},       {SDL_SCANCODE_BACKSLASH, 0x2B},   {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},           {SDL_SCANCODE_C, 0x2E},           {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},           {SDL_SCANCODE_N, 0x31},           {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},       {SDL_SCANCODE_PERIOD, 0x34},      {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_SPACE, 0x39},       {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},          {SDL_SCANCODE_F3, 0x3D},          {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},          {SDL_SCANCODE_F6, 0x40},          {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},          {SDL_SCANCODE_F9, 0x43},          {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_KP_7, 0x47},        {SDL_SCANCODE_KP_8, 0x48},        {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},    {SDL_SCANCODE_KP_4, 0x4B},        {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},        {SDL_SCANCODE_KP_PLUS, 0x4E},     {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},        {SDL_SCANCODE_KP_3, 0x51},        {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},   {SDL_SCANCODE_F11, 0x57},         {SDL_SCANCODE_F12, 0x58},
};

constexpr std::pair<SDL_Scancode, ExtendedKey> kExtendedKeys[] = {
    {SDL_SCANCODE_UP, ExtendedKey::kUp},
    {SDL_SCANCODE_DOWN, ExtendedKey::kDown},
    {SDL_SCANCODE_LEFT, ExtendedKey::kLeft},
    {SDL_SCANCODE_RIGHT, ExtendedKey::kRight},
    {SDL_SCANCODE_HOME, ExtendedKey::kHome},
    {SDL_SCANCODE_END, ExtendedKey::kEnd},
    {SDL_SCANCODE_PAGEUP, ExtendedKey::kPageUp},
    {SDL_SCANCODE_PAGEDOWN, ExtendedKey::kPageDown},
    {SDL_SCANCODE_INSERT, ExtendedKey::kInsert},
    {SDL_SCANCODE_DELETE, ExtendedKey::kDelete},
    {SDL_SCANCODE_KP_ENTER, ExtendedKey::kKeypadEnter},
    {SDL_SCANCODE_KP_DIVIDE, ExtendedKey::kKeypadSlash},
};

// Where a canvas of inner size appears, scaled without distortion and centred, in an outer area.
struct Letterbox {
  double scale = 1.0;
  double left = 0.0;
  double top = 0.0;
};

Letterbox letterbox(int outerWidth, int outerHeight, int innerWidth, int innerHeight) {
  Letterbox box;
  if (outerWidth <= 0 || outerHeight <= 0 || innerWidth <= 0 || innerHeight <= 0) return box;
  box.scale = std::min(static_cast<double>(outerWidth) / innerWidth, static_cast<double>(outerHeight) / innerHeight);
  box.left = (outerWidth - innerWidth * box.scale) / 2.0;
  box.top = (outerHeight - innerHeight * box.scale) / 2.0;
  return box;
}

// Without a display SDL falls back to drivers that draw into memory only: their
// window is seen by no one, and the program would wait for keys that never come.
// They serve only when asked for by name (SDL_VIDEODRIVER).
bool showsOnAScreen(const char* driver) {
  if (!driver) return false;
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (asked && *asked) return true;
  for (const char* unseen : {"offscreen", "dummy", "evdev"}) {
    if (SDL_strcasecmp(driver, unseen) == 0) return false;
  }
  return true;
}

std::string noDisplayReport() {
  auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return std::string(variable) + (value && *value ? std::string("=") + value : std::string(" unset"));
  };
  return "no display could be opened (" + named("DISPLAY") + ", " + named("WAYLAND_DISPLAY") +
         "): run it in a desktop session or set DISPLAY";
}

// Local time of day in days at this instant.
double localDaysNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return 0.0;
  double fraction = std::chrono::duration<double>(now - std::chrono::system_clock::from_time_t(seconds)).count();
  if (fraction < 0.0 || fraction >= 1.0) fraction = 0.0;
  double ofDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
  return std::min(ofDay, kSecondsPerDay - 0.001) / kSecondsPerDay;
}

}  // namespace

std::uint16_t stickReading(int axis, bool padRight, bool& right) {
  if (padRight) {
    right = true;
    return kStickFullRight;
  }
  if (right) {
    if (axis < kStickLeaveRight) right = false;
  } else if (axis > kStickEnterRight) {
    right = true;
  }
  int value = std::clamp(axis, -32768, 32767) + 32768;
  return static_cast<std::uint16_t>(right ? std::max(value, 32768) : std::min(value, 32767));
}

CanvasSize canvasSizeFor(int windowWidth, int windowHeight, int maxTextureWidth, int maxTextureHeight) {
  const bool wide = windowWidth >= windowHeight;
  int maxWidth = wide ? kMaxCanvasLongSide : kMaxCanvasShortSide;
  int maxHeight = wide ? kMaxCanvasShortSide : kMaxCanvasLongSide;
  if (maxTextureWidth > 0) maxWidth = std::min(maxWidth, maxTextureWidth);
  if (maxTextureHeight > 0) maxHeight = std::min(maxHeight, maxTextureHeight);
  const int width = std::max(windowWidth, 1);
  const int height = std::max(windowHeight, 1);
  if (width <= maxWidth && height <= maxHeight) return {width, height};
  const double scale = std::min(static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height);
  return {static_cast<int>(std::clamp<long long>(std::llround(width * scale), 1, maxWidth)),
          static_cast<int>(std::clamp<long long>(std::llround(height * scale), 1, maxHeight))};
}

std::uint16_t keyCodeForSdl(SDL_Scancode scancode, Uint16 modifiers) {
  KeyModifiers state;
  state.shift = (modifiers & KMOD_SHIFT) != 0;
  state.ctrl = (modifiers & KMOD_CTRL) != 0;
  state.alt = (modifiers & KMOD_ALT) != 0;
  state.capsLock = (modifiers & KMOD_CAPS) != 0;
  state.numLock = (modifiers & KMOD_NUM) != 0;
  for (const auto& [sdl, scan] : kScanCodes) {
    if (sdl == scancode) return pcKeyCode(scan, state);
  }
  for (const auto& [sdl, key] : kExtendedKeys) {
    if (sdl == scancode) return pcExtendedKeyCode(key, state);
  }
  return 0;
}

SdlConsole::SdlConsole() : CanvasConsole(kWindowWidth, kWindowHeight) {
  // The pedals are sticks read while another window (a video, a chat) has the focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  // The canvas is drawn in software; SDL's software renderer puts it in the
  // window's own buffer. A GPU would add only an upload, and OpenGL emulated
  // on the processor (Mesa's llvmpipe, under Xvfb or in a virtual machine)
  // refreshes slower, reserves gigabytes of address space and aborts when an
  // allocation fails. SDL_RENDER_DRIVER and SDL_FRAMEBUFFER_ACCELERATION in
  // the environment still choose otherwise.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
    failure_ = std::string("no display could be opened: SDL_Init failed: ") + SDL_GetError();
    return;
  }
  if (!showsOnAScreen(SDL_GetCurrentVideoDriver())) {
    failure_ = noDisplayReport();
    return;
  }
  window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWindowWidth, kWindowHeight,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (!window_) {
    failure_ = std::string("no window: SDL_CreateWindow failed: ") + SDL_GetError();
    return;
  }
  SDL_SetWindowMinimumSize(window_, kMinWindowWidth, kMinWindowHeight);
  // Where the system has no window buffer of its own (Wayland) the software
  // renderer cannot start, and an accelerated one shows the canvas. No vsync:
  // the race loop must never wait for the screen.
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
  if (!renderer_) {
    failure_ = std::string("no renderer: SDL_CreateRenderer failed: ") + SDL_GetError();
    return;
  }
  Uint64 frequency = SDL_GetPerformanceFrequency();
  pumpInterval_ = std::max<Uint64>(1, frequency / kPumpsPerSecond);
  pacing_.interval = std::max<Uint64>(1, frequency / kPresentsPerSecond);
  clockStart_ = std::chrono::steady_clock::now();
  clockStartDays_ = localDaysNow();
  SDL_GetWindowSize(window_, &windowWidth_, &windowHeight_);
  int mouseY = 0;
  int mouseX = 0;
  SDL_GetMouseState(&mouseX, &mouseY);
  mouseWindowX_ = mouseX;
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer_, &info) == 0) {
    maxTextureWidth_ = info.max_texture_width;
    maxTextureHeight_ = info.max_texture_height;
  }
  pumpEvents();
  try {
    present();
  } catch (const std::bad_alloc&) {
    failure_ = "out of memory for the window";
    return;
  }
  if (!texture_) failure_ = std::string("no texture: SDL_CreateTexture failed: ") + SDL_GetError();
}

SdlConsole::~SdlConsole() {
  for (Stick& stick : sticks_) {
    if (stick.id >= 0) removeDevice(stick.id);
  }
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  SDL_Quit();
}

void SdlConsole::pumpEvents() {
  SDL_PumpEvents();
  SDL_Event events[kEventBatch];
  int count;
  while ((count = SDL_PeepEvents(events, kEventBatch, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0) {
    for (int i = 0; i < count; ++i) handle(events[i]);
  }
}

void SdlConsole::handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      closed_ = true;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        windowWidth_ = event.window.data1;
        windowHeight_ = event.window.data2;
      }
      // Whatever happened to the window, showing the canvas again is right.
      dirty_ = true;
      break;
    case SDL_KEYDOWN:
      pushKey(keyCodeForSdl(event.key.keysym.scancode, event.key.keysym.mod));
      break;
    case SDL_MOUSEMOTION:
      mouseWindowX_ = event.motion.x;
      break;
    case SDL_JOYDEVICEADDED:
      addDevice(event.jdevice.which);
      break;
    case SDL_JOYDEVICEREMOVED:
      removeDevice(event.jdevice.which);
      break;
    default:
      break;
  }
}

SDL_Rect SdlConsole::shownArea() const {
  int outputWidth = 0;
  int outputHeight = 0;
  if (SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight) != 0) {
    outputWidth = windowWidth_;
    outputHeight = windowHeight_;
  }
  Letterbox box = letterbox(outputWidth, outputHeight, canvas_.width, canvas_.height);
  return SDL_Rect{static_cast<int>(box.left + 0.5), static_cast<int>(box.top + 0.5),
                  static_cast<int>(canvas_.width * box.scale + 0.5),
                  static_cast<int>(canvas_.height * box.scale + 0.5)};
}

void SdlConsole::present() {
  const Uint64 start = SDL_GetPerformanceCounter();
  showCanvas();
  pacing_.presented(start, SDL_GetPerformanceCounter());
}

void SdlConsole::showCanvas() {
  dirty_ = false;
  if (!renderer_) return;
  if (!texture_ || textureWidth_ != canvas_.width || textureHeight_ != canvas_.height) {
    if (texture_) SDL_DestroyTexture(texture_);
    // SDL keeps its last error: only this call's may say out of memory.
    SDL_ClearError();
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, canvas_.width,
                                 canvas_.height);
    textureWidth_ = canvas_.width;
    textureHeight_ = canvas_.height;
    if (!texture_) {
      throwIfOutOfMemory();
      return;
    }
  }
  SDL_UpdateTexture(texture_, nullptr, canvas_.pixels.data(), canvas_.width * static_cast<int>(sizeof(std::uint32_t)));
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_Rect area = shownArea();
  // The drawing runs in these calls or, batched, in the flush; the window's
  // buffers for a new size are made on the way.
  SDL_ClearError();
  bool failed = SDL_RenderClear(renderer_) != 0;
  failed = SDL_RenderCopy(renderer_, texture_, nullptr, &area) != 0 || failed;
  failed = SDL_RenderFlush(renderer_) != 0 || failed;
  if (failed) throwIfOutOfMemory();
  SDL_RenderPresent(renderer_);
}

void SdlConsole::throwIfOutOfMemory() {
  // SDL reports its failed allocations in words only.
  if (std::strstr(SDL_GetError(), "Out of memory")) throw std::bad_alloc();
}

void SdlConsole::addDevice(int deviceIndex) {
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  for (const Stick& stick : sticks_) {
    if (stick.id == id) return;
  }
  // Slots fill in connection order; a device beyond the two waits unused, so
  // that no stick moves into another rider's slot during a race.
  for (Stick& stick : sticks_) {
    if (stick.id >= 0) continue;
    if (SDL_IsGameController(deviceIndex)) {
      stick.controller = SDL_GameControllerOpen(deviceIndex);
      if (stick.controller) stick.joystick = SDL_GameControllerGetJoystick(stick.controller);
    }
    if (!stick.joystick) stick.joystick = SDL_JoystickOpen(deviceIndex);
    if (!stick.joystick) return;
    stick.id = SDL_JoystickInstanceID(stick.joystick);
    stick.right = false;
    return;
  }
}

void SdlConsole::removeDevice(SDL_JoystickID id) {
  for (Stick& stick : sticks_) {
    if (stick.id != id) continue;
    if (stick.controller) {
      SDL_GameControllerClose(stick.controller);
    } else if (stick.joystick) {
      SDL_JoystickClose(stick.joystick);
    }
    stick = Stick{};
  }
}

void SdlConsole::pushKey(std::uint16_t code) {
  if (code == 0 || keyCount_ == keys_.size()) return;
  keys_[(keyHead_ + keyCount_) % keys_.size()] = code;
  ++keyCount_;
}

std::uint16_t SdlConsole::takeKey() {
  if (keyCount_ == 0) return 0;
  std::uint16_t code = keys_[keyHead_];
  keyHead_ = (keyHead_ + 1) % keys_.size();
  --keyCount_;
  return code;
}

std::int16_t SdlConsole::width() {
  service();
  int currentWidth = windowWidth_;
  int currentHeight = windowHeight_;
  SDL_GetWindowSize(window_, &currentWidth, &currentHeight);
  windowWidth_ = currentWidth;
  windowHeight_ = currentHeight;
  if (currentWidth > 0 && currentHeight > 0) {
    const CanvasSize size = canvasSizeFor(currentWidth, currentHeight, maxTextureWidth_, maxTextureHeight_);
    if (size.width != canvas_.width || size.height != canvas_.height) resizeCanvas(size.width, size.height);
  }
  return static_cast<std::int16_t>(canvas_.width);
}

std::int16_t SdlConsole::height() {
  width();
  return static_cast<std::int16_t>(canvas_.height);
}

void SdlConsole::pause(int milliseconds) {
  service();
  if (milliseconds <= 0) return;
  // Pauses that follow each other closely (the countdown's) keep a steady
  // beat: each deadline follows the previous one, so the drawing and the
  // refresh between them do not stretch the waits.
  const Uint64 entered = SDL_GetTicks64();
  Uint64 start = entered;
  if (pauseDeadline_ != 0 && entered >= pauseDeadline_ && entered - pauseDeadline_ < kPauseBeatSlackMilliseconds) {
    start = pauseDeadline_;
  }
  const Uint64 deadline = start + static_cast<Uint64>(milliseconds);
  pauseDeadline_ = deadline;
  for (Uint64 now = SDL_GetTicks64(); now < deadline; now = SDL_GetTicks64()) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(std::min<Uint64>(deadline - now, kWaitSliceMilliseconds)))) {
      handle(event);
    }
    if (closed_) throw ConsoleClosed{};
    if (dirty_ && pacing_.due(SDL_GetPerformanceCounter())) present();
  }
}

bool SdlConsole::waitUntil(double days) {
  using Clock = std::chrono::steady_clock;
  service();
  if (keyCount_ > 0) return false;
  // A clock value beyond a year (or not a number) is waited for as a year
  // away, which only a key or the window's close ends.
  double fromStart = (days - clockStartDays_) * kSecondsPerDay;
  if (!(fromStart < kLongestWaitSeconds)) fromStart = kLongestWaitSeconds;
  const auto target =
      clockStart_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(fromStart));
  const double ticksPerSecond = static_cast<double>(SDL_GetPerformanceFrequency());
  for (;;) {
    auto now = Clock::now();
    if (now >= target) return true;
    // A refresh is made in the wait only when it fits before the clock
    // value: one that ends late would put the race behind its pace. Else the
    // refresh is left to the next pass.
    const auto refreshCost = std::chrono::duration<double>(pacing_.typicalCost / ticksPerSecond);
    const bool refreshFits = dirty_ && target - now > refreshCost;
    if (refreshFits && pacing_.due(SDL_GetPerformanceCounter())) {
      present();
      continue;
    }
    const auto left = target - now;
    if (left <= kPreciseSleepStretch) {
      std::this_thread::sleep_until(target);
      continue;
    }
    // Wake for the next refresh when one fits, else after a slice.
    auto sleep = std::chrono::duration_cast<std::chrono::milliseconds>(left - kPreciseSleepStretch / 2);
    sleep = std::clamp(sleep, std::chrono::milliseconds(1), std::chrono::milliseconds(kWaitSliceMilliseconds));
    if (refreshFits) {
      const Uint64 ticks = SDL_GetPerformanceCounter();
      const Uint64 untilPresent = pacing_.dueAt() > ticks ? pacing_.dueAt() - ticks : 0;
      const auto presentIn =
          std::chrono::milliseconds(static_cast<long long>(untilPresent * 1000 / ticksPerSecond) + 1);
      sleep = std::min(sleep, presentIn);
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(sleep.count()))) {
      handle(event);
      pumpEvents();
    }
    if (closed_) throw ConsoleClosed{};
    if (keyCount_ > 0) return false;
  }
}

std::uint16_t SdlConsole::waitForKeyOrClose() {
  for (;;) {
    if (closed_) return 0;
    if (keyCount_ > 0) return takeKey();
    if (dirty_) present();
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, kWaitSliceMilliseconds)) {
      handle(event);
      pumpEvents();
    }
  }
}

std::uint16_t SdlConsole::pollKey() {
  service();
  return takeKey();
}

std::uint16_t SdlConsole::waitKey() {
  service();
  std::uint16_t code = waitForKeyOrClose();
  if (code == 0) throw ConsoleClosed{};
  return code;
}

std::uint16_t SdlConsole::joystickX(int selector) {
  service();
  if (selector < 0 || selector > 2) return kStickResting;
  Stick& stick = sticks_[selector == 2 ? 1 : 0];
  if (stick.id < 0) return kStickResting;
  int axis = 0;
  bool padRight = false;
  if (stick.controller) {
    axis = SDL_GameControllerGetAxis(stick.controller, SDL_CONTROLLER_AXIS_LEFTX);
    padRight = SDL_GameControllerGetButton(stick.controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) != 0;
  } else {
    if (SDL_JoystickNumAxes(stick.joystick) > 0) axis = SDL_JoystickGetAxis(stick.joystick, 0);
    if (SDL_JoystickNumHats(stick.joystick) > 0)
      padRight = (SDL_JoystickGetHat(stick.joystick, 0) & SDL_HAT_RIGHT) != 0;
  }
  return stickReading(axis, padRight, stick.right);
}

bool SdlConsole::joystickConnected(int selector) {
  service();
  if (selector < 0 || selector > 2) return false;
  return sticks_[selector == 2 ? 1 : 0].id >= 0;
}

double SdlConsole::mouseX() {
  service();
  Letterbox box = letterbox(windowWidth_, windowHeight_, canvas_.width, canvas_.height);
  double x = (mouseWindowX_ - box.left) / box.scale;
  return std::clamp(x, 0.0, static_cast<double>(canvas_.width - 1));
}

double SdlConsole::clockDays() {
  // A steady clock from the local time at start-up: the day's count goes on
  // past midnight and ignores the system clock being set.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart_).count();
  return clockStartDays_ + elapsed / kSecondsPerDay;
}

void SdlConsole::showError(std::string_view message) {
  if (closed_) return;
  clear();
  setColour(0);
  setFontSize(kDefaultFontSize);
  while (!message.empty()) {
    std::size_t end = message.find('\n');
    print(message.substr(0, end), true);
    message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
  }
  print("", true);
  print(kPressAnyKey, true);
  present();
  // A key pressed before the report appeared must not dismiss it unseen.
  keyCount_ = 0;
  waitForKeyOrClose();
}

std::unique_ptr<Console> openSdlConsole(std::string& error) {
  try {
    auto console = std::make_unique<SdlConsole>();
    if (!console->failure().empty()) {
      error = console->failure();
      return nullptr;
    }
    return console;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return nullptr;
  } catch (const std::exception& failure) {
    error = failure.what();
    return nullptr;
  }
}

}  // namespace korbalin
