#include "console/sdl_console.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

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
    softwareRenderer_ = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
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
  const bool whole = changes_.whole;
  showCanvas();
  pacing_.presented(start, SDL_GetPerformanceCounter(), whole);
}

void SdlConsole::showCanvas() {
  drawHeldCells();
  if (!renderer_) {
    forgetChanges();
    return;
  }
  bool whole = changes_.whole;
  if (!texture_ || textureWidth_ != canvas_.width || textureHeight_ != canvas_.height) {
    if (texture_) SDL_DestroyTexture(texture_);
    // SDL keeps its last error: only this call's may say out of memory.
    SDL_ClearError();
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, canvas_.width,
                                 canvas_.height);
    textureWidth_ = canvas_.width;
    textureHeight_ = canvas_.height;
    if (!texture_) {
      forgetChanges();
      throwIfOutOfMemory();
      return;
    }
    whole = true;
  }
  const int pitch = canvas_.width * static_cast<int>(sizeof(std::uint32_t));
  if (whole) {
    SDL_UpdateTexture(texture_, nullptr, canvas_.pixels.data(), pitch);
  } else {
    for (int i = 0; i < changes_.count; ++i) {
      const PixelRect& changed = changes_.rects[static_cast<std::size_t>(i)];
      const SDL_Rect rect = {changed.x0, changed.y0, changed.x1 - changed.x0, changed.y1 - changed.y0};
      changedRects_[static_cast<std::size_t>(i)] = rect;
      const std::uint32_t* first = canvas_.pixels.data() +
                                   static_cast<std::size_t>(rect.y) * static_cast<std::size_t>(canvas_.width) +
                                   static_cast<std::size_t>(rect.x);
      SDL_UpdateTexture(texture_, &rect, first, pitch);
    }
    if (showChangesOnly()) return;
  }
  forgetChanges();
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

bool SdlConsole::showChangesOnly() {
  // Only the software renderer keeps the last frame in the window's buffer;
  // a scaled or letterboxed canvas is shown whole.
  if (!softwareRenderer_) return false;
  const SDL_Rect area = shownArea();
  if (area.x != 0 || area.y != 0 || area.w != canvas_.width || area.h != canvas_.height) return false;
  const int count = changes_.count;
  forgetChanges();
  SDL_ClearError();
  bool failed = false;
  for (int i = 0; i < count; ++i) {
    const SDL_Rect& rect = changedRects_[static_cast<std::size_t>(i)];
    failed = SDL_RenderCopy(renderer_, texture_, &rect, &rect) != 0 || failed;
  }
  failed = SDL_RenderFlush(renderer_) != 0 || failed;
  if (failed) throwIfOutOfMemory();
  // What the renderer drew is in the window's buffer; the system is told
  // of these rectangles alone. A buffer that went with a resize not yet
  // seen refuses, and the next refresh shows the whole canvas.
  if (SDL_UpdateWindowSurfaceRects(window_, changedRects_.data(), count) != 0) changes_.addWhole();
  return true;
}

void SdlConsole::throwIfOutOfMemory() {
  // SDL reports its failed allocations in words only.
  if (std::strstr(SDL_GetError(), "Out of memory")) throw std::bad_alloc();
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

double SdlConsole::clockDays() {
  // A steady clock from the local time at start-up: the day's count goes on
  // past midnight and ignores the system clock being set.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart_).count();
  return clockStartDays_ + elapsed / kSecondsPerDay;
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
