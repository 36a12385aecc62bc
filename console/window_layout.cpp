#include "console/window_layout.h"

#include <algorithm>
#include <cmath>

namespace korbalin {

Letterbox letterbox(int outerWidth, int outerHeight, int innerWidth, int innerHeight) {
  Letterbox box;
  if (outerWidth <= 0 || outerHeight <= 0 || innerWidth <= 0 || innerHeight <= 0) return box;
  box.scale = std::min(static_cast<double>(outerWidth) / innerWidth, static_cast<double>(outerHeight) / innerHeight);
  // A canvas pixel is a whole number of window pixels: none is wider than its neighbour.
  if (box.scale >= 1) box.scale = std::floor(box.scale);
  box.left = (outerWidth - innerWidth * box.scale) / 2.0;
  box.top = (outerHeight - innerHeight * box.scale) / 2.0;
  return box;
}

int canvasFactor(int windowWidth, int windowHeight) {
  return std::max(1, std::min(windowWidth / kLayoutMinWidth, windowHeight / kLayoutMinHeight));
}

CanvasSize canvasSizeFor(int windowWidth, int windowHeight, int maxTextureWidth, int maxTextureHeight) {
  const bool wide = windowWidth >= windowHeight;
  int maxWidth = wide ? kMaxCanvasLongSide : kMaxCanvasShortSide;
  int maxHeight = wide ? kMaxCanvasShortSide : kMaxCanvasLongSide;
  if (maxTextureWidth > 0) maxWidth = std::min(maxWidth, maxTextureWidth);
  if (maxTextureHeight > 0) maxHeight = std::min(maxHeight, maxTextureHeight);
  const int factor = canvasFactor(windowWidth, windowHeight);
  const int width = std::max(windowWidth / factor, 1);
  const int height = std::max(windowHeight / factor, 1);
  if (width <= maxWidth && height <= maxHeight) return {width, height};
  const double scale = std::min(static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height);
  return {static_cast<int>(std::clamp<long long>(std::llround(width * scale), 1, maxWidth)),
          static_cast<int>(std::clamp<long long>(std::llround(height * scale), 1, maxHeight))};
}

}  // namespace korbalin
