// The lockstep race's schedule: ticks of whole passes, the input delay from the round trip, the board of every
// slot's powers per tick that the race and the link thread share, and when a tick may run.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "net/message.h"
#include "riding/riding.h"

namespace korbalin {

inline constexpr double kTickSeconds = 0.05;  // s of simulated time a tick aims at
// Ticks the board holds per slot; an input may be for a tick at most
// kTicksAhead past the race's next one, so the ring never laps a tick in play.
inline constexpr std::uint32_t kTickRing = 128;
inline constexpr std::uint32_t kTicksAhead = 64;
// A peer not heard from for this long (s of wall time) is dropped.
inline constexpr double kSilenceSeconds = 10;
inline constexpr std::uint32_t kNoTick = 0xFFFFFFFFu;

// Whole passes of the time step (s) that make about kTickSeconds, at least one.
int passesPerTick(double timeStep);

// The input delay (ticks of tickSeconds) for a measured round trip (s): the
// one-way time, rounded up to whole ticks, and one tick to spare; 1 to
// kMaxInputDelay.
int inputDelayTicks(double roundTripSeconds, double tickSeconds);

// Ticks per simulated second, whose every last tick's state is compared; at least 1.
int ticksPerStateHash(double tickSeconds);

// Every slot's powers per tick. One writer per slot (the race for its own
// slots, the link thread for the others); the race's next tick moves only
// when the race has run it.
struct InputBoard {
  // Per slot: (tick + 1) << 16 | the power's 16 bits; 0 for none.
  std::array<std::array<std::atomic<std::uint64_t>, kTickRing>, kRiderSlots> held{};
  // The first tick a slot's rider stands in (0 W), kNoTick while it rides.
  std::array<std::atomic<std::uint32_t>, kRiderSlots> standsFrom{};
  std::atomic<std::uint32_t> nextTick{0};  // the race's next tick to run
};

// An empty board at tick 0, with every slot riding and holding startPowers
// (W) for the first inputDelay ticks, which no sample reaches.
void resetBoard(InputBoard& board, const std::array<std::int16_t, kRiderSlots>& startPowers, int inputDelay);

enum class StoreResult : std::uint8_t {
  Stored,
  Old,          // for a tick already run or held before: a repeat, nothing to do
  OutOfWindow,  // too far ahead of the race
};

// Holds a slot's power for a tick. The first power held for a tick stays.
StoreResult storeInput(InputBoard& board, int slot, std::uint32_t tick, std::int16_t power);

// Holds every power of an Inputs message; returns OutOfWindow when any was,
// else Stored when any was new, else Old.
StoreResult storeInputs(InputBoard& board, const Inputs& inputs);

// The slot's power for a tick; false when it is not held. A standing slot
// holds 0 W from its first standing tick on.
bool inputFor(const InputBoard& board, int slot, std::uint32_t tick, std::int16_t& power);

// The first slot whose power for the tick is missing; 0 when all are held,
// and the tick may run.
int missingSlot(const InputBoard& board, std::uint32_t tick);

// The last tick of the unbroken run of held powers from fromTick on, or
// fromTick - 1 when fromTick is missing (never beyond kTicksAhead of it).
std::uint32_t heldThrough(const InputBoard& board, int slot, std::uint32_t fromTick);

// The slot's rider stands from the tick on; an earlier standing tick stays.
void standFrom(InputBoard& board, int slot, std::uint32_t tick);

// The Inputs message of a slot's held powers up to lastTick, at most
// kInputWindow of them, going back no further than the first unheld one nor
// before notBefore; false when lastTick itself is not held.
bool inputsUpTo(const InputBoard& board, int slot, std::uint32_t lastTick, Inputs& inputs, std::uint32_t notBefore = 0);

// The Inputs message of a slot's powers for a peer that can still be short of
// needsFrom (peerNeedsFrom, the least over the slots it judges by): what it
// needs first goes first, as far as one message reaches from there; when it
// needs nothing older, the newest held run. False when the peer needs nothing
// held here.
bool inputsForPeer(const InputBoard& board, int slot, std::uint32_t needsFrom, Inputs& inputs);

// The earliest tick a peer can still be short of: it samples its own slot for
// the input delay ahead of the tick it runs, so it has run every tick more than
// the delay before the last of its powers held here.
std::uint32_t peerNeedsFrom(const InputBoard& board, int peerSlot, int inputDelay);

}  // namespace korbalin
