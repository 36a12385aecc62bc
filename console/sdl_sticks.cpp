#include <SDL.h>

#include <algorithm>

#include "console/sdl_window_console.h"

namespace korbalin {

std::uint16_t stickReading(int axis, bool padRight) {
  if (padRight) return kStickFullRight;
  return static_cast<std::uint16_t>(std::clamp(axis, -32767, 32767) + kStickResting);
}

void SdlConsole::addDevice(int deviceIndex) {
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  for (const Stick& stick : sticks_) {
    if (stick.id == id) return;
  }
  // Slots fill in connection order; a device beyond the two waits unused, so
  // that no stick moves into another rider's slot during a race.
  for (Stick& stick : sticks_) {
    if (stick.id >= 0) continue;
    if (SDL_IsGameController(deviceIndex)) {
      stick.controller = SDL_GameControllerOpen(deviceIndex);
      if (stick.controller) stick.joystick = SDL_GameControllerGetJoystick(stick.controller);
    }
    if (!stick.joystick) stick.joystick = SDL_JoystickOpen(deviceIndex);
    if (!stick.joystick) return;
    stick.id = SDL_JoystickInstanceID(stick.joystick);
    return;
  }
}

void SdlConsole::removeDevice(SDL_JoystickID id) {
  for (Stick& stick : sticks_) {
    if (stick.id != id) continue;
    if (stick.controller) {
      SDL_GameControllerClose(stick.controller);
    } else if (stick.joystick) {
      SDL_JoystickClose(stick.joystick);
    }
    stick = Stick{};
  }
}

std::uint16_t SdlConsole::joystickX(int selector) {
  service();
  if (selector < 0 || selector > 2) return kStickResting;
  Stick& stick = sticks_[selector == 2 ? 1 : 0];
  if (stick.id < 0) return kStickResting;
  int axis = 0;
  bool padRight = false;
  if (stick.controller) {
    axis = SDL_GameControllerGetAxis(stick.controller, SDL_CONTROLLER_AXIS_LEFTX);
    padRight = SDL_GameControllerGetButton(stick.controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) != 0;
  } else {
    if (SDL_JoystickNumAxes(stick.joystick) > 0) axis = SDL_JoystickGetAxis(stick.joystick, 0);
    if (SDL_JoystickNumHats(stick.joystick) > 0)
      padRight = (SDL_JoystickGetHat(stick.joystick, 0) & SDL_HAT_RIGHT) != 0;
  }
  return stickReading(axis, padRight);
}

bool SdlConsole::joystickConnected(int selector) {
  service();
  if (selector < 0 || selector > 2) return false;
  return sticks_[selector == 2 ? 1 : 0].id >= 0;
}

}  // namespace korbalin
