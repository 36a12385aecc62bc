// Fuzz target: any typed entry reads as a finite number, and every number prints within its buffer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "console/text_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view entry(reinterpret_cast<const char*>(data), size);
  const double value = korbalin::parseEntryNumber(entry);
  if (!std::isfinite(value)) __builtin_trap();

  // The figures a run derives from entries and the status line's pictures.
  double shown[] = {value, 1 / std::pow(10.0, value), value * 3.6, 0.0};
  if (size >= sizeof(double)) std::memcpy(&shown[3], data, sizeof(double));
  char text[korbalin::kNumberTextCapacity];
  for (double v : shown) {
    for (std::string_view picture : {"###,##", "####"}) {
      const std::size_t n = korbalin::formatPicture(v, picture, text, sizeof text);
      if (n >= sizeof text || std::strlen(text) != n) __builtin_trap();
    }
    const std::size_t n = korbalin::formatPlainNumber(v, text, sizeof text);
    if (n >= sizeof text || std::strlen(text) != n) __builtin_trap();
    const std::size_t c = korbalin::formatClock(v, text, sizeof text);
    if (c >= sizeof text || std::strlen(text) != c) __builtin_trap();
  }
  return 0;
}
