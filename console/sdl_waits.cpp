#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "console/sdl_window_console.h"

namespace korbalin {
namespace {

// A pause this soon (ms) after the previous pause's deadline continues its beat.
constexpr Uint64 kPauseBeatSlackMilliseconds = 50;
// Longest sleep of a blocking wait between checks of the window.
constexpr int kWaitSliceMilliseconds = 16;
// Longest sleep of a wait for a key while the window shows the whole canvas.
constexpr int kIdleWaitMilliseconds = 250;
// The last stretch of a wait for a clock value is slept precisely, below the
// millisecond grain of SDL's event wait.
constexpr std::chrono::milliseconds kPreciseSleepStretch{2};
// Longest wait for a clock value, s.
constexpr double kLongestWaitSeconds = 366 * kSecondsPerDay;
constexpr const char* kPressAnyKey = "Nacisnij dowolny klawisz...";

}  // namespace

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
    if (changes_.any() && pacing_.due(SDL_GetPerformanceCounter())) present();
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
    const auto refreshCost =
        std::chrono::duration<double>(static_cast<double>(pacing_.expectedCost(changes_.whole)) / ticksPerSecond);
    const bool refreshFits = changes_.any() && target - now > refreshCost;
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

std::uint16_t SdlConsole::waitForKeyOrClose(bool stopOnResize, bool idleWork) {
  for (;;) {
    if (closed_) return 0;
    if (keyCount_ > 0) return takeKey();
    if (stopOnResize && canvasOutOfSize()) return 0;
    // Each wake (an event, or the idle wait's end) does the idle work once.
    if (idleWork) runIdle();
    if (changes_.any()) present();
    SDL_Event event;
    // With the window up to date only an event can change anything, and
    // every event ends the wait: it can be long.
    if (SDL_WaitEventTimeout(&event, changes_.any() ? kWaitSliceMilliseconds : kIdleWaitMilliseconds)) {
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
  std::uint16_t code = waitForKeyOrClose(false, true);
  if (code == 0) throw ConsoleClosed{};
  return code;
}

bool SdlConsole::canvasOutOfSize() const {
  if (windowWidth_ <= 0 || windowHeight_ <= 0) return false;
  const CanvasSize size = canvasSizeFor(windowWidth_, windowHeight_, maxTextureWidth_, maxTextureHeight_);
  return size.width != canvas_.width || size.height != canvas_.height;
}

bool SdlConsole::resized() {
  service();
  return canvasOutOfSize();
}

std::uint16_t SdlConsole::waitKeyOrResize() {
  service();
  if (canvasOutOfSize()) return 0;
  std::uint16_t code = waitForKeyOrClose(true, true);
  if (closed_) throw ConsoleClosed{};
  return code;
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
  waitForKeyOrClose(false, false);
}

}  // namespace korbalin
