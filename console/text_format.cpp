#include "console/text_format.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "console/console.h"

namespace korbalin {
namespace {

// Beyond this a fixed-point form would run past any picture and the buffer.
constexpr double kFixedLimit = 1e15;
// An entry beyond this overflows and counts as no number, so that arithmetic
// on an entry stays finite.
constexpr double kEntryNumberLimit = 1e15;
constexpr long kEntryNumberDigits = 16;  // whole-number digits of the largest number within it
// A written power of ten is read up to this; any larger one overflows anyway.
constexpr long kEntryExponentLimit = 100000;
// More digits than a double holds add nothing but the exponent.
constexpr int kEntryMantissaDigits = 18;

// Copies text into out, cut to capacity; returns the length written.
std::size_t copyOut(const char* text, std::size_t length, char* out, std::size_t capacity) {
  if (capacity == 0) return 0;
  if (length >= capacity) length = capacity - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return length;
}

// Writes text right-aligned in width (a wider text is written whole).
std::size_t rightAlign(const char* text, std::size_t length, std::size_t width, char* out, std::size_t capacity) {
  char buffer[kNumberTextCapacity * 2];
  std::size_t padding = width > length ? width - length : 0;
  if (padding + length >= sizeof buffer) padding = 0;
  if (length >= sizeof buffer) length = sizeof buffer - 1;
  std::memset(buffer, ' ', padding);
  std::memcpy(buffer + padding, text, length);
  return copyOut(buffer, padding + length, out, capacity);
}

// Powers of ten, exact in a double.
constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// Half of the last shown digit's unit, for 0 to 9 decimals; static, so that
// no call builds the table anew.
constexpr double kHalfUnit[] = {0.5, 0.05, 0.005, 5e-4, 5e-5, 5e-6, 5e-7, 5e-8, 5e-9, 5e-10};
static_assert(kNarrowFigure <= kNumberTextCapacity);
// Below this a double holds every half of a whole number exactly.
constexpr double kFastFixedLimit = 0x1p52;

}  // namespace

PictureRounding roundForPicture(double value, std::size_t decimals) {
  assert(decimals < std::size(kTens));
  const double magnitude = std::fabs(value);
  // Not finite, or past any picture: the full formatting places it.
  if (!(magnitude < kFixedLimit)) return {};
  // A value that rounds to zero must not show as "-0,00".
  if (magnitude < kHalfUnit[decimals]) return {0, false, true};
  const double scaled = magnitude * kTens[decimals];
  if (!(scaled < kFastFixedLimit)) return {};
  // Rounding to the nearest double keeps the product on its side of every
  // whole and half unit, which are doubles here: only a product that lands
  // on a half may have come from either side, and printf's rounding of the
  // exact binary value decides it.
  const auto whole = static_cast<std::uint64_t>(scaled);
  const double fraction = scaled - static_cast<double>(whole);
  if (fraction == 0.5) return {};
  return {whole + (fraction > 0.5 ? 1 : 0), value < 0, true};
}

namespace {

// The fixed form of a known rounding, "," as the decimal mark, written into
// text; returns its length. Below 2^52 units the digits, sign and mark take
// at most 27 characters.
std::size_t writeRounding(const PictureRounding& rounding, std::size_t decimals, char (&text)[kNumberTextCapacity]) {
  assert(rounding.known && rounding.units <= static_cast<std::uint64_t>(kFastFixedLimit));
  const auto unit = static_cast<std::uint64_t>(kTens[decimals]);
  char* at = text;
  if (rounding.negative) *at++ = '-';
  at = std::to_chars(at, text + sizeof text - 1, rounding.units / unit).ptr;
  if (decimals > 0) {
    *at++ = ',';
    std::uint64_t rest = rounding.units % unit;
    for (std::size_t digit = decimals; digit-- > 0;) {
      at[digit] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    at += decimals;
  }
  *at = '\0';
  return static_cast<std::size_t>(at - text);
}

void useCommaMark(char* text) {
  for (; *text; ++text) {
    if (*text == '.') *text = ',';
  }
}

}  // namespace

std::size_t formatRounded(const PictureRounding& rounding, std::string_view picture, char* out, std::size_t capacity) {
  // Cleared, so that a copy of a fixed size below reads no unset byte.
  char text[kNumberTextCapacity] = {};
  const std::size_t shown = writeRounding(rounding, pictureDecimals(picture), text);
  const std::size_t padding = picture.size() > shown ? picture.size() - shown : 0;
  if (padding + shown <= kNarrowFigure && capacity > kNarrowFigure) {
    // A status-line figure: spaces and the text are put together in
    // copies of a fixed size, a few moves instead of library calls. The
    // bytes past the end are within the capacity and cut off below.
    char wide[2 * kNarrowFigure];
    std::memset(wide, ' ', kNarrowFigure);
    std::memcpy(wide + kNarrowFigure, text, kNarrowFigure);
    std::memcpy(out, wide + kNarrowFigure - padding, kNarrowFigure);
    out[padding + shown] = '\0';
    return padding + shown;
  }
  return rightAlign(text, shown, picture.size(), out, capacity);
}

std::size_t formatPicture(double value, std::string_view picture, char* out, std::size_t capacity) {
  const std::size_t decimals = pictureDecimals(picture);
  // The status lines' figures: whole-number arithmetic rounds them as
  // printf does, at a small part of the cost.
  const PictureRounding rounding = roundForPicture(value, decimals);
  if (rounding.known) return formatRounded(rounding, picture, out, capacity);
  char text[kNumberTextCapacity] = {};
  int length;
  if (!std::isfinite(value)) {
    // Same shape as a number: dashes, and the mark where the picture has one.
    length = decimals > 0 ? std::snprintf(text, sizeof text, "--,%.*s", static_cast<int>(decimals), "---------")
                          : std::snprintf(text, sizeof text, "----");
  } else if (std::fabs(value) >= kFixedLimit) {
    length = std::snprintf(text, sizeof text, "%.6g", value);
  } else {
    // On a half unit or too many units for whole-number arithmetic:
    // to_chars rounds the exact binary value as printf does.
    const auto result =
        std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, static_cast<int>(decimals));
    *result.ptr = '\0';
    length = static_cast<int>(result.ptr - text);
  }
  if (length < 0) length = 0;
  useCommaMark(text);
  return rightAlign(text, static_cast<std::size_t>(length), picture.size(), out, capacity);
}

std::size_t formatPlainNumber(double value, char* out, std::size_t capacity) {
  char text[kNumberTextCapacity];
  int length;
  if (!std::isfinite(value)) {
    length = std::snprintf(text, sizeof text, "--");
  } else if (value == std::trunc(value) && std::fabs(value) < kFixedLimit) {
    length = std::snprintf(text, sizeof text, "%.0f", value == 0.0 ? 0.0 : value);
  } else {
    length = std::snprintf(text, sizeof text, "%.10g", value);
  }
  if (length < 0) length = 0;
  useCommaMark(text);
  return copyOut(text, static_cast<std::size_t>(length), out, capacity);
}

std::size_t formatClock(double days, char* out, std::size_t capacity) {
  char text[kNumberTextCapacity];
  int length;
  if (!std::isfinite(days)) {
    length = std::snprintf(text, sizeof text, "--:--:--");
  } else {
    double fraction = days - std::floor(days);
    double seconds = std::floor(fraction * kSecondsPerDay);
    if (seconds < 0) seconds = 0;
    if (seconds > kSecondsPerDay - 1) seconds = kSecondsPerDay - 1;
    int whole = static_cast<int>(seconds);
    length = std::snprintf(text, sizeof text, "%02d:%02d:%02d", whole / 3600, whole / 60 % 60, whole % 60);
  }
  if (length < 0) length = 0;
  return copyOut(text, static_cast<std::size_t>(length), out, capacity);
}

double parseEntryNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // Digits are gathered into an integer mantissa and a power of ten, so no
  // locale can change what an entry means.
  std::uint64_t mantissa = 0;
  int digits = 0;
  long exponent = 0;
  auto isDigit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  auto take = [&](bool fraction) {
    int digit = text[i] - '0';
    if (digits < kEntryMantissaDigits) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(digit);
      if (mantissa != 0) ++digits;
      if (fraction) --exponent;
    } else if (!fraction) {
      ++exponent;
    }
    ++i;
  };
  while (isDigit(i)) take(false);
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    while (isDigit(i)) take(true);
  }
  // "1e999" is a number too large, not 1 followed by letters.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t at = i + 1;
    bool negativePower = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
      negativePower = text[at] == '-';
      ++at;
    }
    if (isDigit(at)) {
      long power = 0;
      for (; isDigit(at); ++at) {
        if (power < kEntryExponentLimit) power = power * 10 + (text[at] - '0');
      }
      exponent += negativePower ? -power : power;
    }
  }
  if (mantissa == 0) return 0;
  // A number past the limit overflows: no entry means it, so it counts as
  // no number at all.
  if (digits + exponent > kEntryNumberDigits) return 0;
  double value = static_cast<double>(mantissa);
  // Powers of ten up to 1e22 are exact, so dividing keeps "75,5" exactly 75.5.
  if (exponent < 0) {
    value /= std::pow(10.0, static_cast<double>(-exponent));
  } else if (exponent > 0) {
    value *= std::pow(10.0, static_cast<double>(exponent));
  }
  if (value > kEntryNumberLimit) return 0;
  return negative ? -value : value;
}

}  // namespace korbalin
