#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/command_line.h"
#include "tests/case_name.h"
#include "tests/command_line_run.h"

namespace korbalin {
namespace {

using test::CaseName;

struct OptionCase {
  const char* name;
  std::vector<const char*> args;  // after the program name
  int status;                     // kCommandLineGoOn or an exit status
  const char* error;              // the start of the one-line error, with kExitUsage
  std::vector<SensorRequest> sensors;
  bool scan;
  std::vector<SensorRequest> straps = {};  // --hr, each with heartRate set
};

void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << c.name;
}

class SensorOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(SensorOptions, AreCheckedBeforeAnyWindow) {
  const OptionCase& c = GetParam();
  const test::ParsedCommandLine parsed = test::parseArguments(c.args);
  const CommandLine& options = parsed.options;
  EXPECT_EQ(parsed.status, c.status);
  if (c.status == kExitUsage) {
    const std::string text = parsed.err;
    EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
    EXPECT_NE(text.find("Usage:"), std::string::npos) << "no usage after the error";
    EXPECT_EQ(std::count(text.begin(), text.begin() + static_cast<long>(text.find('\n')), '\n'), 0);
    return;
  }
  EXPECT_EQ(options.scan, c.scan);
  ASSERT_EQ(options.sensors.size(), c.sensors.size());
  for (std::size_t i = 0; i < c.sensors.size(); ++i) {
    EXPECT_EQ(options.sensors[i].rider, c.sensors[i].rider);
    EXPECT_EQ(options.sensors[i].address, c.sensors[i].address);
    EXPECT_FALSE(options.sensors[i].heartRate);
  }
  ASSERT_EQ(options.straps.size(), c.straps.size());
  for (std::size_t i = 0; i < c.straps.size(); ++i) {
    EXPECT_EQ(options.straps[i].rider, c.straps[i].rider);
    EXPECT_EQ(options.straps[i].address, c.straps[i].address);
    EXPECT_TRUE(options.straps[i].heartRate);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, SensorOptions,
    ::testing::Values(
        OptionCase{"Bare", {}, kCommandLineGoOn, "", {}, false},
        OptionCase{"Scan", {"--scan"}, kCommandLineGoOn, "", {}, true},
        OptionCase{
            "OneSensor", {"--sensor", "1=AA:BB:CC:DD:EE:FF"}, kCommandLineGoOn, "", {{1, "AA:BB:CC:DD:EE:FF"}}, false},
        OptionCase{"TwoSensorsAndPace",
                   {"--pace", "1", "--sensor", "1=AA:BB:CC:DD:EE:FF", "--sensor=2=11:22:33:44:55:66"},
                   kCommandLineGoOn,
                   "",
                   {{1, "AA:BB:CC:DD:EE:FF"}, {2, "11:22:33:44:55:66"}},
                   false},
        OptionCase{"LowerCaseAddress",
                   {"--sensor", "3=c8:3a:35:0f:9e:01"},
                   kCommandLineGoOn,
                   "",
                   {{3, "C8:3A:35:0F:9E:01"}},
                   false},
        OptionCase{"RiderFour",
                   {"--sensor", "4=AA:BB:CC:DD:EE:FF"},
                   kExitUsage,
                   "korbalin: --sensor: expected R=ADDRESS",
                   {},
                   false},
        OptionCase{"NoRider",
                   {"--sensor", "AA:BB:CC:DD:EE:FF"},
                   kExitUsage,
                   "korbalin: --sensor: expected R=ADDRESS",
                   {},
                   false},
        OptionCase{"ShortAddress",
                   {"--sensor", "1=AA:BB:CC:DD:EE"},
                   kExitUsage,
                   "korbalin: --sensor: \"AA:BB:CC:DD:EE\"",
                   {},
                   false},
        OptionCase{"NoValue", {"--sensor"}, kExitUsage, "korbalin: ", {}, false},
        OptionCase{"RiderTwice",
                   {"--sensor", "1=AA:BB:CC:DD:EE:FF", "--sensor", "1=AA:BB:CC:DD:EE:00"},
                   kExitUsage,
                   "korbalin: --sensor: rider 1 has two devices",
                   {},
                   false},
        OptionCase{"DeviceTwice",
                   {"--sensor", "1=AA:BB:CC:DD:EE:FF", "--sensor", "2=aa:bb:cc:dd:ee:ff"},
                   kExitUsage,
                   "korbalin: --sensor: AA:BB:CC:DD:EE:FF is given for riders 1 and 2",
                   {},
                   false},
        OptionCase{"ScanWithSensor",
                   {"--scan", "--sensor", "1=AA:BB:CC:DD:EE:FF"},
                   kExitUsage,
                   "korbalin: --scan: ",
                   {},
                   false},
        // A strap rides beside a rider's power device, or alone beside a stick.
        OptionCase{"StrapBesideDevice",
                   {"--sensor", "1=AA:BB:CC:DD:EE:FF", "--hr", "1=aa:bb:cc:dd:ee:01", "--hr=3=11:22:33:44:55:66"},
                   kCommandLineGoOn,
                   "",
                   {{1, "AA:BB:CC:DD:EE:FF"}},
                   false,
                   {{1, "AA:BB:CC:DD:EE:01"}, {3, "11:22:33:44:55:66"}}},
        OptionCase{"StrapRiderZero",
                   {"--hr", "0=AA:BB:CC:DD:EE:FF"},
                   kExitUsage,
                   "korbalin: --hr: expected R=ADDRESS",
                   {},
                   false},
        OptionCase{"StrapBadAddress",
                   {"--hr", "2=AA:BB:CC:DD:EE:GG"},
                   kExitUsage,
                   "korbalin: --hr: \"AA:BB:CC:DD:EE:GG\"",
                   {},
                   false},
        OptionCase{"StrapRiderTwice",
                   {"--hr", "2=AA:BB:CC:DD:EE:FF", "--hr", "2=AA:BB:CC:DD:EE:00"},
                   kExitUsage,
                   "korbalin: --hr: rider 2 has two heart-rate straps",
                   {},
                   false},
        OptionCase{"StrapTwice",
                   {"--hr", "1=AA:BB:CC:DD:EE:FF", "--hr", "3=AA:BB:CC:DD:EE:FF"},
                   kExitUsage,
                   "korbalin: --hr: AA:BB:CC:DD:EE:FF is given for riders 1 and 3",
                   {},
                   false},
        OptionCase{"StrapIsThePowerDevice",
                   {"--hr", "2=aa:bb:cc:dd:ee:ff", "--sensor", "1=AA:BB:CC:DD:EE:FF"},
                   kExitUsage,
                   "korbalin: --hr: AA:BB:CC:DD:EE:FF is given for both --sensor and --hr",
                   {},
                   false},
        OptionCase{
            "ScanWithStrap", {"--hr", "1=AA:BB:CC:DD:EE:FF", "--scan"}, kExitUsage, "korbalin: --scan: ", {}, false}),
    CaseName());

}  // namespace
}  // namespace korbalin
