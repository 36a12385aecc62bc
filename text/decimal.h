// Numbers as a player reads them: printf's fixed and general forms with "," as the decimal mark.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace korbalin {

// How a number is written: printf's "%W.Df" (fixed, `digits` decimals) or "%W.Dg" (general, `digits`
// significant digits), right-aligned in `width`. Rounding, "-0", "inf" and "nan" are printf's own, so a text
// made here is the one the same printf form would make, the mark aside.
struct DecimalForm {
  enum class Kind : unsigned char { fixed, general };
  Kind kind = Kind::fixed;
  int digits = 0;
  int width = 0;
};

constexpr DecimalForm fixedDecimals(int decimals, int width = 0) {
  return {DecimalForm::Kind::fixed, decimals, width};
}
constexpr DecimalForm generalDigits(int digits, int width = 0) {
  return {DecimalForm::Kind::general, digits, width};
}

// Writes value in form into out, with "," for the decimal point, cut to capacity (at least 1); returns the
// length written. Allocates nothing, so the race loop may call it.
inline std::size_t writeDecimal(double value, DecimalForm form, char* out, std::size_t capacity) {
  const int length = std::snprintf(out, capacity, form.kind == DecimalForm::Kind::fixed ? "%*.*f" : "%*.*g", form.width,
                                   form.digits, value);
  const std::size_t written =
      length < 0 ? 0 : (static_cast<std::size_t>(length) < capacity ? static_cast<std::size_t>(length) : capacity - 1);
  if (length < 0) out[0] = '\0';
  // printf writes at most one point, whatever the value: the mark is that one character.
  for (std::size_t i = 0; i < written; ++i) {
    if (out[i] == '.') {
      out[i] = ',';
      break;
    }
  }
  return written;
}

// The same as a string, for texts that are put together as strings.
inline std::string decimalText(double value, DecimalForm form) {
  // Past 1e308 a fixed form holds 309 digits, the sign, the mark and the decimals asked for.
  char text[512];
  const std::size_t length = writeDecimal(value, form, text, sizeof text);
  return std::string(text, length);
}

}  // namespace korbalin
