// The messages of races through a server: their records, the encoder and a strict decoder that takes only a message
// of this protocol's version, of a known kind, of exactly its size and with every field in range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "riding/field.h"

namespace korbalin {

// The first byte of every message; a machine of another protocol is refused.
inline constexpr std::uint8_t kRaceProtocol = 1;

enum class WireKind : std::uint8_t {
  Hello = 1,   // machine to server: open or join a race by name, with the machine's riders
  Challenge,   // server to machine: the bytes to answer with the race's code
  Answer,      // machine to server: the answer
  Welcome,     // server to machine: it is in the race
  Refusal,     // server to machine: why it is not
  RouteChunk,  // the opening machine to the server, the server to a joiner: a piece of the route's text
  Lobby,       // server to machine: who is in the race before its start
  StartNow,    // the opening machine to the server: start the countdown
  Start,       // server to machine: the race's settings, the machine's riders and the start on the server's clock
  Report,      // machine to server: its riders' powers for its last ticks, and the ticks it holds
  Ticks,       // server to machine: closed ticks, the powers that changed in each
  Ping,        // machine to server: its clock
  Pong,        // server to machine: the machine's clock back, with the server's
  Leave,       // machine to server: its riders stand from now on
};

inline constexpr std::size_t kRaceMaxBytes = 1024;  // no message is longer
inline constexpr std::size_t kRaceNameBytes = 32;   // a race's name, at most this long
inline constexpr std::size_t kProgramVersionBytes = 16;
inline constexpr std::size_t kChallengeBytes = 16;
inline constexpr std::size_t kMacBytes = 32;
inline constexpr std::size_t kWireChunkBytes = 960;
// The route's text as the table holds it, each point at most 64 characters.
inline constexpr std::size_t kWireRouteBytes = kPointSlots * 64;
inline constexpr int kMachineMaxRiders = kRiderCount;  // riders one machine brings
inline constexpr int kReportTicks = 8;                 // ticks of powers one report repeats, the newest last
inline constexpr int kTicksPerPacket = 32;             // closed ticks one Ticks message carries at most
// Changes one Ticks message carries at most: what fits its bytes.
inline constexpr int kTicksMaxChanges = 510;
inline constexpr std::uint32_t kNoWireTick = 0xFFFFFFFFu;
inline constexpr std::int16_t kMaxWirePower = 20000;  // W

enum class HelloMode : std::uint8_t { Open = 1, Join = 2 };

using RaceName = std::array<char, kRaceNameBytes>;  // printable ASCII, NUL padded, not empty
using RaceKey = std::array<std::uint8_t, kMacBytes>;

// The race's settings as the opening machine chose them.
struct RaceSettings {
  double riderMass = 0;  // kg, rider 1's; the others follow from it
  double timeStep = 0;   // s of simulated time per pass
  double pace = 0;       // simulated seconds per wall-clock second
  std::uint16_t passesPerTick = 0;
  std::uint32_t routeBytes = 0;  // the route text's size
};

struct WireHello {
  HelloMode mode = HelloMode::Join;
  RaceName name{};
  std::array<char, kProgramVersionBytes> version{};  // printable ASCII, NUL padded
  std::uint8_t riders = 0;                           // 1 to kMachineMaxRiders
  // Open only (all zero in a join): the key the joiners' answers are made
  // with, and the settings.
  RaceKey key{};
  RaceSettings settings;
};

enum class WireRefusal : std::uint8_t {
  Version = 1,  // another program or protocol version
  NoRace,       // no race of that name (yet) to join
  NameTaken,    // a race of that name is open already
  WrongCode,    // the answer does not match the race's code
  Started,      // the race has started
  Full,         // no room for the machine's riders
  TimedOut,     // the join was not done in time
  BadRoute,     // the route's text is no route
};

struct WireChunk {
  std::uint32_t offset = 0;  // bytes of the text before this piece
  std::uint32_t total = 0;   // bytes of the whole text, 1 to kWireRouteBytes
  std::uint16_t length = 0;  // bytes in this piece, 1 to kWireChunkBytes
  std::array<char, kWireChunkBytes> bytes{};
};

struct WireLobby {
  std::uint8_t machines = 0;
  std::uint8_t riders = 0;
};

struct WireStart {
  RaceSettings settings;
  std::uint8_t riderCount = 0;  // of the whole race, 1 to kFieldMaxRiders
  std::uint8_t firstRider = 0;  // this machine's first rider
  std::uint8_t ownRiders = 0;   // this machine's riders, from firstRider on
  double startAt = 0;           // s on the server's clock: tick 0 starts
};

struct WireReport {
  std::uint32_t held = kNoWireTick;  // the last tick the machine holds with all before it; kNoWireTick for none
  std::uint32_t lastTick = 0;        // the tick of the last powers
  std::uint8_t ticks = 0;            // 1 to kReportTicks, no more than lastTick + 1
  std::uint8_t riders = 0;           // 1 to kMachineMaxRiders
  // W, tick by tick from lastTick - ticks + 1, each tick's riders in order.
  std::array<std::int16_t, kReportTicks * kMachineMaxRiders> powers{};
};

// How a change says a rider's new power: most changes are small steps from
// the power before, and travel in one byte.
enum class ChangeForm : std::uint8_t {
  Step,    // value: W more than in the tick before, -128 to 127 and not 0
  Power,   // value: the power, 0 to kMaxWirePower W
  Stands,  // 0 W from this tick on, out of the race; value 0
};

// One rider's new power in a closed tick, or its standing from it on.
struct TickChange {
  std::uint8_t rider = 0;  // 1 to kFieldMaxRiders, ascending within a tick
  ChangeForm form = ChangeForm::Power;
  std::int16_t value = 0;
};

// The bytes of a change on the wire.
inline std::size_t changeWireBytes(const TickChange& change) {
  return change.form == ChangeForm::Step ? 2 : 3;
}

struct WireTicks {
  std::uint32_t firstTick = 0;
  std::uint8_t count = 0;                                // 1 to kTicksPerPacket
  std::array<std::uint16_t, kTicksPerPacket> changes{};  // per tick
  std::array<TickChange, kTicksMaxChanges> change{};     // every tick's changes, one tick after the other
};

struct WireClock {
  double machineTime = 0;  // s on the machine's clock
  double serverTime = 0;   // s on the server's clock, Pong only
};

// One message; only the member of its kind counts.
struct WireMessage {
  WireKind kind = WireKind::Hello;
  WireHello hello;
  std::array<std::uint8_t, kChallengeBytes> challenge{};
  std::array<std::uint8_t, kMacBytes> answer{};
  std::uint16_t welcomeMachine = 0;  // the server's number of the machine in the race, from 1
  WireRefusal refusal = WireRefusal::Version;
  WireChunk chunk;
  WireLobby lobby;
  WireStart start;
  WireReport report;
  WireTicks ticks;
  WireClock clock;
};

using WireBytes = std::array<std::uint8_t, kRaceMaxBytes>;

// Writes the message (which must be valid) into out; returns its size.
std::size_t encodeWire(const WireMessage& message, WireBytes& out);

// Fills message from exactly size bytes; false, with message of no use, for
// another protocol, an unknown kind, a size other than the kind's or a
// field out of range.
bool decodeWire(const std::uint8_t* data, std::size_t size, WireMessage& message);

// The bytes a Ticks message of these ticks takes, its changes taking changeBytes.
std::size_t ticksWireBytes(int ticks, std::size_t changeBytes);

// A race's name from text (false for an empty one, one too long, or one
// with a character that is not printable ASCII).
bool makeRaceName(const char* text, RaceName& name);

// The program version as the hello carries it (cut at kProgramVersionBytes).
std::array<char, kProgramVersionBytes> wireVersion(const char* version);

// Why a machine was refused, in a few words for the error stream.
const char* wireRefusalText(WireRefusal reason);

}  // namespace korbalin
