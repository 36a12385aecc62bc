#include "sensors/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/case_name.h"

namespace korbalin {
namespace {

using test::CaseName;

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

struct FlagBit {
  const char* name;
  int bit;
  std::size_t size;  // bytes of the field it announces, after the power
};

void PrintTo(const FlagBit& c, std::ostream* out) {
  *out << c.name;
}

// Each flag bit alone: with its field whole the power is read (a field
// taken for another of another size would leave bytes over or missing);
// one byte short, the notification is rejected.
class CyclingPowerFlag : public ::testing::TestWithParam<FlagBit> {};

TEST_P(CyclingPowerFlag, AnnouncesItsFieldAlone) {
  const FlagBit& c = GetParam();
  const auto flags = static_cast<std::uint16_t>(1u << c.bit);
  Bytes whole{static_cast<std::uint8_t>(flags & 0xFF), static_cast<std::uint8_t>(flags >> 8), 0x2C, 0x01};
  whole.resize(4 + c.size, 0x5A);
  const PowerReading reading = decodeCyclingPower(whole.data(), whole.size());
  EXPECT_EQ(static_cast<int>(reading.status), static_cast<int>(PowerStatus::Power));
  EXPECT_EQ(reading.watts, 300);
  if (c.size > 0) {
    const PowerReading cut = decodeCyclingPower(whole.data(), whole.size() - 1);
    EXPECT_EQ(static_cast<int>(cut.status), static_cast<int>(PowerStatus::TooShort)) << "one byte short";
  }
}

// From the Cycling Power Measurement layout: bits 1, 3 and 12 say how the
// other fields are meant and add none; 13 to 15 are reserved.
INSTANTIATE_TEST_SUITE_P(Bits, CyclingPowerFlag,
                         ::testing::Values(FlagBit{"PedalPowerBalance", 0, 1},
                                           FlagBit{"PedalPowerBalanceReference", 1, 0},
                                           FlagBit{"AccumulatedTorque", 2, 2}, FlagBit{"AccumulatedTorqueSource", 3, 0},
                                           FlagBit{"WheelRevolutions", 4, 6}, FlagBit{"CrankRevolutions", 5, 4},
                                           FlagBit{"ExtremeForceMagnitudes", 6, 4},
                                           FlagBit{"ExtremeTorqueMagnitudes", 7, 4}, FlagBit{"ExtremeAngles", 8, 3},
                                           FlagBit{"TopDeadSpotAngle", 9, 2}, FlagBit{"BottomDeadSpotAngle", 10, 2},
                                           FlagBit{"AccumulatedEnergy", 11, 2},
                                           FlagBit{"OffsetCompensationIndicator", 12, 0}, FlagBit{"Reserved13", 13, 0},
                                           FlagBit{"Reserved14", 14, 0}, FlagBit{"Reserved15", 15, 0}),
                         CaseName());

// Indoor Bike Data: the power's place depends on the fields before it; bit 0
// set ("more data") means the speed is absent. A packet may stop after any
// whole field, but one with more bytes than its flags describe is not trusted.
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
        // Cut short after the power, whose bytes are all there.
        PowerCase{"EveryFieldAfterPowerOneShort",
                  {0xC0, 0x1F, 0xC4, 0x09, 0x2C, 0x01, 7, 7, 8, 8, 8, 8, 8, 9, 10, 11, 11, 12},
                  PowerStatus::Power,
                  300},
        PowerCase{"CutAfterThePower", {0xC0, 0x1F, 0xC4, 0x09, 0x2C, 0x01}, PowerStatus::Power, 300},
        PowerCase{"CutInsideThePower", {0xC0, 0x1F, 0xC4, 0x09, 0x2C}, PowerStatus::TooShort, 0},
        // A real trainer: flags 0x1DFE announce speed, average speed, cadence,
        // average cadence, distance, resistance, power (at byte 15), average
        // power, energy, metabolic equivalent, elapsed and remaining time, 29
        // bytes; 20 arrive.
        PowerCase{"AnnouncesTwentyNineBytesSendsTwenty",
                  {0xFE, 0x1D, 0xE8, 0x03, 0xE8, 0x03, 0xA0, 0x00, 0xA0, 0x00, 0x10, 0x27, 0x00, 0x0D, 0x00, 0x66,
                   0x00, 0x64, 0x00, 0x05},
                  PowerStatus::Power,
                  102},
        // A real trainer: flags 0x09FA describe 24 bytes, with the power at
        // byte 13; the cadence comes without its flag, so 26 arrive, the
        // power at byte 15 (102 W) and the resistance 13 where the flags put
        // the power.
        PowerCase{"DescribesTwentyFourBytesSendsTwentySix",
                  {0xFA, 0x09, 0xE8, 0x03, 0xE8, 0x03, 0xA0, 0x00, 0xA0, 0x00, 0x10, 0x27, 0x00,
                   0x0D, 0x00, 0x66, 0x00, 0x64, 0x00, 1, 2, 3, 4, 5, 0x3C, 0x00},
                  PowerStatus::Untrusted,
                  0},
        // Notifications of one packet split in parts: speed, distance, cadence and power.
        PowerCase{"SplitSpeed", {0x00, 0x00, 0xC4, 0x09}, PowerStatus::NoPower, 0},
        PowerCase{"SplitDistance", {0x11, 0x00, 0x10, 0x27, 0x00}, PowerStatus::NoPower, 0},
        PowerCase{"SplitCadenceAndPower", {0x45, 0x00, 0xB4, 0x00, 0x66, 0x00}, PowerStatus::Power, 102},
        PowerCase{"DistanceCut", {0x11, 0x00, 0x10, 0x27}, PowerStatus::TooShort, 0},
        PowerCase{"EveryFieldNoSpeed", [] {
                    Bytes b{0xFF, 0x1F, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 0x9A, 0x01};
                    b.resize(28, 0x22);
                    return b;
                  }(),
                  PowerStatus::Power, 410},
        PowerCase{"PowerCut", {0x41, 0x00, 0xFA}, PowerStatus::TooShort, 0},
        PowerCase{"Empty", {}, PowerStatus::TooShort, 0},
        PowerCase{"HalfTheFlags", {0x44}, PowerStatus::TooShort, 0},
        PowerCase{"ExtraByte", {0x41, 0x00, 0xFA, 0x00, 0xEE}, PowerStatus::Untrusted, 0},
        PowerCase{"ExtraByteWithoutPower", {0x01, 0x00, 0xEE}, PowerStatus::Untrusted, 0}),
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

TEST(ControlPoint, RequestsAreTheirOpCodes) {
  const ControlMessage request = encodeRequestControl();
  EXPECT_EQ(Bytes(request.bytes.begin(), request.bytes.begin() + request.size), Bytes{0x00});
  const ControlMessage start = encodeStartOrResume();
  EXPECT_EQ(Bytes(start.bytes.begin(), start.bytes.begin() + start.size), Bytes{0x07});
}

// Set Target Power: 0x05, then the watts as a little-endian sint16.
TEST(ControlPoint, TargetPowerIsItsWattsAfterTheOpCode) {
  struct {
    std::int16_t watts;
    Bytes bytes;
  } const cases[] = {
      {0, {0x05, 0x00, 0x00}},
      {250, {0x05, 0xFA, 0x00}},
      {1200, {0x05, 0xB0, 0x04}},
      {INT16_MAX, {0x05, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    const ControlMessage message = encodeTargetPower(c.watts);
    EXPECT_EQ(Bytes(message.bytes.begin(), message.bytes.begin() + message.size), c.bytes) << c.watts;
  }
}

// Set Target Resistance Level: 0x04, then the level in tenths as one byte.
TEST(ControlPoint, TargetResistanceIsItsLevelAfterTheOpCode) {
  for (const std::uint8_t tenths : {0, 45, 255}) {
    const ControlMessage message = encodeTargetResistance(tenths);
    EXPECT_EQ(Bytes(message.bytes.begin(), message.bytes.begin() + message.size), (Bytes{0x04, tenths})) << +tenths;
  }
}

// Fitness Machine Feature: 4 bytes of machine features, then the target
// setting features, whose bit 2 (byte 4, 0x04) is the resistance target, bit 3
// (byte 4, 0x08) the power target and bit 13 (byte 5, 0x20) the indoor bike
// simulation.
TEST(FitnessMachine, FeatureSaysWhichTargetsItTakes) {
  struct {
    Bytes bytes;
    bool valid;
    bool power;
    bool simulation;
    bool resistance;
  } const cases[] = {
      {{0x83, 0x14, 0x00, 0x00, 0x0C, 0x20, 0x00, 0x00}, true, true, true, true},
      {{0x83, 0x14, 0x00, 0x00, 0x04, 0x20, 0x00, 0x00}, true, false, true, true},  // resistance, no power
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xF7, 0xDF, 0xFF, 0xFF}, true, false, false, true},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xF3, 0xDF, 0xFF, 0xFF}, true, false, false, false},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x00, 0x00, 0x00}, true, true, false, false},
      // bits 2, 3 and 13 of the machine features
      {{0x0C, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, true, false, false, false},
      {{0x00, 0x00, 0x00, 0x00, 0x08, 0x20, 0x00, 0x00, 0xFF}, true, true, true, false},
      {{0x00, 0x00, 0x00, 0x00, 0x08, 0x20, 0x00}, false, false, false, false},
  };
  for (const auto& c : cases) {
    TargetFeatures targets{!c.power, !c.simulation, !c.resistance};
    EXPECT_EQ(decodeTargetFeatures(c.bytes.data(), c.bytes.size(), targets), c.valid);
    if (c.valid) {
      EXPECT_EQ(targets.power, c.power);
      EXPECT_EQ(targets.resistance, c.resistance);
      EXPECT_EQ(targets.simulation, c.simulation);
    }
  }
}

