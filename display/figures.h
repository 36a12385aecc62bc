// Figures as the display writes them: text lines built in fixed buffers.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "console/text_format.h"
#include "riding/riding.h"

namespace korbalin {

// A figure's text as last formatted, with what decided it: a figure whose
// value decides the same text again keeps it instead of formatting anew. A
// ShownPicture serves one picture.
struct ShownPicture {
  double value = std::numeric_limits<double>::quiet_NaN();  // as last given; NaN matches no value
  PictureRounding rounding;                                 // unknown: formatted anew whatever the value
  std::uint8_t length = 0;
  std::array<char, kNumberTextCapacity> text{};
};
struct ShownWhole {
  double whole = std::numeric_limits<double>::quiet_NaN();  // the value rounded down; NaN matches no value
  std::uint8_t length = 0;
  std::array<char, kNumberTextCapacity> text{};
};

// A whole number's text, as addWhole writes it; returns its length.
inline std::size_t wholeText(double whole, std::array<char, kNumberTextCapacity>& text) {
  if (std::fabs(whole) < 1e15) {
    const auto result = std::to_chars(text.data(), text.data() + text.size(), static_cast<long long>(whole));
    return static_cast<std::size_t>(result.ptr - text.data());
  }
  return formatPlainNumber(whole, text.data(), text.size());
}

// Brings shown to the text of value under picture, formatting it only when
// it shows differently; returns whether it was formatted.
inline bool showPicture(ShownPicture& shown, double value, std::string_view picture) {
  // Equal values, 0 and -0 among them, show the same.
  if (value == shown.value) return false;
  shown.value = value;
  const PictureRounding rounding = roundForPicture(value, pictureDecimals(picture));
  if (rounding.known && rounding == shown.rounding) return false;
  shown.length =
      static_cast<std::uint8_t>(rounding.known ? formatRounded(rounding, picture, shown.text.data(), shown.text.size())
                                               : formatPicture(value, picture, shown.text.data(), shown.text.size()));
  shown.rounding = rounding;
  return true;
}

// The same for a figure rounded down to a whole number.
inline bool showWhole(ShownWhole& shown, double value) {
  // The text holds for any value from its whole number to the next (none
  // for a whole number too large to have a next).
  if (value >= shown.whole && value < shown.whole + 1) return false;
  shown.whole = std::floor(value);
  shown.length = static_cast<std::uint8_t>(wholeText(shown.whole, shown.text));
  return true;
}

// Appends text to a fixed buffer, cutting it at the capacity.
struct LineBuilder {
  char* out;
  std::size_t capacity;
  std::size_t length = 0;
  // Set while out, from length on, holds what the same pieces wrote at the
  // last build, at the same places: a piece that comes out as long as it
  // did is then passed over, or copied only if its text changed, until one
  // comes out longer or shorter.
  bool overLast = false;

  void add(std::string_view text) {
    const std::size_t room = capacity - 1 - length;
    if (overLast && text.size() <= room) {
      length += text.size();
      return;
    }
    overLast = false;
    if (text.size() <= room) {
      // The usual case, apart so that a literal's copy, its size known
      // where this is inlined, is a move or two rather than a call.
      std::memcpy(out + length, text.data(), text.size());
      length += text.size();
    } else {
      std::memcpy(out + length, text.data(), room);
      length += room;
    }
    out[length] = '\0';
  }
  void addPicture(double value, std::string_view picture) {
    ShownPicture fresh;
    addPicture(value, picture, fresh);
  }
  // A figure rounded down to a whole number.
  void addWhole(double value) {
    ShownWhole fresh;
    addWhole(value, fresh);
  }
  // The same figures, formatted only when they show differently from what
  // shown keeps, which then keeps them.
  void addPicture(double value, std::string_view picture, ShownPicture& shown) {
    const std::size_t lastLength = shown.length;
    const bool changed = showPicture(shown, value, picture);
    addShown(shown.text, shown.length, changed, lastLength);
  }
  void addWhole(double value, ShownWhole& shown) {
    const std::size_t lastLength = shown.length;
    const bool changed = showWhole(shown, value);
    addShown(shown.text, shown.length, changed, lastLength);
  }
  // A kept figure's text, which never fills it; changed says whether it
  // differs from the text, lastLength long, that it had at the last build.
  void addShown(const std::array<char, kNumberTextCapacity>& text, std::size_t shown, bool changed,
                std::size_t lastLength) {
    if (overLast && shown == lastLength && shown <= capacity - 1 - length) {
      if (changed) std::memcpy(out + length, text.data(), shown);
      length += shown;
      return;
    }
    overLast = false;
    if (shown <= kNarrowFigure && capacity - length > kNarrowFigure) {
      // The bytes copied past the figure are within the buffer and
      // overwritten or cut off after it.
      std::memcpy(out + length, text.data(), kNarrowFigure);
      length += shown;
      out[length] = '\0';
    } else {
      add(std::string_view(text.data(), shown < kNumberTextCapacity ? shown : kNumberTextCapacity - 1));
    }
  }
  // The race time and the average speed, as the status line shows them.
  void addRaceTime(double seconds) {
    ShownWhole fresh;
    addRaceTime(seconds, fresh);
  }
  void addRaceTime(double seconds, ShownWhole& shown) {
    add("T: ");
    addWhole(seconds, shown);
    add(" s");
  }
  void addAverageSpeed(double kmh) {
    ShownPicture fresh;
    addAverageSpeed(kmh, fresh);
  }
  void addAverageSpeed(double kmh, ShownPicture& shown) {
    add("Vs: ");
    addPicture(kmh, "###,##", shown);
    add(" km/h");
  }
  // Spaces up to the given length.
  void padTo(std::size_t column) {
    while (length < column && length + 1 < capacity) add(" ");
  }
};

}  // namespace korbalin
