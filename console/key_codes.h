// PC key codes: the scan-code table shared by the scripted and the SDL keyboards.
#pragma once

#include <cstdint>

namespace korbalin {

// Modifier state a keyboard reports with a key.
struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool capsLock = false;
  bool numLock = false;
};

// Code of the key at PC set-1 scan code `scan` on a US PC keyboard, as the PC
// BIOS reports it with these modifiers; 0 for a key that gives no code
// (modifier keys, unknown scan codes).
std::uint16_t pcKeyCode(int scan, const KeyModifiers& modifiers);

// Keys that a PC reports with an extended (0xE0-prefixed) scan code.
enum class ExtendedKey {
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kInsert,
  kDelete,
  kKeypadEnter,
  kKeypadSlash
};
std::uint16_t pcExtendedKeyCode(ExtendedKey key, const KeyModifiers& modifiers);

}  // namespace korbalin
