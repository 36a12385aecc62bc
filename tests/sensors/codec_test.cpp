#include "sensors/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "case_name.h"

namespace korbalin {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct PowerCase {
  const char* name;
  Bytes bytes;
  PowerStatus status;
  int watts;  // W, with PowerStatus::Power
};

void PrintTo(const PowerCase& c, std::ostream* out) {
  *out << c.name;
}

void expectReading(const PowerReading& reading, const PowerCase& c) {
  EXPECT_EQ(static_cast<int>(reading.status), static_cast<int>(c.status));
  if (c.status == PowerStatus::Power) {
    EXPECT_EQ(reading.watts, c.watts);
  }
}

// Cycling Power Measurement: flags, power, then the optional fields in order.
class CyclingPower : public ::testing::TestWithParam<PowerCase> {};

TEST_P(CyclingPower, Decodes) {
  const PowerCase& c = GetParam();
  expectReading(decodeCyclingPower(c.bytes.data(), c.bytes.size()), c);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CyclingPower,
    ::testing::Values(
        PowerCase{"PowerOnly", {0x00, 0x00, 0xFA, 0x00}, PowerStatus::Power, 250},
        PowerCase{"Negative", {0x00, 0x00, 0xFB, 0xFF}, PowerStatus::Power, -5},
        PowerCase{"Highest", {0x00, 0x00, 0xFF, 0x7F}, PowerStatus::Power, 32767},
        PowerCase{"Lowest", {0x00, 0x00, 0x00, 0x80}, PowerStatus::Power, -32768},
        PowerCase{"PedalBalance", {0x01, 0x00, 0x2C, 0x01, 0x64}, PowerStatus::Power, 300},
        PowerCase{"PedalBalanceMissing", {0x01, 0x00, 0x2C, 0x01}, PowerStatus::TooShort, 0},
        // Bits 1, 3 and 12 describe fields; they add none.
        PowerCase{"ReferenceSourceAndOffsetBits", {0x0A, 0x10, 0x2C, 0x01}, PowerStatus::Power, 300},
        PowerCase{"AccumulatedTorque", {0x04, 0x00, 0x64, 0x00, 0x20, 0x03}, PowerStatus::Power, 100},
        PowerCase{"AccumulatedTorqueCut", {0x04, 0x00, 0x64, 0x00, 0x20}, PowerStatus::TooShort, 0},
        PowerCase{"WheelRevolutions",
                  {0x10, 0x00, 0x64, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
                  PowerStatus::Power,
                  100},
        PowerCase{"WheelRevolutionsCut", {0x10, 0x00, 0x64, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}, PowerStatus::TooShort,
                  0},
        PowerCase{"CrankRevolutions", {0x20, 0x00, 0xC8, 0x00, 0x0A, 0x00, 0x00, 0x04}, PowerStatus::Power, 200},
        PowerCase{"CrankRevolutionsCut", {0x20, 0x00, 0xC8, 0x00, 0x0A, 0x00, 0x00}, PowerStatus::TooShort, 0},
        PowerCase{"ExtremeForces", {0x40, 0x00, 0xC8, 0x00, 1, 2, 3, 4}, PowerStatus::Power, 200},
        PowerCase{"ExtremeTorques", {0x80, 0x00, 0xC8, 0x00, 1, 2, 3, 4}, PowerStatus::Power, 200},
        PowerCase{"ExtremeTorquesCut", {0x80, 0x00, 0xC8, 0x00, 1, 2, 3}, PowerStatus::TooShort, 0},
        PowerCase{"ExtremeAngles", {0x00, 0x01, 0xC8, 0x00, 0xBC, 0x3A, 0x12}, PowerStatus::Power, 200},
        PowerCase{"ExtremeAnglesCut", {0x00, 0x01, 0xC8, 0x00, 0xBC, 0x3A}, PowerStatus::TooShort, 0},
        PowerCase{"DeadSpotAngles", {0x00, 0x06, 0xC8, 0x00, 1, 2, 3, 4}, PowerStatus::Power, 200},
        PowerCase{"DeadSpotAnglesCut", {0x00, 0x06, 0xC8, 0x00, 1, 2, 3}, PowerStatus::TooShort, 0},
        PowerCase{"AccumulatedEnergy", {0x00, 0x08, 0xC8, 0x00, 0x10, 0x00}, PowerStatus::Power, 200},
        // Every field: 2 + 2 + 1 + 2 + 6 + 4 + 4 + 4 + 3 + 2 + 2 + 2 = 34 bytes.
        PowerCase{"EveryField", [] {
                    Bytes b{0xFF, 0x1F, 0x9A, 0x01};
                    b.resize(34, 0x11);
                    return b;
                  }(),
                  PowerStatus::Power, 410},
        PowerCase{"EveryFieldOneShort", [] {
                    Bytes b{0xFF, 0x1F, 0x9A, 0x01};
                    b.resize(33, 0x11);
                    return b;
                  }(),
                  PowerStatus::TooShort, 0},
        // Fields of later versions of the layout follow the known ones.
        PowerCase{"ExtraBytes", {0x00, 0x00, 0x64, 0x00, 0xFF, 0xFF}, PowerStatus::Power, 100},
        PowerCase{"ReservedFlags", {0x00, 0xE0, 0x64, 0x00}, PowerStatus::Power, 100},
        PowerCase{"Empty", {}, PowerStatus::TooShort, 0},
        PowerCase{"FlagsOnly", {0x00, 0x00}, PowerStatus::TooShort, 0},
        PowerCase{"HalfAPower", {0x00, 0x00, 0x64}, PowerStatus::TooShort, 0}),
    CaseName());

// Indoor Bike Data: the power's place depends on the fields before it; bit 0
// set ("more data") means the speed is absent.
class IndoorBike : public ::testing::TestWithParam<PowerCase> {};

TEST_P(IndoorBike, Decodes) {
  const PowerCase& c = GetParam();
  expectReading(decodeIndoorBikeData(c.bytes.data(), c.bytes.size()), c);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, IndoorBike,
    ::testing::Values(
        PowerCase{"SpeedCadencePower", {0x44, 0x00, 0xC4, 0x09, 0xB4, 0x00, 0xFA, 0x00}, PowerStatus::Power, 250},
        PowerCase{"MoreDataLeavesOutTheSpeed", {0x45, 0x00, 0xB4, 0x00, 0xFA, 0x00}, PowerStatus::Power, 250},
        // The same bytes read with the speed present lack two.
        PowerCase{"SpeedAnnouncedButMissing", {0x44, 0x00, 0xB4, 0x00, 0xFA, 0x00}, PowerStatus::TooShort, 0},
        PowerCase{"SpeedOnly", {0x00, 0x00, 0xC4, 0x09}, PowerStatus::NoPower, 0},
        PowerCase{"MoreDataAlone", {0x01, 0x00}, PowerStatus::NoPower, 0},
        PowerCase{"SpeedCadenceNoPower", {0x04, 0x00, 0xC4, 0x09, 0xB4, 0x00}, PowerStatus::NoPower, 0},
        PowerCase{"NegativePower", {0x41, 0x00, 0xEC, 0xFF}, PowerStatus::Power, -20},
        PowerCase{"LowestPower", {0x41, 0x00, 0x00, 0x80}, PowerStatus::Power, -32768},
        PowerCase{"HighestPower", {0x41, 0x00, 0xFF, 0x7F}, PowerStatus::Power, 32767},
        // Average speed, cadence, average cadence, distance (3 bytes) and
        // resistance before the power: 2 + 2 + 2 + 3 + 2 bytes.
        PowerCase{"EveryFieldBeforePower",
                  {0x7F, 0x00, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 0x2C, 0x01},
                  PowerStatus::Power,
                  300},
        PowerCase{"TotalDistanceIsThreeBytes", {0x51, 0x00, 0x10, 0x27, 0x00, 0x96, 0x00}, PowerStatus::Power, 150},
        PowerCase{"ResistanceLevel", {0x61, 0x00, 0x0A, 0x00, 0x96, 0x00}, PowerStatus::Power, 150},
        // After the power: average power 2, energy 5, heart rate 1,
        // metabolic equivalent 1, elapsed 2, remaining 2.
        PowerCase{"EveryFieldAfterPower",
                  {0xC0, 0x1F, 0xC4, 0x09, 0x2C, 0x01, 7, 7, 8, 8, 8, 8, 8, 9, 10, 11, 11, 12, 12},
                  PowerStatus::Power,
                  300},
        PowerCase{"EveryFieldAfterPowerOneShort",
                  {0xC0, 0x1F, 0xC4, 0x09, 0x2C, 0x01, 7, 7, 8, 8, 8, 8, 8, 9, 10, 11, 11, 12},
                  PowerStatus::TooShort,
                  0},
        PowerCase{"EveryFieldNoSpeed", [] {
                    Bytes b{0xFF, 0x1F, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 0x9A, 0x01};
                    b.resize(28, 0x22);
                    return b;
                  }(),
                  PowerStatus::Power, 410},
        PowerCase{"PowerCut", {0x41, 0x00, 0xFA}, PowerStatus::TooShort, 0},
        PowerCase{"Empty", {}, PowerStatus::TooShort, 0},
        PowerCase{"HalfTheFlags", {0x44}, PowerStatus::TooShort, 0},
        PowerCase{"ExtraBytes", {0x41, 0x00, 0xFA, 0x00, 0xEE}, PowerStatus::Power, 250}),
    CaseName());

struct MessageCase {
  const char* name;
  SimulationFields fields;
  Bytes bytes;
};

void PrintTo(const MessageCase& c, std::ostream* out) {
  *out << c.name;
}

class SimulationMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SimulationMessage, Encodes) {
  const ControlMessage message = encodeSimulation(GetParam().fields);
  EXPECT_EQ(Bytes(message.bytes.begin(), message.bytes.begin() + message.size), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SimulationMessage,
    ::testing::Values(
        MessageCase{"Climb",
                    {0, gradeField(5), rollingField(0.0051), windCoefficientField(0.20)},
                    {0x11, 0x00, 0x00, 0xF4, 0x01, 0x33, 0x14}},
        MessageCase{"Descent",
                    {0, gradeField(-3.5), rollingField(0.0051), windCoefficientField(0.20)},
                    {0x11, 0x00, 0x00, 0xA2, 0xFE, 0x33, 0x14}},
        MessageCase{"Headwind", {windSpeedField(2.5), 0, 0, 0}, {0x11, 0xC4, 0x09, 0x00, 0x00, 0x00, 0x00}},
        MessageCase{"Tailwind", {windSpeedField(-2.5), 0, 0, 0}, {0x11, 0x3C, 0xF6, 0x00, 0x00, 0x00, 0x00}},
        MessageCase{"Flat", {}, {0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}),
    CaseName());

TEST(ControlPoint, RequestControlIsItsOpCode) {
  const ControlMessage message = encodeRequestControl();
  EXPECT_EQ(Bytes(message.bytes.begin(), message.bytes.begin() + message.size), Bytes{0x00});
}

// The physical values round to the fields' resolutions and stay in their ranges.
TEST(ControlPoint, FieldsRoundAndHold) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  EXPECT_EQ(gradeField(0.004), 0);
  EXPECT_EQ(gradeField(0.005), 1);
  EXPECT_EQ(gradeField(-0.006), -1);
  EXPECT_EQ(gradeField(327.67), 32767);
  EXPECT_EQ(gradeField(400), 32767);
  EXPECT_EQ(gradeField(kInf), 32767);
  EXPECT_EQ(gradeField(-kInf), -32768);
  EXPECT_EQ(gradeField(nan), 0);
  EXPECT_EQ(windSpeedField(40), 32767);
  EXPECT_EQ(windSpeedField(-0.0014), -1);
  EXPECT_EQ(rollingField(0.0051), 51);
  EXPECT_EQ(rollingField(0.004), 40);
  EXPECT_EQ(rollingField(0.03), 255);
  EXPECT_EQ(rollingField(-0.001), 0);
  EXPECT_EQ(rollingField(nan), 0);
  EXPECT_EQ(windCoefficientField(0.20), 20);
  EXPECT_EQ(windCoefficientField(0.51), 51);
  EXPECT_EQ(windCoefficientField(3), 255);
}

struct ResponseCase {
  const char* name;
  Bytes bytes;
  bool valid;
  int opCode;
  int result;
};

void PrintTo(const ResponseCase& c, std::ostream* out) {
  *out << c.name;
}

class Response : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(Response, Decodes) {
  const ResponseCase& c = GetParam();
  const ControlResponse response = decodeControlResponse(c.bytes.data(), c.bytes.size());
  EXPECT_EQ(response.valid, c.valid);
  if (c.valid) {
    EXPECT_EQ(response.requestOpCode, c.opCode);
    EXPECT_EQ(response.result, c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Indications, Response,
    ::testing::Values(ResponseCase{"ControlGranted", {0x80, 0x00, 0x01}, true, 0x00, kResultSuccess},
                      ResponseCase{"ControlNotPermitted", {0x80, 0x00, 0x05}, true, 0x00, kResultControlNotPermitted},
                      ResponseCase{"GradeInvalid", {0x80, 0x11, 0x03}, true, 0x11, kResultInvalidParameter},
                      ResponseCase{"WithParameters", {0x80, 0x11, 0x01, 0xAA, 0xBB}, true, 0x11, kResultSuccess},
                      ResponseCase{"NoResult", {0x80, 0x00}, false, 0, 0},
                      ResponseCase{"NotAResponse", {0x11, 0x00, 0x01}, false, 0, 0},
                      ResponseCase{"Empty", {}, false, 0, 0}),
    CaseName());

TEST(ControlPoint, ResultTexts) {
  EXPECT_STREQ(controlResultText(kResultControlNotPermitted), "control not permitted");
  EXPECT_STREQ(controlResultText(0x42), "unknown result");
}

}  // namespace
}  // namespace korbalin
