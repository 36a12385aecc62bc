// Test helpers: a chart's ticks found from its printed axis labels, and the pixel of a value between them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "chart/chart.h"
#include "console/memory_console.h"
#include "display/display.h"

namespace korbalin::test {

// A labelled tick: its value in the axis's unit and the pixel it stands at.
struct Tick {
  double value;
  double at;  // pixels, a column for distances, a row for values
};

// The label's text as a number with a decimal comma, or nothing.
inline std::optional<double> labelValue(const std::string& text) {
  std::string dotted = text;
  for (char& c : dotted) {
    if (c == ',') c = '.';
  }
  char* end = nullptr;
  const double value = std::strtod(dotted.c_str(), &end);
  if (dotted.empty() || end != dotted.c_str() + dotted.size()) return std::nullopt;
  return value;
}

// The value labels left of a box: each is printed on a text line whose
// middle row is its tick's.
inline std::vector<Tick> valueTicks(const MemoryConsole& console, const ChartBox& box) {
  std::vector<Tick> ticks;
  for (const PrintRecord& print : console.prints()) {
    const double middle = print.y + kTextLineHeight / 2;
    if (print.x >= box.left || middle < box.top - 1 || middle > box.bottom + 1) continue;
    if (const std::optional<double> value = labelValue(print.text)) ticks.push_back({*value, middle});
  }
  return ticks;
}

// The distance labels (km) under a box, each centred on its tick's column.
inline std::vector<Tick> distanceTicks(const MemoryConsole& console, const ChartBox& box) {
  std::vector<Tick> ticks;
  for (const PrintRecord& print : console.prints()) {
    if (print.y < box.bottom || print.y > box.bottom + kTextLineHeight) continue;
    if (const std::optional<double> value = labelValue(print.text)) {
      ticks.push_back({*value, print.x + static_cast<double>(print.text.size()) * kTextCellWidth / 2});
    }
  }
  return ticks;
}

// The pixel of a value on the straight line through the first and the last
// tick; NaN (and a failure) without two ticks of different values.
inline double pixelOf(const std::vector<Tick>& ticks, double value) {
  if (ticks.size() < 2 || ticks.front().value == ticks.back().value) {
    ADD_FAILURE() << "fewer than two labelled ticks";
    return std::nan("");
  }
  const Tick& a = ticks.front();
  const Tick& b = ticks.back();
  return a.at + (value - a.value) * (b.at - a.at) / (b.value - a.value);
}

}  // namespace korbalin::test
