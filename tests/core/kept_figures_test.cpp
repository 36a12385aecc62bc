// Figures kept from pass to pass: the text of a kept figure, and of a status line built again over itself, is at
// every step the text that formatting the same values anew gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "console/text_format.h"
#include "display/display.h"
#include "display/figures.h"
#include "riding/rules.h"

namespace korbalin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// The plain texts: a picture as formatPicture writes it, a whole figure as
// printf writes its value rounded down (no "-0"), or beyond 1e15 as printNumber does.
std::string plainPicture(double value, const char* picture) {
  char text[kNumberTextCapacity];
  const std::size_t length = formatPicture(value, picture, text, sizeof text);
  return {text, length};
}
std::string plainWhole(double value) {
  const double whole = std::floor(value);
  char text[kNumberTextCapacity];
  if (std::fabs(whole) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", whole + 0.0);
  } else {
    formatPlainNumber(whole, text, sizeof text);
  }
  return text;
}

std::string keptPicture(double value, const char* picture, ShownPicture& shown) {
  char text[kNumberTextCapacity];
  LineBuilder line{text, sizeof text};
  line.addPicture(value, picture, shown);
  return {text, line.length};
}
std::string keptWhole(double value, ShownWhole& shown) {
  char text[kNumberTextCapacity];
  LineBuilder line{text, sizeof text};
  line.addWhole(value, shown);
  return {text, line.length};
}

// How many steps of values gave a kept text other than the plain one; the
// first few are reported.
int checkSequence(const std::vector<double>& values, const char* what) {
  ShownPicture speed;
  ShownPicture power;
  ShownWhole whole;
  int wrong = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    const auto compare = [&](const std::string& kept, const std::string& plain, const char* figure) {
      if (kept != plain && ++wrong <= 10) {
        ADD_FAILURE() << what << " step " << i << " " << figure << " of " << std::hexfloat << v << " ("
                      << std::defaultfloat << v << "): kept \"" << kept << "\", plain \"" << plain << "\"";
      }
    };
    compare(keptPicture(v, "###,##", speed), plainPicture(v, "###,##"), "###,##");
    compare(keptPicture(v, "####", power), plainPicture(v, "####"), "####");
    compare(keptWhole(v, whole), plainWhole(v), "whole");
  }
  return wrong;
}

// Both neighbours of each value, in doubles, and the value itself.
std::vector<double> withNeighbours(std::initializer_list<double> values) {
  std::vector<double> out;
  for (double v : values) {
    out.push_back(std::nextafter(v, -kInf));
    out.push_back(v);
    out.push_back(std::nextafter(v, kInf));
    out.push_back(v);
  }
  return out;
}

TEST(KeptFigures, ShowWhatPlainFormattingShowsForEachSequence) {
  const struct {
    const char* what;
    std::vector<double> values;
  } sequences[] = {
      {"back to an earlier value", {5.25, 5.26, 5.25, 5.25, 5.2500001, 5.26, 5.25}},
      {"jumps", {1, 1e6, -3, 0, 1e14, 1e16, 5, -1e16, 42.42, 99999.995, 7}},
      {"hundredths' halves", withNeighbours({0.005, 0.015, 0.025, 1.005, 2.675, 1.125, -0.005, -0.015, -2.675})},
      {"whole halves", withNeighbours({0.5, 1.5, 2.5, -0.5, -1.5, 32766.5, -32767.5})},
      {"whole numbers", withNeighbours({0, 1, 2, 9, 10, 99, 100, -1, -10, 0x1p52, 0x1p53, 1e15 - 1, 1e15, -1e15})},
      {"zeros", {0.0, -0.0, -0.001, 0.001, -0.004, -0.0049, -0.006, 0.0, -0.0, kTiny, -kTiny, -0.0, 0.5}},
      {"not finite", {kNaN, kNaN, 3, kInf, kInf, -kInf, -kInf, 3, kNaN, 3, -kInf, kNaN}},
      {"huge", {4.5e13, 0x1p52 / 100, 0x1p52, 9.99e14, 1e15, 1e300, -1e300, kMax, -kMax, 1e15, 1e15 + 2, 12}},
      {"lengths that change", {9.99, 10.0, 9.994, 9.995, 99.999, 100, -9.99, -10, 999.99, 1000, 999.994, 1e4}},
  };
  for (const auto& s : sequences) EXPECT_EQ(checkSequence(s.values, s.what), 0) << s.what;
}

// Steps as a race takes them, rising and falling slowly, with jumps, returns
// to values shown before, values on and beside the halves of the last shown
// digit, and values that are not finite.
TEST(KeptFigures, ShowWhatPlainFormattingShowsAlongRandomSequences) {
  std::mt19937_64 random(20261223);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> values;
  std::vector<double> history;
  double v = 0;
  for (int i = 0; i < 400000; ++i) {
    const double choice = unit(random);
    if (choice < 0.6) {
      // A small step, of a few thousandths to a few units.
      v += (unit(random) - 0.45) * std::pow(10.0, -3 + 3 * unit(random));
    } else if (choice < 0.7 && !history.empty()) {
      v = history[static_cast<std::size_t>(unit(random) * static_cast<double>(history.size()))];
    } else if (choice < 0.85) {
      // On or beside a half of a hundredth or of a whole number.
      const double scale = unit(random) < 0.5 ? 100 : 1;
      const double half = (std::floor(v * scale) + 0.5) / scale;
      const double side = unit(random);
      v = side < 0.33 ? std::nextafter(half, -kInf) : side < 0.66 ? half : std::nextafter(half, kInf);
    } else if (choice < 0.97) {
      // A jump to any magnitude, of either sign.
      v = (unit(random) < 0.5 ? -1 : 1) * std::pow(10.0, -6 + 22 * unit(random));
    } else {
      const double odd[] = {kNaN, kInf, -kInf, 0.0, -0.0, 1e15, -1e15, kMax};
      v = odd[static_cast<std::size_t>(unit(random) * 8)];
    }
    values.push_back(v);
    if (std::isfinite(v)) history.push_back(v);
    // After a value that is not finite, carry on from a finite one.
    if (!std::isfinite(v)) v = history.empty() ? 0 : history.back();
  }
  EXPECT_EQ(checkSequence(values, "random"), 0);
}

