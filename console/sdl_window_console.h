// The SDL window console's class, visible to its tests (the program opens it through openSdlConsole).
#pragma once

#include <SDL.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "console/canvas_console.h"

namespace korbalin {

// Readings of a stick at rest or of no device: the left half.
inline constexpr std::uint16_t kStickResting = 32767;
inline constexpr std::uint16_t kStickFullRight = 65535;
// Hysteresis: a stick enters the right half past half way and leaves it only
// below a quarter, so jitter round the centre never makes a stroke.
inline constexpr int kStickEnterRight = 16384;
inline constexpr int kStickLeaveRight = 8192;

// The reading for an axis position and D-pad state; `right` is the slot's
// hysteresis state, updated in place.
std::uint16_t stickReading(int axis, bool padRight, bool& right);

// The PC key code of an SDL key press (0 for keys without one).
std::uint16_t keyCodeForSdl(SDL_Scancode scancode, Uint16 modifiers);

// The largest canvas shown pixel for pixel, either way round; a larger window
// shows a smaller canvas of its own shape, scaled up.
inline constexpr int kMaxCanvasLongSide = 7680;
inline constexpr int kMaxCanvasShortSide = 4320;

struct CanvasSize {
  int width = 0;   // pixels
  int height = 0;  // pixels
};

// The canvas for a window's client size: the window's size within the limits
// and the renderer's largest texture (0: none), else the largest canvas of the
// window's shape within them.
CanvasSize canvasSizeFor(int windowWidth, int windowHeight, int maxTextureWidth, int maxTextureHeight);

// When the window is refreshed next. A refresh is due a frame interval after
// the last one ended, and never so soon that refreshing takes more than a
// quarter of the time: a window whose refresh is slow (a large one) shows
// fewer frames instead of slowing the race. The cost of a refresh is averaged
// over the last few, so that one delayed refresh does not hold the next back
// for long. Times are performance-counter ticks.
struct PresentPacing {
  // Ticks between refreshes outside a refresh for each tick spent in one.
  static constexpr Uint64 kOtherWorkPerPresent = 3;

  Uint64 interval = 1;     // the frame interval
  Uint64 lastEnd = 0;      // when the last refresh ended
  Uint64 typicalCost = 0;  // recent refreshes' time, a running average
  Uint64 count = 0;        // refreshes so far
  Uint64 totalCost = 0;    // ticks spent in them

  // The tick at which the next refresh is due.
  Uint64 dueAt() const {
    const Uint64 rest = typicalCost * kOtherWorkPerPresent;
    return lastEnd + (rest > interval ? rest : interval);
  }
  bool due(Uint64 now) const { return now >= dueAt(); }
  void presented(Uint64 start, Uint64 end) {
    const Uint64 cost = end - start;
    // Each refresh weighs a quarter.
    typicalCost = count == 0 ? cost : (3 * typicalCost + cost) / 4;
    lastEnd = end;
    ++count;
    totalCost += cost;
  }
};

class SdlConsole : public CanvasConsole {
 public:
  SdlConsole();
  ~SdlConsole() override;

  // Empty once the window is open, else what is missing.
  const std::string& failure() const { return failure_; }
  SDL_Window* window() const { return window_; }
  const PresentPacing& pacing() const { return pacing_; }

  std::int16_t width() override;
  std::int16_t height() override;
  void pause(int milliseconds) override;
  bool waitUntil(double clockDays) override;
  std::uint16_t pollKey() override;
  std::uint16_t waitKey() override;
  std::uint16_t joystickX(int selector) override;
  bool joystickConnected(int selector) override;
  double mouseX() override;
  double clockDays() override;
  void showError(std::string_view message) override;

 protected:
  void onCanvasChanged() override { dirty_ = true; }

 private:
  struct Stick {
    SDL_JoystickID id = -1;
    SDL_GameController* controller = nullptr;
    SDL_Joystick* joystick = nullptr;
    bool right = false;
  };

  // Pumps events and refreshes the window when each is due; cheap otherwise.
  void service() {
    Uint64 now = SDL_GetPerformanceCounter();
    if (now - lastPump_ >= pumpInterval_) {
      lastPump_ = now;
      pumpEvents();
    }
    if (dirty_ && pacing_.due(now)) present();
    if (closed_) throw ConsoleClosed{};
  }
  void pumpEvents();
  void handle(const SDL_Event& event);
  // Shows the canvas and times it for the pacing.
  void present();
  void showCanvas();
  // Throws std::bad_alloc when the SDL call that just failed ran out of memory.
  static void throwIfOutOfMemory();
  void addDevice(int deviceIndex);
  void removeDevice(SDL_JoystickID id);
  void pushKey(std::uint16_t code);
  std::uint16_t takeKey();
  // Waits for a key with the window refreshed; 0 when the window was closed.
  std::uint16_t waitForKeyOrClose();
  SDL_Rect shownArea() const;

  std::string failure_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  int maxTextureWidth_ = 0;  // 0: no limit
  int maxTextureHeight_ = 0;
  bool dirty_ = true;
  bool closed_ = false;
  Uint64 pumpInterval_ = 1;
  Uint64 lastPump_ = 0;
  PresentPacing pacing_;
  Uint64 pauseDeadline_ = 0;  // ms, where the last pause ended its wait
  std::array<std::uint16_t, 256> keys_{};
  std::size_t keyHead_ = 0;  // next to take
  std::size_t keyCount_ = 0;
  std::array<Stick, 2> sticks_;
  int windowWidth_ = 0;  // window coordinates, as mouse events report them
  int windowHeight_ = 0;
  double mouseWindowX_ = 0;
  std::chrono::steady_clock::time_point clockStart_;
  double clockStartDays_ = 0;
};

}  // namespace korbalin
