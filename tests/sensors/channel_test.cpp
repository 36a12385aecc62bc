#include "sensors/channel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/case_name.h"

namespace korbalin {
namespace {

using test::CaseName;

struct RequestCase {
  const char* name;
  const char* text;
  bool valid;
  int rider;
  const char* address;  // normalised, when valid
};

void PrintTo(const RequestCase& c, std::ostream* out) {
  *out << c.name;
}

class SensorOption : public ::testing::TestWithParam<RequestCase> {};

TEST_P(SensorOption, IsCheckedAndNormalised) {
  const RequestCase& c = GetParam();
  SensorRequest request;
  std::string why;
  EXPECT_EQ(parseSensorRequest(c.text, request, why), c.valid) << why;
  if (c.valid) {
    EXPECT_EQ(request.rider, c.rider);
    EXPECT_EQ(request.address, c.address);
  } else {
    EXPECT_FALSE(why.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, SensorOption,
                         ::testing::Values(RequestCase{"Rider1", "1=AA:BB:CC:DD:EE:FF", true, 1, "AA:BB:CC:DD:EE:FF"},
                                           RequestCase{"LowerCase", "3=c8:3a:35:0f:9e:01", true, 3,
                                                       "C8:3A:35:0F:9E:01"},
                                           RequestCase{"RiderZero", "0=AA:BB:CC:DD:EE:FF", false, 0, ""},
                                           RequestCase{"RiderFour", "4=AA:BB:CC:DD:EE:FF", false, 0, ""},
                                           RequestCase{"RiderTwelve", "12=AA:BB:CC:DD:EE:FF", false, 0, ""},
                                           RequestCase{"NoRider", "=AA:BB:CC:DD:EE:FF", false, 0, ""},
                                           RequestCase{"NoEquals", "1AA:BB:CC:DD:EE:FF", false, 0, ""},
                                           RequestCase{"AddressOnly", "AA:BB:CC:DD:EE:FF", false, 0, ""},
                                           RequestCase{"FivePairs", "1=AA:BB:CC:DD:EE", false, 0, ""},
                                           RequestCase{"SevenPairs", "1=AA:BB:CC:DD:EE:FF:00", false, 0, ""},
                                           RequestCase{"Dashes", "1=AA-BB-CC-DD-EE-FF", false, 0, ""},
                                           RequestCase{"NotHex", "1=GG:BB:CC:DD:EE:FF", false, 0, ""},
                                           RequestCase{"Empty", "", false, 0, ""},
                                           RequestCase{"SpaceInside", "1=AA:BB:CC:DD:EE: F", false, 0, ""}),
                         CaseName());

TEST(SegmentGrade, FromTheDirection) {
  EXPECT_NEAR(segmentGradePercent(0.05 / std::sqrt(1.0025), 1 / std::sqrt(1.0025)), 5, 1e-12);
  EXPECT_NEAR(segmentGradePercent(-0.1 / std::sqrt(1.01), 1 / std::sqrt(1.01)), -10, 1e-12);
  EXPECT_EQ(segmentGradePercent(0, 1), 0);
  EXPECT_TRUE(std::isinf(segmentGradePercent(1, 0)));
}

}  // namespace
}  // namespace korbalin
