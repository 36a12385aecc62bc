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
  std::vector<SensorRequest> straps = {};  // --hr, each of kind HeartRate
  std::vector<SensorRequest> cranks = {};  // --cadence, each of kind Cadence
};

void expectRequests(const std::vector<SensorRequest>& got, const std::vector<SensorRequest>& expected,
                    SensorKind kind) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].rider, expected[i].rider);
    EXPECT_EQ(got[i].address, expected[i].address);
    EXPECT_EQ(got[i].kind, kind);
  }
}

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
  expectRequests(options.sensors, c.sensors, SensorKind::Power);
  expectRequests(options.straps, c.straps, SensorKind::HeartRate);
  expectRequests(options.cadenceSensors, c.cranks, SensorKind::Cadence);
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
            "ScanWithStrap", {"--hr", "1=AA:BB:CC:DD:EE:FF", "--scan"}, kExitUsage, "korbalin: --scan: ", {}, false},
        // A crank sensor beside a trainer, a strap, or alone beside a stick.
        OptionCase{"CrankBesideDeviceAndStrap",
                   {"--sensor", "1=AA:BB:CC:DD:EE:FF", "--hr", "1=AA:BB:CC:DD:EE:01", "--cadence",
                    "1=aa:bb:cc:dd:ee:02", "--cadence=2=11:22:33:44:55:66"},
                   kCommandLineGoOn,
                   "",
                   {{1, "AA:BB:CC:DD:EE:FF"}},
                   false,
                   {{1, "AA:BB:CC:DD:EE:01"}},
                   {{1, "AA:BB:CC:DD:EE:02"}, {2, "11:22:33:44:55:66"}}},
        OptionCase{"CrankRiderFour",
                   {"--cadence", "4=AA:BB:CC:DD:EE:FF"},
                   kExitUsage,
                   "korbalin: --cadence: expected R=ADDRESS",
                   {},
                   false},
        OptionCase{"CrankRiderTwice",
                   {"--cadence", "3=AA:BB:CC:DD:EE:FF", "--cadence", "3=AA:BB:CC:DD:EE:00"},
                   kExitUsage,
                   "korbalin: --cadence: rider 3 has two crank sensors",
                   {},
                   false},
        OptionCase{"CrankIsTheStrap",
                   {"--hr", "2=AA:BB:CC:DD:EE:FF", "--cadence", "2=aa:bb:cc:dd:ee:ff"},
                   kExitUsage,
                   "korbalin: --cadence: AA:BB:CC:DD:EE:FF is given for both --hr and --cadence",
                   {},
                   false},
        OptionCase{"CrankIsThePowerDevice",
                   {"--cadence", "1=AA:BB:CC:DD:EE:FF", "--sensor", "1=AA:BB:CC:DD:EE:FF"},
                   kExitUsage,
                   "korbalin: --cadence: AA:BB:CC:DD:EE:FF is given for both --sensor and --cadence",
                   {},
                   false},
        OptionCase{"ScanWithCrank",
                   {"--cadence", "1=AA:BB:CC:DD:EE:FF", "--scan"},
                   kExitUsage,
                   "korbalin: --scan: ",
                   {},
                   false}),
    CaseName());

}  // namespace
}  // namespace korbalin