// Fitness Machine Status: control permission lost (0xFF) and a reset (0x01)
// end the client's control; a stop or pause by the user (0x02) is told apart.
TEST(FitnessMachine, StatusSaysWhenControlIsLost) {
  const Bytes lost{0xFF}, reset{0x01}, stopped{0x02, 0x01}, grade{0x12, 0, 0, 0xF4, 0x01, 0, 0}, empty;
  EXPECT_TRUE(statusLosesControl(lost.data(), lost.size()));
  EXPECT_TRUE(statusLosesControl(reset.data(), reset.size()));
  EXPECT_FALSE(statusLosesControl(stopped.data(), stopped.size()));
  EXPECT_FALSE(statusLosesControl(grade.data(), grade.size()));
  EXPECT_FALSE(statusLosesControl(empty.data(), empty.size()));
  const Bytes paused{0x02, 0x02};
  EXPECT_TRUE(statusStoppedByUser(stopped.data(), stopped.size()));
  EXPECT_TRUE(statusStoppedByUser(paused.data(), paused.size()));
  EXPECT_FALSE(statusStoppedByUser(lost.data(), lost.size()));
  EXPECT_FALSE(statusStoppedByUser(empty.data(), empty.size()));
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

struct CrankCase {
  const char* name;
  Bytes bytes;
  bool present;
  int revolutions;
  int eventTime;  // 1/1024 s
};

void PrintTo(const CrankCase& c, std::ostream* out) {
  *out << c.name;
}

// The crank revolution data stands after the pedal power balance (1 byte),
// the accumulated torque (2) and the wheel revolution data (6), whichever are
// announced, and before the later fields.
class CrankRevolutions : public ::testing::TestWithParam<CrankCase> {};

TEST_P(CrankRevolutions, IsFoundAfterTheFieldsBeforeIt) {
  const CrankCase& c = GetParam();
  ASSERT_EQ(static_cast<int>(decodeCyclingPower(c.bytes.data(), c.bytes.size()).status),
            static_cast<int>(PowerStatus::Power));
  const CrankData crank = decodeCrankData(c.bytes.data(), c.bytes.size());
  EXPECT_EQ(crank.present, c.present);
  if (c.present) {
    EXPECT_EQ(crank.revolutions, c.revolutions);
    EXPECT_EQ(crank.eventTime, c.eventTime);
  }
  if (c.present) {
    Bytes cut = c.bytes;
    cut.pop_back();
    EXPECT_FALSE(decodeCrankData(cut.data(), cut.size()).present) << "from a notification cut short";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CrankRevolutions,
    ::testing::Values(
        CrankCase{"Alone", {0x20, 0x00, 0xC8, 0x00, 0x0A, 0x00, 0x00, 0x04}, true, 10, 1024},
        CrankCase{"AfterBalanceTorqueAndWheel",
                  {0x35, 0x00, 0x64, 0x00, 0x50, 0x11, 0x22, 1, 2, 3, 4, 5, 6, 0x34, 0x12, 0xFF, 0xFF},
                  true,
                  0x1234,
                  65535},
        // The balance reference bit adds no byte before the crank data.
        CrankCase{"AfterTheBalanceReferenceBit", {0x22, 0x00, 0x64, 0x00, 0x01, 0x00, 0x00, 0x02}, true, 1, 512},
        CrankCase{
            "BeforeForcesAndEnergy", {0x60, 0x08, 0x64, 0x00, 0x02, 0x00, 0x00, 0x08, 9, 9, 9, 9, 7, 7}, true, 2, 2048},
        CrankCase{"WheelOnly", {0x10, 0x00, 0x64, 0x00, 1, 2, 3, 4, 5, 6}, false, 0, 0},
        CrankCase{"PowerOnly", {0x00, 0x00, 0x64, 0x00}, false, 0, 0}),
    CaseName());

struct SpeedCadenceCase {
  const char* name;
  Bytes bytes;
  bool valid;
  bool present;  // crank data
  int revolutions;
  int eventTime;  // 1/1024 s
};

void PrintTo(const SpeedCadenceCase& c, std::ostream* out) {
  *out << c.name;
}

// A speed and cadence sensor's CSC Measurement: an 8-bit flags field, the wheel data (4 + 2 bytes, bit 0) before
// the crank data (2 + 2 bytes, bit 1).
class SpeedCadence : public ::testing::TestWithParam<SpeedCadenceCase> {};

TEST_P(SpeedCadence, FindsTheCrankAfterTheWheel) {
  const SpeedCadenceCase& c = GetParam();
  const SpeedCadenceReading reading = decodeSpeedCadence(c.bytes.data(), c.bytes.size());
  EXPECT_EQ(reading.valid, c.valid);
  EXPECT_EQ(reading.crank.present, c.present);
  if (c.present) {
    EXPECT_EQ(reading.crank.revolutions, c.revolutions);
    EXPECT_EQ(reading.crank.eventTime, c.eventTime);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SpeedCadence,
    ::testing::Values(
        // 0x0150 = 336 revolutions at 0x2F80 = 12160/1024 s.
        SpeedCadenceCase{"CrankAlone", {0x02, 0x50, 0x01, 0x80, 0x2F}, true, true, 336, 12160},
        SpeedCadenceCase{"CrankAfterTheWheel", {0x03, 1, 2, 3, 4, 5, 6, 0x0E, 0x00, 0xB8, 0x0B}, true, true, 14, 3000},
        SpeedCadenceCase{"WheelOnly", {0x01, 1, 2, 3, 4, 5, 6}, true, false, 0, 0},
        SpeedCadenceCase{"NeitherButLonger", {0x00, 9, 9}, true, false, 0, 0},
        SpeedCadenceCase{"CrankCutShort", {0x02, 0x50, 0x01, 0x80}, false, false, 0, 0},
        SpeedCadenceCase{"WheelAnnouncedMissing", {0x03, 0x0E, 0x00, 0xB8, 0x0B}, false, false, 0, 0},
        SpeedCadenceCase{"Empty", {}, false, false, 0, 0},
        // Bits beyond the two known ones announce nothing the sensor is read for.
        SpeedCadenceCase{"LaterFlagsAndBytes", {0xFE, 0x01, 0x00, 0x00, 0x04, 0x77}, true, true, 1, 1024}),
    CaseName());

struct BikeCadenceCase {
  const char* name;
  Bytes bytes;
  PowerStatus status;
  bool hasCadence;
  int halfCadence;  // 0.5 rpm
};

void PrintTo(const BikeCadenceCase& c, std::ostream* out) {
  *out << c.name;
}

// The instantaneous cadence (flag bit 2) follows the speed (unless "more
// data") and the average speed (bit 1); it comes with or without power.
class TrainerCadence : public ::testing::TestWithParam<BikeCadenceCase> {};

TEST_P(TrainerCadence, IsReadWhereItsFlagsPutIt) {
  const BikeCadenceCase& c = GetParam();
  EXPECT_EQ(static_cast<int>(decodeIndoorBikeData(c.bytes.data(), c.bytes.size()).status), static_cast<int>(c.status));
  const BikeCadence cadence = decodeBikeCadence(c.bytes.data(), c.bytes.size());
  EXPECT_EQ(cadence.present, c.hasCadence);
  if (c.hasCadence) {
    EXPECT_EQ(cadence.halfRpm, c.halfCadence);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TrainerCadence,
    ::testing::Values(
        BikeCadenceCase{
            "AfterTheSpeed", {0x44, 0x00, 0xC4, 0x09, 0xB4, 0x00, 0xFA, 0x00}, PowerStatus::Power, true, 180},
        BikeCadenceCase{"MoreDataFirst", {0x45, 0x00, 0xB1, 0x00, 0xFA, 0x00}, PowerStatus::Power, true, 177},
        BikeCadenceCase{"AfterTheAverageSpeed",
                        {0x46, 0x00, 0xC4, 0x09, 0xC0, 0x09, 0x50, 0x00, 0x2C, 0x01},
                        PowerStatus::Power,
                        true,
                        80},
        BikeCadenceCase{"HighByte", {0x05, 0x00, 0x2C, 0x01}, PowerStatus::NoPower, true, 300},
        BikeCadenceCase{"WithoutPower", {0x05, 0x00, 0xAB, 0x00}, PowerStatus::NoPower, true, 171},
        BikeCadenceCase{"NotAnnounced", {0x41, 0x00, 0x2C, 0x01}, PowerStatus::Power, false, 0},
        BikeCadenceCase{"Cut", {0x04, 0x00, 0xC4, 0x09, 0xB4}, PowerStatus::TooShort, false, 0},
        // Flags 0x09FA describe 24 bytes; 26 arrive: nothing in it is trusted.
        BikeCadenceCase{"Untrusted",
                        {0xFA, 0x09, 0xE8, 0x03, 0xE8, 0x03, 0xA0, 0x00, 0xA0, 0x00, 0x10, 0x27, 0x00,
                         0x0D, 0x00, 0x66, 0x00, 0x64, 0x00, 1,    2,    3,    4,    5,    0x3C, 0x00},
                        PowerStatus::Untrusted,
                        false,
                        0}),
    CaseName());

struct HeartRateCase {
  const char* name;
  Bytes bytes;
  bool valid;
  int bpm;
  SkinContact contact;
  int energy;           // kJ, negative without the field
  std::vector<int> rr;  // 1/1024 s
};

void PrintTo(const HeartRateCase& c, std::ostream* out) {
  *out << c.name;
}

// Heart Rate Measurement: flags, the value in 8 or 16 bits (bit 0), skin
// contact (bits 1 and 2), the energy expended (bit 3), RR intervals (bit 4).
class HeartRate : public ::testing::TestWithParam<HeartRateCase> {};

TEST_P(HeartRate, Decodes) {
  const HeartRateCase& c = GetParam();
  const HeartRateReading reading = decodeHeartRate(c.bytes.data(), c.bytes.size());
  ASSERT_EQ(reading.valid, c.valid);
  if (!c.valid) return;
  EXPECT_EQ(reading.bpm, c.bpm);
  EXPECT_EQ(static_cast<int>(reading.contact), static_cast<int>(c.contact));
  EXPECT_EQ(reading.hasEnergy, c.energy >= 0);
  if (c.energy >= 0) {
    EXPECT_EQ(reading.energy, c.energy);
  }
  ASSERT_EQ(reading.rrCount, c.rr.size());
  for (std::size_t i = 0; i < c.rr.size() && i < kRrIntervalCapacity; ++i) EXPECT_EQ(reading.rr[i], c.rr[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HeartRate,
    ::testing::Values(
        HeartRateCase{"EightBit", {0x00, 0x48}, true, 72, SkinContact::NotReported, -1, {}},
        HeartRateCase{"EightBitHighest", {0x00, 0xFF}, true, 255, SkinContact::NotReported, -1, {}},
        HeartRateCase{"SixteenBit", {0x01, 0x2C, 0x01}, true, 300, SkinContact::NotReported, -1, {}},
        HeartRateCase{"SixteenBitLowByteFirst", {0x01, 0x8E, 0x00}, true, 142, SkinContact::NotReported, -1, {}},
        HeartRateCase{"SixteenBitCut", {0x01, 0x8E}, false, 0, SkinContact::NotReported, -1, {}},
        HeartRateCase{"Empty", {}, false, 0, SkinContact::NotReported, -1, {}},
        HeartRateCase{"FlagsOnly", {0x00}, false, 0, SkinContact::NotReported, -1, {}},
        HeartRateCase{"ContactDetected", {0x06, 0x8E}, true, 142, SkinContact::Touching, -1, {}},
        HeartRateCase{"ContactLost", {0x04, 0x8E}, true, 142, SkinContact::Lost, -1, {}},
        // Without the supported bit the detected bit says nothing.
        HeartRateCase{"ContactUnsupported", {0x02, 0x8E}, true, 142, SkinContact::NotReported, -1, {}},
        HeartRateCase{"Energy", {0x08, 0x8E, 0x34, 0x12}, true, 142, SkinContact::NotReported, 0x1234, {}},
        HeartRateCase{"EnergyCut", {0x08, 0x8E, 0x34}, false, 0, SkinContact::NotReported, -1, {}},
        HeartRateCase{
            "RrIntervals", {0x10, 0x8E, 0x00, 0x04, 0xAF, 0x01}, true, 142, SkinContact::NotReported, -1, {1024, 431}},
        HeartRateCase{"EverythingInSixteenBits",
                      {0x1F, 0x8E, 0x00, 0x10, 0x00, 0x20, 0x03},
                      true,
                      142,
                      SkinContact::Touching,
                      16,
                      {800}},
        HeartRateCase{
            "RrOddByteLeftOut", {0x10, 0x48, 0x00, 0x04, 0x07}, true, 72, SkinContact::NotReported, -1, {1024}},
        HeartRateCase{"RrFlagWithoutIntervals", {0x10, 0x48}, true, 72, SkinContact::NotReported, -1, {}},
        HeartRateCase{"BytesWithoutTheirFlag", {0x00, 0x48, 0x00, 0x04}, true, 72, SkinContact::NotReported, -1, {}},
        HeartRateCase{"ReservedBits", {0xE0, 0x48}, true, 72, SkinContact::NotReported, -1, {}},
        // More intervals than are kept: all counted, the first ones kept.
        HeartRateCase{"TwentyIntervals",
                      [] {
                        Bytes b{0x10, 0x48};
                        for (int i = 0; i < 20; ++i) {
                          b.push_back(static_cast<std::uint8_t>(i));
                          b.push_back(0x03);
                        }
                        return b;
                      }(),
                      true, 72, SkinContact::NotReported, -1,
                      [] {
                        std::vector<int> rr;
                        for (int i = 0; i < 20; ++i) rr.push_back(0x300 + i);
                        return rr;
                      }()}),
    CaseName());

}  // namespace
}  // namespace korbalin
