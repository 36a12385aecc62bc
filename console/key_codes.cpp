#include "console/key_codes.h"

#include "console/memory_console.h"

namespace korbalin {
namespace {

// Characters of the main block by set-1 scan code (0x00 to 0x39), unshifted
// and shifted; NUL where a key has no character.
constexpr char kPlain[] =
    "\0\x1b"
    "1234567890-=\b\t"
    "qwertyuiop[]\r\0"
    "asdfghjkl;'`\0\\"
    "zxcvbnm,./\0*\0 ";
constexpr char kShifted[] =
    "\0\x1b"
    "!@#$%^&*()_+\b\0"
    "QWERTYUIOP{}\r\0"
    "ASDFGHJKL:\"~\0|"
    "ZXCVBNM<>?\0*\0 ";
constexpr int kMainBlockKeys = 0x3A;
static_assert(sizeof kPlain == kMainBlockKeys + 1 && sizeof kShifted == kMainBlockKeys + 1);

constexpr int kScanF1 = 0x3B;
constexpr int kScanF10 = 0x44;
constexpr int kScanF11 = 0x57;
constexpr int kScanF12 = 0x58;
// The BIOS reports F11 and F12 under these codes, not their scan codes.
constexpr int kBiosF11 = 0x85;
constexpr int kBiosF12 = 0x86;
constexpr int kScanKeypad7 = 0x47;
constexpr int kScanKeypadDot = 0x53;
constexpr int kScanKeypadMinus = 0x4A;
constexpr int kScanKeypadPlus = 0x4E;
// Keypad 7 to "." with Num Lock on; '-' and '+' keep their characters either way.
constexpr char kKeypadChars[] = "789-456+1230.";

constexpr std::uint16_t code(int scan, int character) {
  return static_cast<std::uint16_t>((scan << 8) | (character & 0xFF));
}

bool isLetter(char c) {
  return c >= 'a' && c <= 'z';
}

}  // namespace

std::uint16_t pcKeyCode(int scan, const KeyModifiers& modifiers) {
  if (scan > 0 && scan < kMainBlockKeys) {
    char plain = kPlain[scan];
    if (plain == '\0') return 0;
    if (modifiers.alt) return code(scan, 0);
    if (modifiers.ctrl && isLetter(plain)) return code(scan, plain & 0x1F);
    bool shifted = modifiers.shift;
    if (isLetter(plain) && modifiers.capsLock) shifted = !shifted;
    char character = shifted ? kShifted[scan] : plain;
    return code(scan, character);
  }
  if (scan >= kScanF1 && scan <= kScanF10) return code(scan, 0);
  if (scan == kScanF11) return code(kBiosF11, 0);
  if (scan == kScanF12) return code(kBiosF12, 0);
  if (scan >= kScanKeypad7 && scan <= kScanKeypadDot) {
    char character = kKeypadChars[scan - kScanKeypad7];
    bool digits = modifiers.numLock != modifiers.shift;
    if (scan == kScanKeypadMinus || scan == kScanKeypadPlus || digits) return code(scan, character);
    return code(scan, 0);
  }
  return 0;
}

std::uint16_t pcExtendedKeyCode(ExtendedKey key, const KeyModifiers& modifiers) {
  switch (key) {
    case ExtendedKey::kUp:
      return code(0x48, 0);
    case ExtendedKey::kDown:
      return code(0x50, 0);
    case ExtendedKey::kLeft:
      return code(0x4B, 0);
    case ExtendedKey::kRight:
      return code(0x4D, 0);
    case ExtendedKey::kHome:
      return code(0x47, 0);
    case ExtendedKey::kEnd:
      return code(0x4F, 0);
    case ExtendedKey::kPageUp:
      return code(0x49, 0);
    case ExtendedKey::kPageDown:
      return code(0x51, 0);
    case ExtendedKey::kInsert:
      return code(0x52, 0);
    case ExtendedKey::kDelete:
      return code(0x53, 0);
    // The keypad's own Enter and "/" come with the 0xE0 prefix as their scan byte.
    case ExtendedKey::kKeypadEnter:
      return code(0xE0, modifiers.ctrl ? '\n' : '\r');
    case ExtendedKey::kKeypadSlash:
      return code(0xE0, '/');
  }
  return 0;
}

std::uint16_t keyCodeForChar(char c) {
  if (c == '\n') c = '\r';
  for (int scan = 1; scan < kMainBlockKeys; ++scan) {
    if (kPlain[scan] == c && c != '\0') return pcKeyCode(scan, KeyModifiers{});
  }
  for (int scan = 1; scan < kMainBlockKeys; ++scan) {
    if (kShifted[scan] == c && c != '\0') {
      KeyModifiers shift;
      shift.shift = true;
      return pcKeyCode(scan, shift);
    }
  }
  return 0;
}

}  // namespace korbalin
