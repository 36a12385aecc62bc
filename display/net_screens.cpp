/*
 * Puts the text of a network race's wait and of its rider-left notice on the console. For the
 * wait, drawLobby takes the block's position from lobbyPlace, then has lobbyLineText compose each
 * line from the LobbyView alone, pads it and prints it. Nothing is kept between calls, so a
 * changed view shows only when drawLobby runs again. The rider-left notice takes a separate path,
 * beside the rider's status line.
 */
#include "display/net_screens.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display/facts.h"
#include "display/figures.h"

namespace korbalin {
namespace {

// Holds the address line at its longest: 11 for the label, 63 of address, 1 for the colon, 5 of
// port and 31 for the closing remark make 111 characters, within the 127 that leave room for the
// NUL.
constexpr std::size_t kLineCapacity = 128;

std::string_view riderText(SlotRider rider, LobbyStep step) {
  switch (rider) {
    case SlotRider::Open:
      // From the start on, nobody joins.
      return step == LobbyStep::Starting ? "TEN KOMPUTER" : "ten komputer (wolne dla gracza z sieci)";
    case SlotRider::Joiner:
      return "GRACZ Z SIECI";
    case SlotRider::Own:
      return "TEN KOMPUTER";
    case SlotRider::Elsewhere:
      return "gospodarz lub inny gracz z sieci";
  }
  return "";
}

// An empty address takes the first branch whatever everyAddress says; the flag only adds its
// remark after a named address.
void addAddress(LineBuilder& line, const LobbyView& view) {
  const std::string_view address(view.address.data());
  if (address.empty()) {
    line.add("kazdy adres tego komputera, port ");
    line.addWhole(view.port);
    return;
  }
  line.add(address);
  line.add(":");
  line.addWhole(view.port);
  if (view.everyAddress) line.add(" (i inne adresy tego komputera)");
}

void addStep(LineBuilder& line, const LobbyView& view) {
  switch (view.step) {
    case LobbyStep::Hosting:
      line.add("GRACZE Z SIECI DOLACZAJA DO STARTU");
      return;
    case LobbyStep::Connecting:
      line.add("CZEKAM NA GOSPODARZA");
      return;
    case LobbyStep::Retrying:
      line.add("BRAK GOSPODARZA - PROBUJE DALEJ (PROBA ");
      line.addWhole(view.attempt);
      line.add(")");
      return;
    case LobbyStep::Welcomed:
      line.add("PRZYJETY - GOSPODARZ WYBIERA TRASE");
      return;
    case LobbyStep::Starting:
      line.add("START");
      return;
  }
}

}  // namespace

// Clearing the whole array first ends the text with a NUL, since at most 63 bytes are copied. It
// also drops the tail of a longer earlier address, which would otherwise make two views showing
// the same text compare unequal.
void setLobbyAddress(LobbyView& view, std::string_view address) {
  view.address.fill('\0');
  std::memcpy(view.address.data(), address.data(), std::min(address.size(), view.address.size() - 1));
}

std::size_t lobbyLineText(const LobbyView& view, int line, char* out, std::size_t capacity) {
  LineBuilder text{out, capacity};
  // Lines that add nothing, such as the keys line on a host, still leave a terminated empty
  // string; capacity must be at least 1.
  out[0] = '\0';
  switch (line) {
    case 0:
      text.add(view.host ? "WYSCIG PRZEZ SIEC - TEN KOMPUTER JEST GOSPODARZEM" : "WYSCIG PRZEZ SIEC - DOLACZAM");
      break;
    case 1:
      text.add(view.host ? "ADRES: " : "GOSPODARZ: ");
      addAddress(text, view);
      break;
    case 2:
      if (view.host) {
        text.add(view.code ? "KOD: wymagany" : "KOD: niewymagany");
      } else {
        text.add(view.code ? "KOD: podany" : "KOD: nie podany");
      }
      break;
    case 3:
    case 4:
    case 5: {
      const int r = line - 2;
      text.add("ZAWODNIK ");
      text.addWhole(r);
      text.add(": ");
      text.add(riderText(view.slots[static_cast<std::size_t>(r)], view.step));
      break;
    }
    case 6:
      text.add("TRASA: ");
      if (view.routeKnown) {
        // Rounds down: 1234.9 shows as 1234 m.
        text.addWhole(view.routeLength);
        text.add(" m");
      } else {
        text.add(view.host ? "do wyboru w pytaniu TRASA" : "wybiera gospodarz");
      }
      break;
    case 7:
      addStep(text, view);
      break;
    case 8:
      // From the start on, Esc leaves the race rather than the wait.
      if (!view.host && view.step != LobbyStep::Starting) text.add("Esc - koniec");
      break;
    default:
      break;
  }
  return text.length;
}

LobbyPlace lobbyPlace(bool host, int windowHeight, int cellWidth, int lineHeight) {
  // Keeps the division below from dividing by zero when the console reports no line height.
  const int step = std::max(lineHeight, 1);
  if (!host) return {cellWidth, step, step};
  // The last line a whole row above the window's foot.
  const int rows = windowHeight / step;
  // With 48 rows the block starts at row 38 and ends at row 46, leaving row 47 free; with 30 rows
  // the minimum of 24 wins over 20.
  const int first = std::max(kHostLobbyFirstRow, rows - kLobbyLines - 1);
  return {cellWidth, first * step, step};
}

void drawLobby(const LobbyView& view, Console& console) {
  const LobbyPlace place = lobbyPlace(view.host, console.height(), console.cellWidth(), console.lineHeight());
  for (int line = 0; line < kLobbyLines; ++line) {
    char content[kLineCapacity];
    const std::size_t length = lobbyLineText(view, line, content, sizeof content);
    char text[kLineCapacity];
    LineBuilder padded{text, sizeof text};
    padded.add(std::string_view(content, length));
    // Spaces print opaquely: a shorter text wipes what a longer one left.
    padded.padTo(kLobbyColumns);
    const bool slotLine = line >= 3 && line <= 5;
    // A slot line's colour number is its rider's number, 1 to 3.
    console.setColour(slotLine ? line - 2 : kProfileColour);
    console.moveTo(place.x, place.y + line * place.lineStep);
    console.print(std::string_view(text, padded.length), false);
  }
  console.setColour(kProfileColour);
  // What follows (the route's length, the start's clock) goes below the lines.
  console.moveTo(0, place.y + kLobbyLines * place.lineStep);
}

std::size_t riderLeftText(int r, char* out, std::size_t capacity) {
  const int length = std::snprintf(out, capacity, kRiderLeftText, r);
  // snprintf returns the length the whole text would have, so a cut text is counted as the
  // capacity - 1 characters really written, and an error as 0.
  return length > 0 ? std::min(static_cast<std::size_t>(length), capacity - 1) : 0;
}

void showRiderLeft(int r, const ProfileView& view, Console& console) {
  char content[kFactsCapacity];
  const std::size_t length = riderLeftText(r, content, sizeof content);
  char text[kFactsCapacity + 1];
  LineBuilder padded{text, sizeof text};
  padded.add(std::string_view(content, length));
  // Across the facts' width: no figure of the rider's facts stays beside it.
  padded.padTo(kFactsWidth);
  // Offset 0 is the row of the status line itself; the heart rate and cadence use 1, the row next
  // to it, and so stay.
  printBesideStatus(r, 0, view, std::string_view(text, padded.length), console);
}

}  // namespace korbalin
