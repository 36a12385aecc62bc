#include "net/race_wire.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "net/wire_bytes.h"

namespace korbalin {
namespace {

using Writer = WireWriter<kRaceMaxBytes>;
using Reader = WireReader;

constexpr std::size_t kHeadBytes = 2;
// A change's rider byte with this bit is followed by the whole power (or
// kStandsValue), without it by a one-byte step.
constexpr std::uint8_t kWholeBit = 0x80;
constexpr std::int16_t kStandsValue = -1;
constexpr double kMaxWireMass = 1000;   // kg
constexpr double kMaxWireTimeStep = 1;  // s
constexpr double kMinWirePace = 0.01;   // simulated s per wall-clock s
constexpr double kMaxWirePace = 1e6;    // simulated s per wall-clock s
constexpr double kMaxWireClock = 1e12;  // s
constexpr std::uint16_t kMaxWirePasses = 10000;

// Printable ASCII then NUL padding; empty only when allowed.
template <std::size_t N>
bool validText(const std::array<char, N>& text) {
  std::size_t length = 0;
  while (length < N && text[length] != '\0') {
    if (text[length] < 0x21 || text[length] > 0x7E) return false;
    ++length;
  }
  if (length == 0) return false;
  for (std::size_t i = length; i < N; ++i) {
    if (text[i] != '\0') return false;
  }
  return true;
}

bool validSettings(const RaceSettings& s) {
  return std::isfinite(s.riderMass) && s.riderMass > 0 && s.riderMass <= kMaxWireMass && std::isfinite(s.timeStep) &&
         s.timeStep > 0 && s.timeStep <= kMaxWireTimeStep && std::isfinite(s.pace) && s.pace >= kMinWirePace &&
         s.pace <= kMaxWirePace && s.passesPerTick >= 1 && s.passesPerTick <= kMaxWirePasses && s.routeBytes >= 1 &&
         s.routeBytes <= kWireRouteBytes;
}

bool allZero(const RaceSettings& s, const RaceKey& key) {
  std::uint64_t bits[3];
  std::memcpy(&bits[0], &s.riderMass, 8);
  std::memcpy(&bits[1], &s.timeStep, 8);
  std::memcpy(&bits[2], &s.pace, 8);
  unsigned any = 0;
  for (std::uint8_t b : key) any |= b;
  return (bits[0] | bits[1] | bits[2]) == 0 && s.passesPerTick == 0 && s.routeBytes == 0 && any == 0;
}

bool validClock(double seconds) {
  return std::isfinite(seconds) && std::fabs(seconds) <= kMaxWireClock;
}

bool validPower(std::int16_t power) {
  return power >= 0 && power <= kMaxWirePower;
}

void writeSettings(Writer& w, const RaceSettings& s) {
  w.f64(s.riderMass);
  w.f64(s.timeStep);
  w.f64(s.pace);
  w.u16(s.passesPerTick);
  w.u32(s.routeBytes);
}

RaceSettings readSettings(Reader& r) {
  RaceSettings s;
  s.riderMass = r.f64();
  s.timeStep = r.f64();
  s.pace = r.f64();
  s.passesPerTick = r.u16();
  s.routeBytes = r.u32();
  return s;
}

bool decodeBody(Reader& r, WireMessage& m) {
  switch (m.kind) {
    case WireKind::Hello: {
      WireHello& h = m.hello;
      const std::uint8_t mode = r.u8();
      if (mode != static_cast<std::uint8_t>(HelloMode::Open) && mode != static_cast<std::uint8_t>(HelloMode::Join)) {
        return false;
      }
      h.mode = static_cast<HelloMode>(mode);
      r.bytes(h.name.data(), h.name.size());
      r.bytes(h.version.data(), h.version.size());
      h.riders = r.u8();
      r.bytes(h.key.data(), h.key.size());
      h.settings = readSettings(r);
      if (!r.done() || !validText(h.name) || !validText(h.version)) return false;
      if (h.riders < 1 || h.riders > kMachineMaxRiders) return false;
      return h.mode == HelloMode::Open ? validSettings(h.settings) : allZero(h.settings, h.key);
    }
    case WireKind::Challenge:
      r.bytes(m.challenge.data(), m.challenge.size());
      return r.done();
    case WireKind::Answer:
      r.bytes(m.answer.data(), m.answer.size());
      return r.done();
    case WireKind::Welcome:
      m.welcomeMachine = r.u16();
      return r.done() && m.welcomeMachine >= 1;
    case WireKind::Refusal: {
      const std::uint8_t reason = r.u8();
      m.refusal = static_cast<WireRefusal>(reason);
      return r.done() && reason >= static_cast<std::uint8_t>(WireRefusal::Version) &&
             reason <= static_cast<std::uint8_t>(WireRefusal::BadRoute);
    }
    case WireKind::RouteChunk: {
      WireChunk& c = m.chunk;
      c.offset = r.u32();
      c.total = r.u32();
      c.length = r.u16();
      if (r.shortRead || c.length < 1 || c.length > kWireChunkBytes || c.total < 1 || c.total > kWireRouteBytes ||
          c.offset >= c.total || c.length > c.total - c.offset) {
        return false;
      }
      r.bytes(c.bytes.data(), c.length);
      std::memset(c.bytes.data() + c.length, 0, c.bytes.size() - c.length);
      return r.done();
    }
    case WireKind::Lobby:
      m.lobby.machines = r.u8();
      m.lobby.riders = r.u8();
      return r.done() && m.lobby.machines >= 1 && m.lobby.machines <= kFieldMaxRiders && m.lobby.riders >= 1 &&
             m.lobby.riders <= kFieldMaxRiders;
    case WireKind::StartNow:
    case WireKind::Leave:
      return r.done();
    case WireKind::Start: {
      WireStart& s = m.start;
      s.settings = readSettings(r);
      s.riderCount = r.u8();
      s.firstRider = r.u8();
      s.ownRiders = r.u8();
      s.startAt = r.f64();
      return r.done() && validSettings(s.settings) && s.riderCount >= 1 && s.riderCount <= kFieldMaxRiders &&
             s.firstRider >= 1 && s.ownRiders >= 1 && s.ownRiders <= kMachineMaxRiders &&
             s.firstRider + s.ownRiders - 1 <= s.riderCount && validClock(s.startAt);
    }
    case WireKind::Report: {
      WireReport& p = m.report;
      p.held = r.u32();
      p.lastTick = r.u32();
      p.ticks = r.u8();
      p.riders = r.u8();
      if (r.shortRead || p.ticks < 1 || p.ticks > kReportTicks || p.ticks - 1u > p.lastTick || p.riders < 1 ||
          p.riders > kMachineMaxRiders) {
        return false;
      }
      const int count = p.ticks * p.riders;
      p.powers.fill(0);
      for (int i = 0; i < count; ++i) {
        p.powers[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(r.u16());
        if (!validPower(p.powers[static_cast<std::size_t>(i)])) return false;
      }
      return r.done();
    }
    case WireKind::Ticks: {
      WireTicks& t = m.ticks;
      t.firstTick = r.u32();
      t.count = r.u8();
      if (r.shortRead || t.count < 1 || t.count > kTicksPerPacket || t.firstTick > kNoWireTick - t.count) return false;
      t.changes.fill(0);
      std::size_t at = 0;
      for (std::size_t k = 0; k < t.count; ++k) {
        const std::uint8_t n = r.u8();
        if (r.shortRead || n > kFieldMaxRiders || at + n > t.change.size()) return false;
        t.changes[k] = n;
        int last = 0;
        for (std::uint8_t i = 0; i < n; ++i) {
          const std::uint8_t riderByte = r.u8();
          TickChange& c = t.change[at++];
          c.rider = static_cast<std::uint8_t>(riderByte & ~kWholeBit);
          if ((riderByte & kWholeBit) != 0) {
            const auto whole = static_cast<std::int16_t>(r.u16());
            c.form = whole == kStandsValue ? ChangeForm::Stands : ChangeForm::Power;
            c.value = whole == kStandsValue ? 0 : whole;
            if (c.form == ChangeForm::Power && !validPower(c.value)) return false;
          } else {
            c.form = ChangeForm::Step;
            // The step is a signed byte: 0x80..0xFF are the negative steps.
            const int stepByte = r.u8();
            c.value = static_cast<std::int16_t>(stepByte >= 0x80 ? stepByte - 0x100 : stepByte);
            if (c.value == 0) return false;
          }
          if (r.shortRead || c.rider <= last || c.rider > kFieldMaxRiders) return false;
          last = c.rider;
        }
      }
      for (std::size_t i = at; i < t.change.size(); ++i) t.change[i] = TickChange{};
      return r.done();
    }
    case WireKind::Ping:
      m.clock.machineTime = r.f64();
      m.clock.serverTime = 0;
      return r.done() && validClock(m.clock.machineTime);
    case WireKind::Pong:
      m.clock.machineTime = r.f64();
      m.clock.serverTime = r.f64();
      return r.done() && validClock(m.clock.machineTime) && validClock(m.clock.serverTime);
  }
  return false;
}

}  // namespace

std::size_t ticksWireBytes(int ticks, std::size_t changeBytes) {
  return kHeadBytes + 5 + static_cast<std::size_t>(ticks) + changeBytes;
}

std::size_t encodeWire(const WireMessage& m, WireBytes& out) {
  Writer w{out};
  w.u8(kRaceProtocol);
  w.u8(static_cast<std::uint8_t>(m.kind));
  switch (m.kind) {
    case WireKind::Hello:
      w.u8(static_cast<std::uint8_t>(m.hello.mode));
      w.bytes(m.hello.name.data(), m.hello.name.size());
      w.bytes(m.hello.version.data(), m.hello.version.size());
      w.u8(m.hello.riders);
      w.bytes(m.hello.key.data(), m.hello.key.size());
      writeSettings(w, m.hello.settings);
      break;
    case WireKind::Challenge:
      w.bytes(m.challenge.data(), m.challenge.size());
      break;
    case WireKind::Answer:
      w.bytes(m.answer.data(), m.answer.size());
      break;
    case WireKind::Welcome:
      w.u16(m.welcomeMachine);
      break;
    case WireKind::Refusal:
      w.u8(static_cast<std::uint8_t>(m.refusal));
      break;
    case WireKind::RouteChunk:
      assert(m.chunk.length >= 1 && m.chunk.length <= kWireChunkBytes);
      w.u32(m.chunk.offset);
      w.u32(m.chunk.total);
      w.u16(m.chunk.length);
      w.bytes(m.chunk.bytes.data(), m.chunk.length);
      break;
    case WireKind::Lobby:
      w.u8(m.lobby.machines);
      w.u8(m.lobby.riders);
      break;
    case WireKind::StartNow:
    case WireKind::Leave:
      break;
    case WireKind::Start:
      writeSettings(w, m.start.settings);
      w.u8(m.start.riderCount);
      w.u8(m.start.firstRider);
      w.u8(m.start.ownRiders);
      w.f64(m.start.startAt);
      break;
    case WireKind::Report:
      w.u32(m.report.held);
      w.u32(m.report.lastTick);
      w.u8(m.report.ticks);
      w.u8(m.report.riders);
      for (int i = 0; i < m.report.ticks * m.report.riders; ++i) {
        w.u16(static_cast<std::uint16_t>(m.report.powers[static_cast<std::size_t>(i)]));
      }
      break;
    case WireKind::Ticks: {
      w.u32(m.ticks.firstTick);
      w.u8(m.ticks.count);
      std::size_t at = 0;
      for (std::size_t k = 0; k < m.ticks.count; ++k) {
        w.u8(static_cast<std::uint8_t>(m.ticks.changes[k]));
        for (std::uint16_t i = 0; i < m.ticks.changes[k]; ++i) {
          const TickChange& c = m.ticks.change[at++];
          if (c.form == ChangeForm::Step) {
            assert(c.value != 0 && c.value >= -128 && c.value <= 127);
            w.u8(c.rider);
            w.u8(static_cast<std::uint8_t>(static_cast<std::int8_t>(c.value)));
          } else {
            w.u8(static_cast<std::uint8_t>(c.rider | kWholeBit));
            w.u16(static_cast<std::uint16_t>(c.form == ChangeForm::Stands ? kStandsValue : c.value));
          }
        }
      }
      break;
    }
    case WireKind::Ping:
      w.f64(m.clock.machineTime);
      break;
    case WireKind::Pong:
      w.f64(m.clock.machineTime);
      w.f64(m.clock.serverTime);
      break;
  }
  return w.size;
}

bool decodeWire(const std::uint8_t* data, std::size_t size, WireMessage& message) {
  if (size < kHeadBytes || size > kRaceMaxBytes || data[0] != kRaceProtocol) return false;
  const std::uint8_t kind = data[1];
  if (kind < static_cast<std::uint8_t>(WireKind::Hello) || kind > static_cast<std::uint8_t>(WireKind::Leave)) {
    return false;
  }
  message.kind = static_cast<WireKind>(kind);
  Reader reader{data, size, kHeadBytes};
  return decodeBody(reader, message);
}

bool makeRaceName(const char* text, RaceName& name) {
  name.fill('\0');
  const std::size_t length = std::strlen(text);
  if (length == 0 || length > name.size()) return false;
  std::memcpy(name.data(), text, length);
  return validText(name);
}

std::array<char, kProgramVersionBytes> wireVersion(const char* version) {
  std::array<char, kProgramVersionBytes> out{};
  const std::size_t length = strnlen(version, out.size());
  std::memcpy(out.data(), version, length);
  return out;
}

const char* wireRefusalText(WireRefusal reason) {
  switch (reason) {
    case WireRefusal::Version:
      return "another program version";
    case WireRefusal::NoRace:
      return "no such race";
    case WireRefusal::NameTaken:
      return "a race of that name is open";
    case WireRefusal::WrongCode:
      return "wrong code";
    case WireRefusal::Started:
      return "the race has started";
    case WireRefusal::Full:
      return "the race is full";
    case WireRefusal::TimedOut:
      return "the join took too long";
    case WireRefusal::BadRoute:
      return "the route is no route";
  }
  return "refused";
}

}  // namespace korbalin
