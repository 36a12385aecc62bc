// Rider kinds: who or what rides a rider, one row a kind, with the name the history stores, the text players read
// and the rules that go by the kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korbalin {

// Where a rider's power comes from, chosen at the race start.
enum class RiderKind : std::uint8_t {
  ConstantPower,  // the start power for the whole race
  Joystick,       // strokes of a joystick swung from its left half to its right
  Mouse,          // strokes of the pointer swept across the window's middle, right to left
  Device,         // the latest watts of a power meter or smart trainer
  Replay,         // a stored ride played back; polling leaves its power alone
  Peer,           // a rider on another machine of a race over the network; polling leaves its power alone
};

struct RiderKindRow {
  RiderKind kind;
  // As the history stores it: never changed, or stored races stop reading.
  const char* storedName;
  // As players read it: in the results tool's tables, and a replay's label in the window.
  const char* text;
  // A person pedals it, on this machine or another one.
  bool human;
  // The person pedals it on this machine: the ride is this player's, its ride file theirs.
  bool pedalledHere;
  // The race waits for it at the finish even as rider 3 (riders 1 and 2 are always waited for).
  bool waitedFor;
  // Its stored ride may be the ghost a "best" or "last" finds; a replay's ride is the one it replayed.
  bool ghostRide;
};

// One row a kind, in the enum's order. A peer is a person on another
// machine: a human's ride, waited for, and worth a ghost, but not this
// player's ride to write into their training log.
inline constexpr std::array<RiderKindRow, 6> kRiderKinds = {{
    {RiderKind::ConstantPower, "constant_power", "stala moc", false, false, false, true},
    {RiderKind::Joystick, "joystick", "joystick", true, true, true, true},
    {RiderKind::Mouse, "mouse", "mysz", true, true, true, true},
    {RiderKind::Device, "device", "urzadzenie", true, true, true, true},
    {RiderKind::Replay, "replay", "duch", false, false, false, false},
    {RiderKind::Peer, "peer", "przez siec", true, false, true, true},
}};

constexpr bool rowsInKindOrder() {
  for (std::size_t i = 0; i < kRiderKinds.size(); ++i) {
    if (static_cast<std::size_t>(kRiderKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(rowsInKindOrder(), "a kind's row stands at the kind's place");

inline constexpr const RiderKindRow& riderKindRow(RiderKind kind) {
  return kRiderKinds[static_cast<std::size_t>(kind)];
}

// Whether a person pedals the rider, here or on another machine.
inline constexpr bool humanRides(RiderKind kind) {
  return riderKindRow(kind).human;
}

// The name each kind is stored as, and back (nullopt for an unknown name).
inline constexpr const char* riderKindText(RiderKind kind) {
  return riderKindRow(kind).storedName;
}
inline constexpr std::optional<RiderKind> riderKindFromText(std::string_view text) {
  for (const RiderKindRow& row : kRiderKinds) {
    if (std::string_view(row.storedName) == text) return row.kind;
  }
  return std::nullopt;
}

}  // namespace korbalin
