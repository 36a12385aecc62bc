// The real console: an SDL2 window showing the software canvas, with keyboard, game controllers, joysticks and mouse.
#pragma once

#include <memory>
#include <string>

#include "console/console.h"

namespace korbalin {

// Opens the window titled "KORBALIN". On failure returns null and puts what is
// missing (no display, no font, ...) into error.
std::unique_ptr<Console> openSdlConsole(std::string& error);

}  // namespace korbalin
