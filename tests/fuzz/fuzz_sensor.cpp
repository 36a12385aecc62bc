// Fuzz target: any notification or indication bytes decode without reading past them, the power, the crank data,
// the cadence and the heart rate always from the place their flags give them (by a layout of the target's own, from
// the field tables of the characteristics), and the same way with more bytes after them where the layout allows more.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensors/codec.h"

namespace {

struct Field {
  int bit;           // the flag bit that announces it
  std::size_t size;  // bytes
};

// Cycling Power Measurement: after flags and power, these optional fields.
constexpr Field kCyclingPowerAfter[] = {{0, 1}, {2, 2}, {4, 6}, {5, 4},  {6, 4},
                                        {7, 4}, {8, 3}, {9, 2}, {10, 2}, {11, 2}};
// Indoor Bike Data: before the power (bit 6), then after it. The speed
// comes first when bit 0 is clear.
constexpr Field kBikeBefore[] = {{1, 2}, {2, 2}, {3, 2}, {4, 3}, {5, 2}};
constexpr Field kBikeAfter[] = {{7, 2}, {8, 5}, {9, 1}, {10, 1}, {11, 2}, {12, 2}};

template <std::size_t N>
std::size_t bytesOf(const Field (&fields)[N], unsigned flags) {
  std::size_t size = 0;
  for (const Field& field : fields) {
    if (flags & (1u << field.bit)) size += field.size;
  }
  return size;
}

std::int16_t at(const std::uint8_t* data, std::size_t offset) {
  return static_cast<std::int16_t>(data[offset] | (data[offset + 1] << 8));
}

std::uint16_t atU(const std::uint8_t* data, std::size_t offset) {
  return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

bool same(const korbalin::PowerReading& a, const korbalin::PowerReading& b) {
  return a.status == b.status && a.watts == b.watts;
}

void expect(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korbalin::PowerStatus;
  // An exact-size copy, so the sanitizer sees any read beyond the notification.
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::vector<std::uint8_t> longer(bytes);
  longer.push_back(0xA5);
  const unsigned flags = size >= 2 ? static_cast<unsigned>(data[0] | (data[1] << 8)) : 0;

  // Cycling Power: the power right after the flags, the whole layout present.
  const korbalin::PowerReading power = korbalin::decodeCyclingPower(bytes.data(), bytes.size());
  const bool powerWhole = size >= 4 + bytesOf(kCyclingPowerAfter, flags);
  expect((power.status == PowerStatus::Power) == powerWhole);
  expect(power.status == PowerStatus::Power || power.status == PowerStatus::TooShort);
  if (powerWhole) {
    expect(power.watts == at(data, 2));
    // The crank data after the balance, the torque and the wheel data.
    const std::size_t crankAt = 4 + bytesOf(kCyclingPowerAfter, flags & 0x15u);
    const korbalin::CrankData crank = korbalin::decodeCrankData(bytes.data(), bytes.size());
    expect(crank.present == ((flags & 0x20u) != 0));
    if (crank.present) expect(crank.revolutions == atU(data, crankAt) && crank.eventTime == atU(data, crankAt + 2));
    // Later versions of the layout append fields.
    expect(same(power, korbalin::decodeCyclingPower(longer.data(), longer.size())));
  } else {
    expect(power.watts == 0);
    expect(!korbalin::decodeCrankData(bytes.data(), bytes.size()).present);
  }

  // Indoor Bike Data: the power after the fields before it; the packet may
  // stop after it, and no longer than its flags describe.
  const korbalin::PowerReading bike = korbalin::decodeIndoorBikeData(bytes.data(), bytes.size());
  const std::size_t powerAt = 2 + ((flags & 1u) ? 0 : 2) + bytesOf(kBikeBefore, flags);
  const bool hasPower = (flags & (1u << 6)) != 0;
  const std::size_t described = powerAt + (hasPower ? 2 : 0) + bytesOf(kBikeAfter, flags);
  if (size < 2) {
    expect(bike.status == PowerStatus::TooShort);
  } else if (size > described) {
    expect(bike.status == PowerStatus::Untrusted);
  } else if (hasPower && size >= powerAt + 2) {
    expect(bike.status == PowerStatus::Power && bike.watts == at(data, powerAt));
  } else if (!hasPower && size >= powerAt) {
    expect(bike.status == PowerStatus::NoPower);
  } else {
    expect(bike.status == PowerStatus::TooShort);
  }
  if (bike.status != PowerStatus::Power) expect(bike.watts == 0);
  // The cadence after the speed and the average speed, in any trusted packet that holds it.
  const bool trusted = bike.status == PowerStatus::Power || bike.status == PowerStatus::NoPower;
  const korbalin::BikeCadence cadence = korbalin::decodeBikeCadence(bytes.data(), bytes.size());
  expect(cadence.present == (trusted && (flags & 4u) != 0));
  if (cadence.present) expect(cadence.halfRpm == atU(data, 2 + ((flags & 1u) ? 0 : 2) + ((flags & 2u) ? 2 : 0)));

  // Heart Rate Measurement: 8 flag bits, the value in 1 or 2 bytes, then the
  // energy, then RR intervals to the end.
  const korbalin::HeartRateReading heart = korbalin::decodeHeartRate(bytes.data(), bytes.size());
  const unsigned heartFlags = size >= 1 ? data[0] : 0;
  const std::size_t valueSize = (heartFlags & 1u) ? 2 : 1;
  const std::size_t rrAt = 1 + valueSize + ((heartFlags & 8u) ? 2 : 0);
  expect(heart.valid == (size >= rrAt));
  if (heart.valid) {
    expect(heart.bpm == (valueSize == 2 ? atU(data, 1) : data[1]));
    expect(heart.rrCount == ((heartFlags & 16u) ? (size - rrAt) / 2 : 0));
    for (std::size_t i = 0; i < heart.rrCount && i < korbalin::kRrIntervalCapacity; ++i) {
      expect(heart.rr[i] == atU(data, rrAt + 2 * i));
    }
  }

  const korbalin::ControlResponse response = korbalin::decodeControlResponse(bytes.data(), bytes.size());
  if (response.valid && (size < 3 || data[0] != korbalin::kOpResponseCode)) __builtin_trap();
  // Fitness Machine Feature: the target setting features in bytes 4 to 7.
  korbalin::TargetFeatures targets;
  if (korbalin::decodeTargetFeatures(bytes.data(), bytes.size(), targets)) {
    expect(size >= 8 && targets.simulation == ((data[5] & 0x20) != 0) && targets.power == ((data[4] & 0x08) != 0));
    korbalin::TargetFeatures again;
    expect(korbalin::decodeTargetFeatures(longer.data(), longer.size(), again) && again.power == targets.power &&
           again.simulation == targets.simulation);
  } else {
    expect(size < 8);
  }
  return 0;
}
