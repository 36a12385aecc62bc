#include "text/decimal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace korbalin {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DecimalCase {
  double value;
  DecimalForm form;
  const char* text;
};

// What the game, the chart and the tools write: printf's texts with the comma, edge cases included.
const DecimalCase kCases[] = {
    // The status line's speeds and the results tool: six places, two decimals.
    {5.25, fixedDecimals(2, 6), "  5,25"},
    {-12.5, fixedDecimals(2, 6), "-12,50"},
    {1234.567, fixedDecimals(2, 6), "1234,57"},
    {0.0, fixedDecimals(2, 6), "  0,00"},
    // A small negative keeps printf's sign: a caller that wants no "-0" rounds first (the chart's ticks do).
    {-0.001, fixedDecimals(2), "-0,00"},
    {-0.0, fixedDecimals(1), "-0,0"},
    // Halves: printf rounds the exact binary value, to even on a true half.
    {0.125, fixedDecimals(2), "0,12"},
    {0.375, fixedDecimals(2), "0,38"},
    {0.15, fixedDecimals(1), "0,1"},
    {2.5, fixedDecimals(0), "2"},
    {3.5, fixedDecimals(0), "4"},
    {-2.5, fixedDecimals(0), "-2"},
    // No decimals: no mark at all.
    {1500.0, fixedDecimals(0), "1500"},
    {-7.0, fixedDecimals(0, 4), "  -7"},
    // Large values are written whole.
    {1e20, fixedDecimals(1), "100000000000000000000,0"},
    {-123456789012.345, fixedDecimals(2), "-123456789012,35"},
    // The general form: a race's time step and pace, the pace note below a hundredth.
    {0.01, generalDigits(6), "0,01"},
    {0.0316227766, generalDigits(6), "0,0316228"},
    {2.0, generalDigits(6), "2"},
    {1234567.0, generalDigits(6), "1,23457e+06"},
    {0.004, generalDigits(1), "0,004"},
    {0.0096, generalDigits(1), "0,01"},
    {0.00001, generalDigits(1), "1e-05"},
    // Not finite: printf's words, right-aligned like a number.
    {kNaN, fixedDecimals(2, 6), "   nan"},
    {kInfinity, fixedDecimals(2), "inf"},
    {-kInfinity, generalDigits(6, 6), "  -inf"},
};

TEST(DecimalTest, WritesPrintfFormsWithTheDecimalComma) {
  for (const DecimalCase& c : kCases) {
    SCOPED_TRACE(c.text);
    char text[64];
    std::memset(text, 'x', sizeof text);
    const std::size_t length = writeDecimal(c.value, c.form, text, sizeof text);
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(length, std::strlen(c.text));
    EXPECT_EQ(decimalText(c.value, c.form), c.text);
  }
}

TEST(DecimalTest, CutsAtTheCapacityAndReturnsWhatWasWritten) {
  struct Cut {
    std::size_t capacity;
    const char* text;
  };
  for (const Cut& cut : {Cut{1, ""}, Cut{4, "123"}, Cut{5, "123,"}, Cut{7, "123,45"}, Cut{8, "123,45"}}) {
    SCOPED_TRACE(cut.capacity);
    char text[16];
    std::memset(text, 'x', sizeof text);
    const std::size_t length = writeDecimal(123.45, fixedDecimals(2), text, cut.capacity);
    EXPECT_EQ(std::string(text), cut.text);
    EXPECT_EQ(length, std::strlen(cut.text));
  }
}

// Past 1e308 the fixed form is 309 digits long: the string form holds it whole.
TEST(DecimalTest, StringFormHoldsTheLongestFixedText) {
  const std::string text = decimalText(-std::numeric_limits<double>::max(), fixedDecimals(2));
  EXPECT_EQ(text.size(), 1 + 309 + 1 + 2);
  EXPECT_EQ(text.substr(text.size() - 3), ",00");
}

}  // namespace
}  // namespace korbalin
