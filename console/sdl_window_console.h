// The SDL window console's class, visible to its tests (the program opens it through openSdlConsole).
#pragma once

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "console/canvas_console.h"
#include "console/sdl_keys.h"
#include "console/window_layout.h"

namespace korbalin {

// The D-pad's right direction (a plain joystick's hat right) reads as this, further than the stick goes.
inline constexpr std::uint16_t kStickFullRight = 65535;

// The plain reading for an axis position and D-pad state: the axis moved up
// so that the middle reads kStickResting, in the left half, and every
// position right of it in the right half. Which half counts for a stroke is
// the pedals' to say.
std::uint16_t stickReading(int axis, bool padRight);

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
  bool resized() override;
  std::uint16_t waitKeyOrResize() override;
  std::uint16_t joystickX(int selector) override;
  bool joystickConnected(int selector) override;
  double mouseX() override;
  double clockDays() override;
  void showError(std::string_view message) override;

 private:
  struct Stick {
    SDL_JoystickID id = -1;
    SDL_GameController* controller = nullptr;
    SDL_Joystick* joystick = nullptr;
  };

  // Pumps events and refreshes the window when each is due; cheap otherwise.
  void service() {
    if (closed_) throw ConsoleClosed{};
    // Calls that come thick and fast (the race's polls, ten a pass) look at
    // the clock only every few calls: the stride doubles while looks come
    // under a sixteenth of a pump interval apart, and is back at one as
    // soon as they do not.
    if (++callsSinceLook_ < lookStride_) return;
    callsSinceLook_ = 0;
    Uint64 now = SDL_GetPerformanceCounter();
    lookStride_ = now - lastLook_ < pumpInterval_ / 16 ? std::min(lookStride_ * 2, kMaxLookStride) : 1;
    lastLook_ = now;
    if (now - lastPump_ >= pumpInterval_) {
      lastPump_ = now;
      pumpEvents();
    }
    if (changes_.any() && pacing_.due(now)) present();
    if (closed_) throw ConsoleClosed{};
  }
  void pumpEvents();
  void handle(const SDL_Event& event);
  // Shows the canvas and times it for the pacing.
  void present();
  void showCanvas();
  // Copies the changed rectangles into the window's own buffer and updates
  // only those; false when the window needs the whole canvas instead.
  bool showChangesOnly();
  // Throws std::bad_alloc when the SDL call that just failed ran out of memory.
  static void throwIfOutOfMemory();
  void addDevice(int deviceIndex);
  void removeDevice(SDL_JoystickID id);
  void pushKey(std::uint16_t code);
  std::uint16_t takeKey();
  // Waits for a key with the window refreshed; 0 when the window was closed
  // or, with stopOnResize, as soon as the window takes a new canvas size.
  // With idleWork, each wake does the console's idle work.
  std::uint16_t waitForKeyOrClose(bool stopOnResize, bool idleWork);
  // The window's size asks for another canvas than the one drawn on.
  bool canvasOutOfSize() const;
  SDL_Rect shownArea() const;

  std::string failure_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  int maxTextureWidth_ = 0;  // 0: no limit
  int maxTextureHeight_ = 0;
  bool softwareRenderer_ = false;  // the renderer draws into the window's own buffer
  std::array<SDL_Rect, CanvasChanges::kMaxRects> changedRects_{};
  bool closed_ = false;
  Uint64 pumpInterval_ = 1;
  Uint64 lastPump_ = 0;
  static constexpr int kMaxLookStride = 16;
  int lookStride_ = 1;  // calls of service per look at the clock
  int callsSinceLook_ = 0;
  Uint64 lastLook_ = 0;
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
