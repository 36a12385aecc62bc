// Little-endian fields written into and read out of a datagram, for every message the network sends.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korbalin {

// Writes fields one after another into a buffer the caller sized for the message.
template <std::size_t N>
struct WireWriter {
  std::array<std::uint8_t, N>& out;
  std::size_t size = 0;
  void u8(std::uint8_t value) {
    assert(size < out.size());
    out[size++] = value;
  }
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value));
    u8(static_cast<std::uint8_t>(value >> 8));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value));
    u16(static_cast<std::uint16_t>(value >> 16));
  }
  void u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value));
    u32(static_cast<std::uint32_t>(value >> 32));
  }
  void f64(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    u64(bits);
  }
  void bytes(const void* data, std::size_t count) {
    assert(size + count <= out.size());
    std::memcpy(out.data() + size, data, count);
    size += count;
  }
};

// Reads within the datagram only: a read past its end gives zeros and marks it short.
struct WireReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool shortRead = false;
  bool take(std::size_t count) {
    if (size - at < count) {
      shortRead = true;
      at = size;
      return false;
    }
    return true;
  }
  std::uint8_t u8() { return take(1) ? data[at++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
  }
  std::uint64_t u64() {
    const std::uint64_t low = u32();
    return low | (static_cast<std::uint64_t>(u32()) << 32);
  }
  double f64() {
    const std::uint64_t bits = u64();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  void bytes(void* into, std::size_t count) {
    if (!take(count)) return;
    std::memcpy(into, data + at, count);
    at += count;
  }
  bool done() const { return !shortRead && at == size; }
};

}  // namespace korbalin
