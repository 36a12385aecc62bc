// Fuzz target: any notification or indication bytes decode without reading past them, and the same way with more
// bytes after them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensors/codec.h"

namespace {

bool same(const korbalin::PowerReading& a, const korbalin::PowerReading& b) {
  return a.status == b.status && a.watts == b.watts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so the sanitizer sees any read beyond the notification.
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::vector<std::uint8_t> longer(bytes);
  longer.push_back(0xA5);
  for (auto decode : {korbalin::decodeCyclingPower, korbalin::decodeIndoorBikeData}) {
    const korbalin::PowerReading reading = decode(bytes.data(), bytes.size());
    if (reading.status != korbalin::PowerStatus::Power && reading.watts != 0) __builtin_trap();
    // Bytes after the announced fields are ignored.
    if (reading.status != korbalin::PowerStatus::TooShort && !same(reading, decode(longer.data(), longer.size()))) {
      __builtin_trap();
    }
  }
  const korbalin::ControlResponse response = korbalin::decodeControlResponse(bytes.data(), bytes.size());
  if (response.valid && (size < 3 || data[0] != korbalin::kOpResponseCode)) __builtin_trap();
  return 0;
}
