#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "console/memory_console.h"

// Counts every heap allocation of this test program, so a test can check that
// a stretch of code allocates nothing. AddressSanitizer keeps its own
// allocator (and the GL driver mixes allocators), so there nothing is counted.
#if defined(__SANITIZE_ADDRESS__)
#define KORBALIN_COUNTS_ALLOCATIONS 0
#else
#define KORBALIN_COUNTS_ALLOCATIONS 1
#endif

namespace {
std::atomic<long> allocations{0};
}

#if KORBALIN_COUNTS_ALLOCATIONS

void* operator new(std::size_t size) {
  ++allocations;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
#endif

namespace korbalin {
namespace {

// What the race loop does on every pass must not allocate once the console is built.
TEST(RaceLoopDrawing, AllocatesNothing) {
  if (!KORBALIN_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
  MemoryConsole console;
  console.recordPrints = false;
  console.onPollKey = [](MemoryConsole& self) { self.advanceClockSeconds(0.001); };
  const long before = allocations.load();
  for (int pass = 0; pass < 200; ++pass) {
    console.setColour(pass % 4);
    console.moveToCell(1, 1 + pass % 3);
    console.print("V:  40,12 km/h   S: 5980 m   Łódź żółć ĄĘŚŹŃ", false);
    console.printNumber(pass * 0.5, true);
    console.moveTo(pass, 300);
    console.print("o&o", false);
    console.line(0, pass, 1023, 767 - pass);
    console.pollKey();
    console.joystickX(pass % 3);
    console.mouseX();
    console.clockDays();
  }
  EXPECT_EQ(allocations.load() - before, 0);
}

}  // namespace
}  // namespace korbalin
