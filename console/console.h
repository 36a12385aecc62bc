// Console: the one interface through which the simulator reaches its window, keyboard, joysticks, mouse and clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korbalin {

// Key codes hold the character in the low byte and the PC scan code in the
// high byte, as a PC keyboard reports them.
inline constexpr std::uint16_t kKeyEsc = 0x011B;  // 283
inline constexpr std::uint16_t kKeyEnter = 0x1C0D;
inline constexpr std::uint16_t kKeyBackspace = 0x0E08;
inline constexpr std::uint8_t kCharEsc = 27;

// Thrown by any console operation once the player has closed the window; the
// program then ends at once with exit status 0.
struct ConsoleClosed {};

// The console's clock counts days; these convert it.
inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kMillisecondsPerDay = 1000 * kSecondsPerDay;

// What joystickX reads for a stick at rest, and for an empty slot: the left half.
inline constexpr std::uint16_t kStickResting = 32767;

// Colour indices: 0 for profile lines and plain text, 1 to 3 for the riders,
// 4 to 6 the riders' colours dimmed (a rider that replays a stored ride).
inline constexpr int kRiderColours = 3;
inline constexpr int kColourCount = 1 + 2 * kRiderColours;
inline constexpr int kDimmedColourOffset = kRiderColours;

class Console;

// Work done while a console waits for a key (a line entry's, a key wait's):
// a screen that follows what happens elsewhere, such as machines joining.
class ConsoleIdle {
 public:
  virtual ~ConsoleIdle() = default;
  // May draw; the console puts its text position, colour and font size back
  // after it, so that a line entry's echo goes on where it was.
  virtual void idle(Console& console) = 0;
};

class Console {
 public:
  virtual ~Console() = default;

  // Whole canvas cleared to the background; text position back at the top-left.
  virtual void clear() = 0;
  // Client size in pixels; a resized window takes effect at this read.
  virtual std::int16_t width() = 0;
  virtual std::int16_t height() = 0;

  // UTF-8 text at the text position, which advances; with endLine the next
  // output starts at the left edge of the next text line.
  virtual void print(std::string_view text, bool endLine) = 0;
  virtual void printNumber(double value, bool endLine) = 0;
  // Text position at pixel (x, y), origin top-left, y downwards.
  virtual void moveTo(double x, double y) = 0;
  // Text position at a character cell; column 1, row 1 is the top-left cell.
  virtual void moveToCell(int column, int row) = 0;
  virtual void setColour(int index) = 0;
  // Font size in pixels; sizes 1 to 200 are honoured, others clamped.
  virtual int fontSize() = 0;
  virtual void setFontSize(int size) = 0;
  // The text cell at the current font size, pixels: a character's width and
  // a text line's height, as measured from the font.
  virtual int cellWidth() const = 0;
  virtual int lineHeight() const = 0;
  // Straight line in the current colour, clipped to the canvas.
  virtual void line(double x0, double y0, double x1, double y1) = 0;

  // Waits the given number of milliseconds.
  virtual void pause(int milliseconds) = 0;
  // Waits until clockDays() reaches the given value, keeping the window
  // refreshed and its events handled meanwhile, without spinning. Returns
  // true when the clock got there, false at once when a key is waiting (the
  // key stays in the queue for pollKey).
  virtual bool waitUntil(double clockDays) = 0;
  // Prompt at the text position, a line typed with echo, Enter ends it.
  // An entry without a number gives 0.
  virtual double inputNumber(std::string_view prompt) = 0;
  // As inputNumber; the typed text is written NUL-terminated into out,
  // cut to fit capacity (which must be at least 1).
  virtual void inputText(std::string_view prompt, char* out, std::size_t capacity) = 0;
  // Key code of a waiting key, taken from the queue, or 0 at once.
  virtual std::uint16_t pollKey() = 0;
  // Key code of the next key; blocks.
  virtual std::uint16_t waitKey() = 0;
  // Whether the window has taken a size that the canvas has not yet: the
  // next width() or height() read takes it up. Cheap enough for every pass.
  virtual bool resized() = 0;
  // As waitKey, but 0 as soon as resized() holds, so that the screen is
  // drawn again at the new size while the player looks at it.
  virtual std::uint16_t waitKeyOrResize() = 0;
  // The work done while waitKey or waitKeyOrResize (and so a line entry)
  // waits, now and then and at least every quarter of a second; null for
  // none. showError does none of it.
  virtual void setIdle(ConsoleIdle* idle) = 0;

  // Selector 0: joystick 1, selector 2: joystick 2. Horizontal position
  // 0 to 65535, bit 15 set in the right half: the plain position, with no
  // hysteresis (that is the pedals'), the middle at kStickResting.
  virtual std::uint16_t joystickX(int selector) = 0;
  // Whether a device fills the slot that joystickX reads with this selector;
  // an empty slot reads as a stick at rest.
  virtual bool joystickConnected(int selector) = 0;
  // Pointer x in canvas pixels.
  virtual double mouseX() = 0;
  // Local time of day in days (1.0 = one day); never goes back.
  virtual double clockDays() = 0;

  // Shows an error report until a key is pressed or the window is closed.
  virtual void showError(std::string_view message) = 0;
};

}  // namespace korbalin