// A rider's figures as one pass leaves them, for the status line.
struct LineValues {
  Rider rider;
  double lastSpeed = 0;  // m/s
};

std::string freshLine(const LineValues& s, std::size_t capacity) {
  char text[kStatusTextCapacity];
  const std::size_t length = statusLineText(s.rider, s.lastSpeed, text, capacity);
  EXPECT_EQ(length, std::string(text).size());
  return {text, length};
}
std::string keptLine(const LineValues& s, KeptStatusLine& kept, std::size_t capacity) {
  char text[kStatusTextCapacity];
  const std::size_t length = statusLineText(s.rider, s.lastSpeed, kept, text, capacity);
  EXPECT_EQ(length, std::string(text).size());
  return {text, length};
}

// A line built over the last one, figures growing and shrinking by a digit,
// some staying, some not finite, cut at various capacities.
TEST(KeptStatusLine, ShowsWhatBuildingItAnewShowsAlongARace) {
  std::mt19937_64 random(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  KeptStatusLine kept;
  LineValues s;
  s.rider.odometer = 0.1;
  const std::size_t capacities[] = {kStatusTextCapacity, kStatusTextCapacity, kStatusTextCapacity, 60, 21, 1};
  int wrong = 0;
  for (int pass = 0; pass < 200000; ++pass) {
    const double choice = unit(random);
    if (choice < 0.9) {
      // A race pass: everything moves a little, the energy always.
      s.lastSpeed = std::fabs(s.lastSpeed + (unit(random) - 0.5) * 0.02);
      s.rider.odometer += s.lastSpeed * 0.01 * 50;
      s.rider.riderTime += 0.01 * 50;
      s.rider.energy += 250 * 0.01 * 50 * unit(random);
      if (unit(random) < 0.1) s.rider.power = static_cast<std::int16_t>(unit(random) * 400);
    } else if (choice < 0.95) {
      // A new race, or a figure far from where it was.
      s = LineValues{};
      s.rider.odometer = unit(random) < 0.5 ? 0.1 : 1e9 * unit(random);
      s.lastSpeed = unit(random) < 0.5 ? 0.1 : -20 * unit(random);
      s.rider.power = static_cast<std::int16_t>(unit(random) < 0.5 ? -32768 : 32767 * unit(random));
    } else {
      const double odd[] = {kNaN, kInf, -kInf, -0.0, 9.995 / 3.6, 0.0049 / 3.6, -1e15, 1e300};
      const double value = odd[static_cast<std::size_t>(unit(random) * 8)];
      const int field = static_cast<int>(unit(random) * 4);
      (field == 0   ? s.lastSpeed
       : field == 1 ? s.rider.odometer
       : field == 2 ? s.rider.riderTime
                    : s.rider.energy) = value;
    }
    const std::size_t capacity = capacities[static_cast<std::size_t>(unit(random) * 6)];
    const std::string got = keptLine(s, kept, capacity);
    const std::string expected = freshLine(s, capacity);
    if (got != expected && ++wrong <= 10) {
      ADD_FAILURE() << "pass " << pass << " capacity " << capacity << ":\n kept  \"" << got << "\"\n fresh \""
                    << expected << "\"";
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The widest figures the status line can show fit its text whole, so that a
// line is never cut at the capacity the race prints from. Widest are: the
// speeds 19 characters ("-900000000000000,00"), the distance and the energy
// 17 ("-1.797693135e+308"), a race time that still gives an average 16
// ("6.470695571e+293"), the power 6 ("-32768"), and the fixed texts 63: 157.
TEST(KeptStatusLine, WidestFiguresFitTheLine) {
  const double speeds[] = {-9e14, -1e300, kNaN, 42};  // km/h
  const double odometers[] = {-kMax, -277777777777777.7, -999999999999999.9, 0.1};
  const double energies[] = {-kMax, -999999999999999.9, 1e6};
  std::size_t widest = 0;
  for (double speed : speeds) {
    for (double odometer : odometers) {
      // The time at which the average is about -9e14 km/h, and others.
      for (double time : {-odometer / 9e14 * kKmhPerMs, 1.0, -kMax, 1e15}) {
        for (double energy : energies) {
          LineValues s;
          s.lastSpeed = speed / kKmhPerMs;
          s.rider.odometer = odometer;
          s.rider.riderTime = time;
          s.rider.energy = energy;
          s.rider.power = -32768;
          widest = std::max(widest, freshLine(s, kStatusTextCapacity).size());
        }
      }
    }
  }
  EXPECT_EQ(widest, 157u);
  EXPECT_LT(widest, kStatusTextCapacity - 1);
}

}  // namespace
}  // namespace korbalin
