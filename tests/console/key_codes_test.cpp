#include "console/key_codes.h"

#include <gtest/gtest.h>

#include "console/memory_console.h"
#include "console/sdl_window_console.h"

namespace korbalin {
namespace {

TEST(KeyCodes, CharactersAsAPcKeyboardSendsThem) {
  struct Case {
    char c;
    std::uint16_t code;
  };
  const Case cases[] = {
      {'a', 0x1E61},         {'A', 0x1E41}, {'z', 0x2C7A}, {'1', 0x0231},  {'0', 0x0B30},     {' ', 0x3920},
      {'-', 0x0C2D},         {'.', 0x342E}, {',', 0x332C}, {'!', 0x0221},  {'\r', kKeyEnter}, {'\n', kKeyEnter},
      {'\b', kKeyBackspace}, {27, kKeyEsc}, {'"', 0x2822}, {'\t', 0x0F09}, {'\x01', 0},
  };
  for (const Case& c : cases) EXPECT_EQ(keyCodeForChar(c.c), c.code) << static_cast<int>(c.c);
}

TEST(KeyCodes, SdlKeysWithModifiers) {
  struct Case {
    SDL_Scancode scancode;
    Uint16 modifiers;
    std::uint16_t code;
  };
  const Case cases[] = {
      {SDL_SCANCODE_ESCAPE, KMOD_NONE, 283},
      {SDL_SCANCODE_RETURN, KMOD_NONE, 0x1C0D},
      {SDL_SCANCODE_BACKSPACE, KMOD_NONE, 0x0E08},
      {SDL_SCANCODE_A, KMOD_NONE, 0x1E61},
      {SDL_SCANCODE_A, KMOD_LSHIFT, 0x1E41},
      {SDL_SCANCODE_A, KMOD_CAPS, 0x1E41},
      {SDL_SCANCODE_A, KMOD_CAPS | KMOD_RSHIFT, 0x1E61},
      {SDL_SCANCODE_A, KMOD_LCTRL, 0x1E01},
      {SDL_SCANCODE_A, KMOD_LALT, 0x1E00},
      {SDL_SCANCODE_1, KMOD_NONE, 0x0231},
      {SDL_SCANCODE_1, KMOD_SHIFT, 0x0221},
      {SDL_SCANCODE_0, KMOD_NONE, 0x0B30},
      {SDL_SCANCODE_SPACE, KMOD_NONE, 0x3920},
      {SDL_SCANCODE_MINUS, KMOD_NONE, 0x0C2D},
      {SDL_SCANCODE_PERIOD, KMOD_NONE, 0x342E},
      {SDL_SCANCODE_COMMA, KMOD_NONE, 0x332C},
      {SDL_SCANCODE_RIGHT, KMOD_NONE, 0x4D00},
      {SDL_SCANCODE_LEFT, KMOD_NUM, 0x4B00},
      {SDL_SCANCODE_UP, KMOD_NONE, 0x4800},
      {SDL_SCANCODE_DOWN, KMOD_NONE, 0x5000},
      {SDL_SCANCODE_KP_7, KMOD_NUM, 0x4737},
      {SDL_SCANCODE_KP_0, KMOD_NUM, 0x5230},
      {SDL_SCANCODE_KP_PERIOD, KMOD_NUM, 0x532E},
      {SDL_SCANCODE_KP_6, KMOD_NONE, 0x4D00},
      {SDL_SCANCODE_KP_MINUS, KMOD_NONE, 0x4A2D},
      {SDL_SCANCODE_KP_ENTER, KMOD_NONE, 0xE00D},
      {SDL_SCANCODE_F1, KMOD_NONE, 0x3B00},
      {SDL_SCANCODE_F12, KMOD_NONE, 0x8600},
      {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, 0},
      {SDL_SCANCODE_CAPSLOCK, KMOD_NONE, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyCodeForSdl(c.scancode, c.modifiers), c.code) << SDL_GetScancodeName(c.scancode) << " " << c.modifiers;
  }
}

TEST(StickReading, ThePlainPositionWithTheMiddleAtRestAndThePadFullRight) {
  struct Step {
    int axis;
    bool padRight;
    std::uint16_t reading;
  };
  // No state: each reading is the position alone, whatever came before.
  const Step steps[] = {
      {0, false, kStickResting},
      {1, false, 32768},
      {-1, false, 32766},
      {-500, false, 32267},
      {16500, false, 49267},
      {8000, false, 40767},
      {32767, false, 65534},
      {-32767, false, 0},
      {-32768, false, 0},
      {0, true, kStickFullRight},
      {-32768, true, kStickFullRight},
      {9000, false, 41767},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(stickReading(step.axis, step.padRight), step.reading) << step.axis << " " << step.padRight;
  }
}

}  // namespace
}  // namespace korbalin
