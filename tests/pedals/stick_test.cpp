#include "pedals/stick.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "pedals/pedals.h"

namespace korbalin {
namespace {

// One stick's history of plain readings: the half carries from step to step
// in the counted reading, which holds the plain one in its half.
TEST(StickHalves, EnterPastHalfWayAndLeaveBelowAQuarter) {
  struct Step {
    std::uint16_t reading;
    std::uint16_t counted;
  };
  const Step steps[] = {
      {kStickResting, 32767},  // at rest: the left half
      {33267, 32767},          // a little right of the middle is still the left half
      {32267, 32267},
      {49151, 32767},  // half way is not past it
      {49152, 49152},  // just past half way: the right half
      {41767, 41767},  // back between a quarter and half way: still right
      {40959, 40959},  // a quarter of the way is not below it
      {40958, 32767},  // just below: the left half again
      {44767, 32767},  // between a quarter and half way from the left: still left
      {65534, 65534},  // the stick full right
      {0, 0},
      {65535, 65535},  // the D-pad's right
      {41767, 41767},
      {kStickResting, 32767},
  };
  std::int16_t previous = 0;
  for (const Step& step : steps) {
    const std::int16_t counted = countedStickReading(step.reading, previous);
    EXPECT_EQ(static_cast<std::uint16_t>(counted), step.counted) << "after " << previous << ": " << step.reading;
    previous = counted;
  }
}

// Before the first reading the stick counts as in its right half, so the
// first stroke needs a reading in the left half first.
TEST(StickHalves, TheFirstReadingLeavesTheRightHalfOnlyBelowAQuarter) {
  EXPECT_LT(countedStickReading(44767, kFirstReading), 0);
  EXPECT_LT(countedStickReading(65535, kFirstReading), 0);
  EXPECT_EQ(countedStickReading(40958, kFirstReading), 32767);
  EXPECT_EQ(countedStickReading(kStickResting, kFirstReading), 32767);
  EXPECT_EQ(countedStickReading(0, kFirstReading), 0);
}

}  // namespace
}  // namespace korbalin
