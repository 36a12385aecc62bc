// Text forms of numbers and times shared by every console: pictures, plain numbers, clock text and number entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korbalin {

// Longest text any of these functions writes, including the NUL.
inline constexpr std::size_t kNumberTextCapacity = 48;

// A number under a picture: "#" is a digit and "," the decimal mark, so
// "###,##" is width 6 with two decimals ("  5,25") and "####" a whole number
// of width 4, both right-aligned. A wider number is written whole; a value
// that is not finite gives a short placeholder. Returns the length written.
std::size_t formatPicture(double value, std::string_view picture, char* out, std::size_t capacity);

// Decimals of a picture: the "#" after its ",", at most 9. Pictures are a
// few characters: a plain loop beats a call to the library's search.
constexpr std::size_t pictureDecimals(std::string_view picture) {
  for (std::size_t i = 0; i < picture.size(); ++i) {
    if (picture[i] == ',') return picture.size() - i - 1 < 9 ? picture.size() - i - 1 : 9;
  }
  return 0;
}

// What decides a number's text under a picture, where whole-number arithmetic
// tells it: the number in units of its last shown digit, rounded, and its
// sign. Unknown for a number that only the full formatting places (not
// finite, too large, or exactly on a half unit).
struct PictureRounding {
  std::uint64_t units = 0;
  bool negative = false;
  bool known = false;
  bool operator==(const PictureRounding&) const = default;
};

// Two known roundings that are equal give the same text under the same
// picture, so a figure may keep its text while its rounding stays.
PictureRounding roundForPicture(double value, std::size_t decimals);

// A known rounding's text under picture, as formatPicture writes it.
std::size_t formatRounded(const PictureRounding& rounding, std::string_view picture, char* out, std::size_t capacity);

// A padded figure this long or shorter is put together in fixed-size copies.
inline constexpr std::size_t kNarrowFigure = 16;

// A number as printNumber shows it: whole numbers without decimals, others
// with up to ten significant digits and "," as the decimal mark.
std::size_t formatPlainNumber(double value, char* out, std::size_t capacity);

// "HH:MM:SS" of the time of day in days (a value past one day wraps).
std::size_t formatClock(double days, char* out, std::size_t capacity);

// The leading decimal number of an entry, "." or "," as the decimal mark,
// an optional power of ten ("2e3"), spaces before it skipped. No number, and
// a number beyond 1e15 in size (it overflows), give 0. Never infinite or NaN.
double parseEntryNumber(std::string_view text);

}  // namespace korbalin
