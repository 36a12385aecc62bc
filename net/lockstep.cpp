#include "net/lockstep.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace korbalin {
namespace {

std::uint64_t entryOf(std::uint32_t tick, std::int16_t power) {
  return (static_cast<std::uint64_t>(tick) + 1) << 16 | static_cast<std::uint16_t>(power);
}

std::atomic<std::uint64_t>& cell(InputBoard& board, int slot, std::uint32_t tick) {
  return board.held[static_cast<std::size_t>(slot)][tick % kTickRing];
}
const std::atomic<std::uint64_t>& cell(const InputBoard& board, int slot, std::uint32_t tick) {
  return board.held[static_cast<std::size_t>(slot)][tick % kTickRing];
}

}  // namespace

int passesPerTick(double timeStep) {
  assert(timeStep > 0);
  const double passes = std::round(kTickSeconds / timeStep);
  return static_cast<int>(std::clamp(passes, 1.0, static_cast<double>(kMaxPassesPerTick)));
}

int inputDelayTicks(double roundTripSeconds, double tickSeconds) {
  assert(tickSeconds > 0);
  const double oneWay = std::max(roundTripSeconds, 0.0) / 2;
  const double ticks = std::ceil(oneWay / tickSeconds) + 1;
  return static_cast<int>(std::clamp(ticks, 1.0, static_cast<double>(kMaxInputDelay)));
}

int ticksPerStateHash(double tickSeconds) {
  assert(tickSeconds > 0);
  return static_cast<int>(std::max(1.0, std::round(1.0 / tickSeconds)));
}

void resetBoard(InputBoard& board, const std::array<std::int16_t, kRiderSlots>& startPowers, int inputDelay) {
  for (int slot = 0; slot < kRiderSlots; ++slot) {
    for (auto& entry : board.held[static_cast<std::size_t>(slot)]) entry.store(0, std::memory_order_relaxed);
    board.standsFrom[static_cast<std::size_t>(slot)].store(kNoTick, std::memory_order_relaxed);
  }
  board.nextTick.store(0, std::memory_order_relaxed);
  for (int slot = 1; slot <= kRiderCount; ++slot) {
    for (int tick = 0; tick < inputDelay; ++tick) {
      storeInput(board, slot, static_cast<std::uint32_t>(tick), startPowers[static_cast<std::size_t>(slot)]);
    }
  }
  std::atomic_thread_fence(std::memory_order_release);
}

StoreResult storeInput(InputBoard& board, int slot, std::uint32_t tick, std::int16_t power) {
  assert(slot >= 1 && slot <= kRiderCount);
  const std::uint32_t next = board.nextTick.load(std::memory_order_acquire);
  if (tick < next) return StoreResult::Old;
  if (tick - next >= kTicksAhead) return StoreResult::OutOfWindow;
  std::atomic<std::uint64_t>& entry = cell(board, slot, tick);
  if (entry.load(std::memory_order_relaxed) >> 16 == static_cast<std::uint64_t>(tick) + 1) return StoreResult::Old;
  entry.store(entryOf(tick, power), std::memory_order_release);
  return StoreResult::Stored;
}

StoreResult storeInputs(InputBoard& board, const Inputs& inputs) {
  StoreResult result = StoreResult::Old;
  const std::uint32_t first = inputs.lastTick - static_cast<std::uint32_t>(inputs.count - 1);
  for (int i = 0; i < inputs.count; ++i) {
    const StoreResult one = storeInput(board, inputs.slot, first + static_cast<std::uint32_t>(i),
                                       inputs.powers[static_cast<std::size_t>(i)]);
    if (one == StoreResult::OutOfWindow) return one;
    if (one == StoreResult::Stored) result = one;
  }
  return result;
}

bool inputFor(const InputBoard& board, int slot, std::uint32_t tick, std::int16_t& power) {
  assert(slot >= 1 && slot <= kRiderCount);
  const std::uint64_t entry = cell(board, slot, tick).load(std::memory_order_acquire);
  const bool held = entry >> 16 == static_cast<std::uint64_t>(tick) + 1;
  // Powers held before the drop still count: every machine holds the same ones.
  if (tick >= board.standsFrom[static_cast<std::size_t>(slot)].load(std::memory_order_acquire)) {
    power = 0;
    return true;
  }
  power = held ? static_cast<std::int16_t>(entry & 0xFFFF) : 0;
  return held;
}

int missingSlot(const InputBoard& board, std::uint32_t tick) {
  for (int slot = 1; slot <= kRiderCount; ++slot) {
    std::int16_t power = 0;
    if (!inputFor(board, slot, tick, power)) return slot;
  }
  return 0;
}

std::uint32_t heldThrough(const InputBoard& board, int slot, std::uint32_t fromTick) {
  std::uint32_t tick = fromTick;
  std::int16_t power = 0;
  while (tick - fromTick < kTicksAhead && inputFor(board, slot, tick, power)) ++tick;
  return tick - 1;
}

void standFrom(InputBoard& board, int slot, std::uint32_t tick) {
  std::atomic<std::uint32_t>& from = board.standsFrom[static_cast<std::size_t>(slot)];
  std::uint32_t now = from.load(std::memory_order_relaxed);
  while (tick < now && !from.compare_exchange_weak(now, tick, std::memory_order_release)) {
  }
}

bool inputsUpTo(const InputBoard& board, int slot, std::uint32_t lastTick, Inputs& inputs, std::uint32_t notBefore) {
  std::int16_t power = 0;
  if (!inputFor(board, slot, lastTick, power)) return false;
  int count = 1;
  while (count < kInputWindow && lastTick >= static_cast<std::uint32_t>(count) &&
         lastTick - static_cast<std::uint32_t>(count) >= notBefore &&
         inputFor(board, slot, lastTick - static_cast<std::uint32_t>(count), power)) {
    ++count;
  }
  inputs.slot = static_cast<std::uint8_t>(slot);
  inputs.lastTick = lastTick;
  inputs.count = static_cast<std::uint8_t>(count);
  const std::uint32_t first = lastTick - static_cast<std::uint32_t>(count - 1);
  for (int i = 0; i < count; ++i) {
    inputFor(board, slot, first + static_cast<std::uint32_t>(i), inputs.powers[static_cast<std::size_t>(i)]);
  }
  return true;
}

bool inputsForPeer(const InputBoard& board, int slot, std::uint32_t needsFrom, Inputs& inputs) {
  const std::uint32_t next = board.nextTick.load(std::memory_order_acquire);
  const std::uint32_t last = heldThrough(board, slot, next);
  // The ticks before the next were run, so they are held: a peer behind may
  // still be short of them when nothing newer is held (its message was lost
  // while the race here waits), and a standing slot is held far beyond what
  // the peer needs first.
  if (last + 1 == next && (next == 0 || needsFrom >= next)) return false;
  const auto window = static_cast<std::uint32_t>(kInputWindow);
  const std::uint32_t end = needsFrom < last && last - needsFrom >= window ? needsFrom + window - 1 : last;
  return inputsUpTo(board, slot, end, inputs, needsFrom);
}

std::uint32_t peerNeedsFrom(const InputBoard& board, int peerSlot, int inputDelay) {
  const std::uint32_t next = board.nextTick.load(std::memory_order_acquire);
  const std::uint32_t held = heldThrough(board, peerSlot, next);
  // Held through tick h: it had not run tick h - delay when it sampled h.
  const auto delay = static_cast<std::uint32_t>(inputDelay);
  return held + 1 > delay ? held - delay : 0;
}

}  // namespace korbalin
