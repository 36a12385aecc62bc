// Screens of a race over the network: the wait before the start (the host's address, whether a code is asked, each
// slot and who rides it, the route, how the joining goes) and the notice of a machine that left the race.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "display/display.h"
#include "riding/riding.h"

namespace korbalin {

// Who rides a slot, as this machine knows it before the start.
enum class SlotRider : std::uint8_t {
  Open,       // on the host: no machine has joined for it (yet), so this machine rides it
  Joiner,     // on the host: a machine that joined rides it
  Own,        // on a joiner: this machine rides it
  Elsewhere,  // on a joiner: the host or another joiner rides it
};

// How far this machine is with the race before its start.
enum class LobbyStep : std::uint8_t {
  Hosting,     // the host takes machines in while its player answers the prompts
  Connecting,  // a joiner's first try to reach the host
  Retrying,    // a joiner tries again: the host did not answer, or left before the start
  Welcomed,    // the host took the joiner in and chooses the route
  Starting,    // the route is known: the countdown comes
};

inline constexpr std::size_t kLobbyAddressCapacity = 64;
// Lines of the wait: title, address, code, three slots, route, step, keys.
inline constexpr int kLobbyLines = 9;
// Cells every line is padded to, so that a shorter text wipes a longer one.
inline constexpr int kLobbyColumns = 64;
// The host's block stands below the title screen, the prompts and the route's
// length, this many text rows from the top at least.
inline constexpr int kHostLobbyFirstRow = 24;

struct LobbyView {
  bool host = false;
  // The host's address as the joiner names it or the host listens on;
  // NUL-terminated; may be empty on a host that listens on every address.
  std::array<char, kLobbyAddressCapacity> address{};
  std::uint16_t port = 0;
  // The host listens on each of its addresses: the address is one of them.
  bool everyAddress = false;
  // On the host: its machines must give a code. On a joiner: it gives one.
  // The code itself is never shown.
  bool code = false;
  std::array<SlotRider, kRiderSlots> slots{};  // index 0 unused
  LobbyStep step = LobbyStep::Connecting;
  int attempt = 1;  // a joiner's try to reach the host, from 1
  bool routeKnown = false;
  double routeLength = 0;  // m, once known
  bool operator==(const LobbyView&) const = default;
};

// The view's address field from a text, cut to fit.
void setLobbyAddress(LobbyView& view, std::string_view address);

// Writes line `line` (0 to kLobbyLines - 1) of the wait into out, without
// padding; returns its length.
std::size_t lobbyLineText(const LobbyView& view, int line, char* out, std::size_t capacity);

// Where the wait's lines stand, from the console's text cell.
struct LobbyPlace {
  int x = 0;         // pixels, the lines' left edge
  int y = 0;         // pixels, the first line's top
  int lineStep = 0;  // pixels from a line to the next
};
// A joiner's wait fills the window from its second row; the host's block
// stands at the window's foot, below its prompts (never above text row
// kHostLobbyFirstRow).
LobbyPlace lobbyPlace(bool host, int windowHeight, int cellWidth, int lineHeight);

// Draws the wait's lines, each padded across kLobbyColumns cells (the
// slots in their riders' colours), at the view's place in the window; the
// text position is left at the start of the row below them.
void drawLobby(const LobbyView& view, Console& console);

// "ZAWODNIK 3 ROZLACZONY": said beside the status line of a rider whose
// machine left the race, in place of its facts (which it wipes).
inline constexpr const char* kRiderLeftText = "ZAWODNIK %d ROZLACZONY";
std::size_t riderLeftText(int r, char* out, std::size_t capacity);
void showRiderLeft(int r, const ProfileView& view, Console& console);

}  // namespace korbalin
