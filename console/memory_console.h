// In-memory console for tests: renders into the software canvas and takes scripted keys, joysticks, mouse and clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/canvas_console.h"

namespace korbalin {

// One print call as it reached the canvas, for tests that read the screen as text.
struct PrintRecord {
  int x = 0;  // pixels, left edge of the first character
  int y = 0;  // pixels, top edge
  int colour = 0;
  int fontSize = 0;
  std::string text;
};

class MemoryConsole : public CanvasConsole {
 public:
  explicit MemoryConsole(int widthPixels = 1024, int heightPixels = 768);

  // --- script ---
  // Keys are taken in order by waitKey, pollKey and the line entry.
  void pushKey(std::uint16_t code);
  // Each character as its PC key code, then Enter.
  void pushLine(std::string_view text);
  // A later width()/height() read sees this size.
  void resize(int widthPixels, int heightPixels);
  // index 0 is joystick 1, index 1 joystick 2.
  void setJoystick(int index, std::uint16_t reading);
  // Unplugged, a joystick reads as a stick at rest. Both are plugged in at first.
  void setJoystickConnected(int index, bool connected);
  void setMouseX(double x);
  void setClockDays(double days);
  void advanceClockSeconds(double seconds);
  // When true, a blocking read with no scripted key left throws
  // ConsoleClosed (as if the player closed the window). Default true.
  bool closeWhenScriptEnds = true;
  // When true, every print call is kept in prints(). Default true; a test
  // that counts heap allocations turns it off.
  bool recordPrints = true;
  // Called at the start of every pollKey, before the queue is read, so a
  // script can act once per race pass (press a key, move a stick, tick the clock).
  std::function<void(MemoryConsole&)> onPollKey;
  // Called when a blocking read finds no scripted key left, before the
  // script's end closes the window; it may push the keys a player would
  // press only then, such as the key after a race.
  std::function<void(MemoryConsole&)> onKeysRunOut;
  // Called at the start of every waitUntil (counted already), before the
  // queue is looked at, with the clock value waited for; it may press a key or close the window
  // (by throwing ConsoleClosed) in the middle of a wait.
  std::function<void(MemoryConsole&, double)> onWait;

  // --- observation ---
  const std::vector<PrintRecord>& prints() const { return prints_; }
  void clearPrints() { prints_.clear(); }
  // Every text printed so far, in order, one print call a line.
  std::string printedText() const;
  const std::vector<std::string>& errors() const { return errors_; }
  int clearCount() const { return clearCount_; }
  int pauseMilliseconds() const { return pauseMilliseconds_; }
  long pollKeyCount() const { return pollKeyCount_; }
  long waitCount() const { return waitCount_; }

  // --- Console ---
  std::int16_t width() override;
  std::int16_t height() override;
  void clear() override;
  void pause(int milliseconds) override;
  bool waitUntil(double clockDays) override;
  std::uint16_t pollKey() override;
  std::uint16_t waitKey() override;
  // A size given with resize() that no read has taken up yet.
  bool resized() override;
  // 0 while resized(); with no key left, onKeysRunOut may resize first.
  std::uint16_t waitKeyOrResize() override;
  std::uint16_t joystickX(int selector) override;
  bool joystickConnected(int selector) override;
  double mouseX() override;
  double clockDays() override;
  void showError(std::string_view message) override;

 protected:
  void onPrint(int x, int y, std::string_view text) override;

 private:
  std::vector<std::uint16_t> keys_;
  std::size_t nextKey_ = 0;
  int pendingWidth_;
  int pendingHeight_;
  std::uint16_t joystick_[2] = {kStickResting, kStickResting};
  bool joystickConnected_[2] = {true, true};
  double mouseX_ = 0;
  double clockDays_ = 0.5;
  std::vector<PrintRecord> prints_;
  std::vector<std::string> errors_;
  int clearCount_ = 0;
  int pauseMilliseconds_ = 0;
  long pollKeyCount_ = 0;
  long waitCount_ = 0;
};

// The PC key code a keyboard sends for an ASCII character (0 for none).
std::uint16_t keyCodeForChar(char c);

}  // namespace korbalin
