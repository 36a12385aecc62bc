#include "net/message.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "net/wire_bytes.h"

namespace korbalin {
namespace {

using Writer = WireWriter<kMaxMessageBytes>;
using Reader = WireReader;

constexpr std::size_t kHelloBytes = 1 + kVersionBytes + 2 + kCodeBytes;
constexpr std::size_t kStartBytes = 1 + 3 * 8 + 2 + 1 + 1 + 4;
constexpr std::size_t kInputsHeadBytes = 1 + 1 + 4 + 1;

bool validSlot(std::uint8_t slot) {
  return slot >= 1 && slot <= kRiderCount;
}

// Printable ASCII then NUL padding, and not empty.
bool validVersion(const std::array<char, kVersionBytes>& version) {
  std::size_t length = 0;
  while (length < version.size() && version[length] != '\0') {
    if (version[length] < 0x21 || version[length] > 0x7E) return false;
    ++length;
  }
  for (std::size_t i = length; i < version.size(); ++i) {
    if (version[i] != '\0') return false;
  }
  return length > 0;
}

bool validHello(const Hello& hello) {
  if (!validVersion(hello.version) || !validSlot(hello.slot) || hello.codeLength > kCodeBytes) return false;
  for (std::size_t i = hello.codeLength; i < kCodeBytes; ++i) {
    if (hello.code[i] != '\0') return false;
  }
  return true;
}

bool validStart(const StartRace& start) {
  // The same bounds as the host's prompts and command line allow, widely.
  return std::isfinite(start.riderMass) && start.riderMass > 0 && start.riderMass < 1e6 &&
         std::isfinite(start.timeStep) && start.timeStep > 0 && start.timeStep <= 1 && std::isfinite(start.pace) &&
         start.pace > 0 && start.pace <= 1e6 && start.passesPerTick >= 1 && start.passesPerTick <= kMaxPassesPerTick &&
         start.inputDelay >= 1 && start.inputDelay <= kMaxInputDelay && start.riderThreeFinishes <= 1 &&
         start.routeBytes >= 1 && start.routeBytes <= kMaxRouteBytes;
}

bool validChunk(const RouteChunk& chunk) {
  return chunk.length >= 1 && chunk.length <= kRouteChunkBytes && chunk.total <= kMaxRouteBytes &&
         chunk.offset < chunk.total && chunk.length <= chunk.total - chunk.offset;
}

bool validInputs(const Inputs& inputs) {
  return validSlot(inputs.slot) && inputs.count >= 1 && inputs.count <= kInputWindow &&
         inputs.lastTick >= static_cast<std::uint32_t>(inputs.count - 1);
}

}  // namespace

std::size_t encodeMessage(const Message& message, MessageBytes& out) {
  Writer w{out};
  w.u8(static_cast<std::uint8_t>(message.kind));
  switch (message.kind) {
    case MessageKind::Hello:
      assert(validHello(message.hello));
      w.bytes(message.hello.version.data(), kVersionBytes);
      w.u8(message.hello.slot);
      w.u8(message.hello.codeLength);
      w.bytes(message.hello.code.data(), kCodeBytes);
      break;
    case MessageKind::Welcome:
      w.u8(message.welcomeSlot);
      break;
    case MessageKind::Refusal:
      w.u8(static_cast<std::uint8_t>(message.refusal));
      break;
    case MessageKind::RouteChunk:
      assert(validChunk(message.chunk));
      w.u32(message.chunk.offset);
      w.u32(message.chunk.total);
      w.u16(message.chunk.length);
      w.bytes(message.chunk.bytes.data(), message.chunk.length);
      break;
    case MessageKind::Start:
      assert(validStart(message.start));
      w.f64(message.start.riderMass);
      w.f64(message.start.timeStep);
      w.f64(message.start.pace);
      w.u16(message.start.passesPerTick);
      w.u8(message.start.inputDelay);
      w.u8(message.start.riderThreeFinishes);
      w.u32(message.start.routeBytes);
      break;
    case MessageKind::Inputs:
      assert(validInputs(message.inputs));
      w.u8(message.inputs.slot);
      w.u32(message.inputs.lastTick);
      w.u8(message.inputs.count);
      for (int i = 0; i < message.inputs.count; ++i) {
        w.u16(static_cast<std::uint16_t>(message.inputs.powers[static_cast<std::size_t>(i)]));
      }
      break;
    case MessageKind::StateHash:
      w.u32(message.stateHash.tick);
      w.u64(message.stateHash.hash);
      break;
    case MessageKind::Leave:
      w.u32(message.slotFrom.fromTick);
      break;
    case MessageKind::Drop:
      w.u8(message.slotFrom.slot);
      w.u32(message.slotFrom.fromTick);
      break;
    case MessageKind::End:
      w.u8(static_cast<std::uint8_t>(message.end.reason));
      w.u32(message.end.atTick);
      break;
  }
  return w.size;
}

bool decodeMessage(const std::uint8_t* data, std::size_t size, Message& message) {
  if (size < 1 || size > kMaxMessageBytes) return false;
  Reader r{data, size};
  const std::uint8_t kind = r.u8();
  message.kind = static_cast<MessageKind>(kind);
  switch (message.kind) {
    case MessageKind::Hello: {
      if (size != kHelloBytes) return false;
      Hello& hello = message.hello;
      r.bytes(hello.version.data(), kVersionBytes);
      hello.slot = r.u8();
      hello.codeLength = r.u8();
      r.bytes(hello.code.data(), kCodeBytes);
      return validHello(hello);
    }
    case MessageKind::Welcome:
      if (size != 2) return false;
      message.welcomeSlot = r.u8();
      return validSlot(message.welcomeSlot);
    case MessageKind::Refusal: {
      if (size != 2) return false;
      const std::uint8_t reason = r.u8();
      message.refusal = static_cast<RefusalReason>(reason);
      return reason >= static_cast<std::uint8_t>(RefusalReason::Version) &&
             reason <= static_cast<std::uint8_t>(RefusalReason::Started);
    }
    case MessageKind::RouteChunk: {
      if (size < 11) return false;
      RouteChunk& chunk = message.chunk;
      chunk.offset = r.u32();
      chunk.total = r.u32();
      chunk.length = r.u16();
      if (size != 11u + chunk.length || !validChunk(chunk)) return false;
      r.bytes(chunk.bytes.data(), chunk.length);
      return true;
    }
    case MessageKind::Start:
      if (size != kStartBytes) return false;
      message.start.riderMass = r.f64();
      message.start.timeStep = r.f64();
      message.start.pace = r.f64();
      message.start.passesPerTick = r.u16();
      message.start.inputDelay = r.u8();
      message.start.riderThreeFinishes = r.u8();
      message.start.routeBytes = r.u32();
      return validStart(message.start);
    case MessageKind::Inputs: {
      if (size < kInputsHeadBytes) return false;
      Inputs& inputs = message.inputs;
      inputs.slot = r.u8();
      inputs.lastTick = r.u32();
      inputs.count = r.u8();
      if (!validInputs(inputs) || size != kInputsHeadBytes + 2u * inputs.count) return false;
      for (int i = 0; i < inputs.count; ++i)
        inputs.powers[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(r.u16());
      return true;
    }
    case MessageKind::StateHash:
      if (size != 13) return false;
      message.stateHash.tick = r.u32();
      message.stateHash.hash = r.u64();
      return true;
    case MessageKind::Leave:
      if (size != 5) return false;
      message.slotFrom.slot = 0;
      message.slotFrom.fromTick = r.u32();
      return true;
    case MessageKind::Drop:
      if (size != 6) return false;
      message.slotFrom.slot = r.u8();
      message.slotFrom.fromTick = r.u32();
      return validSlot(message.slotFrom.slot);
    case MessageKind::End: {
      if (size != 6) return false;
      const std::uint8_t reason = r.u8();
      message.end.reason = static_cast<EndReason>(reason);
      message.end.atTick = r.u32();
      return reason == static_cast<std::uint8_t>(EndReason::HostEnded) ||
             reason == static_cast<std::uint8_t>(EndReason::Mismatch);
    }
  }
  return false;
}

Hello makeHello(const char* version, int slot, const char* code) {
  Hello hello;
  std::strncpy(hello.version.data(), version, kVersionBytes - 1);
  hello.slot = static_cast<std::uint8_t>(slot);
  const std::size_t length = code ? std::min(std::strlen(code), kCodeBytes) : 0;
  hello.codeLength = static_cast<std::uint8_t>(length);
  if (length > 0) std::memcpy(hello.code.data(), code, length);
  return hello;
}

}  // namespace korbalin
