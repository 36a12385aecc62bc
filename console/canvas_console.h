// Drawing half of every console: the persistent software canvas, the font, text, lines and line entry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace korbalin {

// Pixels are 0xAARRGGBB, row by row from the top-left.
struct Canvas {
  int width = 0;   // pixels
  int height = 0;  // pixels
  std::vector<std::uint32_t> pixels;
};

// A rectangle of canvas pixels.
struct PixelRect {
  int x0 = 0;  // pixels, the left column
  int y0 = 0;  // pixels, the top row
  int x1 = 0;  // pixels, one past the right column
  int y1 = 0;  // pixels, one past the bottom row
};

// Where the canvas has changed since a window last showed it: a few
// rectangles, or all of it. Rectangles that touch or overlap are joined, and
// when there is no room left a new one joins the one it grows least, so
// that a race's frame (three status lines and the glyphs) stays a handful.
struct CanvasChanges {
  static constexpr int kMaxRects = 16;
  bool whole = false;
  int count = 0;
  std::array<PixelRect, kMaxRects> rects;

  bool any() const { return whole || count > 0; }
  void add(const PixelRect& rect);
  void addWhole() {
    whole = true;
    count = 0;
  }
  void reset() {
    whole = false;
    count = 0;
  }
};

inline constexpr int kDefaultFontSize = 11;  // pixels; gives 13-pixel text lines
inline constexpr int kMinFontSize = 1;
inline constexpr int kMaxFontSize = 200;

// Implements the drawing and line-entry operations on the canvas; the
// platform half (size, keys, devices, clock, pauses) is left to subclasses.
class CanvasConsole : public Console {
 public:
  // Finds DejaVu Sans Mono through fontconfig and opens it with SDL2_ttf.
  // Throws std::runtime_error naming what is missing when there is no font.
  CanvasConsole(int widthPixels, int heightPixels);
  ~CanvasConsole() override;
  CanvasConsole(const CanvasConsole&) = delete;
  CanvasConsole& operator=(const CanvasConsole&) = delete;

  // The canvas with every print drawn: prints may be held back until
  // something looks (see drawHeldCells).
  const Canvas& canvas() const;
  // Colour at (x, y); 0 outside the canvas.
  std::uint32_t pixel(int x, int y) const;
  static std::uint32_t paletteColour(int index);
  static std::uint32_t backgroundColour();
  // Height of a text line and width of a character cell at the current size.
  int lineHeight() const override;
  int cellWidth() const override;
  double textX() const { return textX_; }
  double textY() const { return textY_; }
  int colour() const { return colour_; }
  // What has changed since the last forgetChanges().
  const CanvasChanges& changes() const { return changes_; }
  void forgetChanges() { changes_.reset(); }

  void clear() override;
  void print(std::string_view text, bool endLine) override;
  void printNumber(double value, bool endLine) override;
  void moveTo(double x, double y) override;
  void moveToCell(int column, int row) override;
  void setColour(int index) override;
  int fontSize() override;
  void setFontSize(int size) override;
  void line(double x0, double y0, double x1, double y1) override;
  double inputNumber(std::string_view prompt) override;
  void inputText(std::string_view prompt, char* out, std::size_t capacity) override;
  void setIdle(ConsoleIdle* idle) override { idle_ = idle; }

 protected:
  // The idle work, if any, with the text position, colour and font size
  // kept around it; a key wait calls it while no key has come.
  void runIdle();
  // Resizes (and clears) the canvas; subclasses call it when a size read sees a new size.
  void resizeCanvas(int widthPixels, int heightPixels);
  // Told of every print call with the pixel position where its text starts.
  virtual void onPrint(int x, int y, std::string_view text);
  // Draws the cells of prints that were held back; a window calls it
  // before it shows the canvas.
  void drawHeldCells() const;
  // Looking at the canvas draws what was held back, so the drawing itself
  // may change under a const look.
  mutable Canvas canvas_;
  CanvasChanges changes_;
  double textX_ = 0;  // pixels
  double textY_ = 0;  // pixels
  int colour_ = 0;
  int fontSize_ = kDefaultFontSize;

 private:
  struct FontCache;
  FontCache* fonts_ = nullptr;
  ConsoleIdle* idle_ = nullptr;
  bool inIdle_ = false;
};

}  // namespace korbalin
