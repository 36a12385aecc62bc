/*
 * Checks the wording and the placing of what a race over the network puts on the screen: the lobby
 * block, the notice for a rider who has left, and the finish box. The lobby tests fill a LobbyView
 * by hand, so no connection is made; its wording is read straight from lobbyLineText, and its
 * placing from what drawLobby prints on a MemoryConsole. That console records prints in order and
 * keeps the pixels. Tests that index the record therefore either start from a new console or clear
 * the prints left by earlier drawing.
 */
#include "display/net_screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/memory_console.h"
#include "display/facts.h"
#include "display/finish.h"
#include "tests/core/support.h"

namespace korbalin {
namespace {

// Collects the block's text without a console, so the wording cases depend on neither font nor
// window, and the lines come without the padding that drawLobby adds.
std::vector<std::string> lobbyLines(const LobbyView& view) {
  std::vector<std::string> lines;
  for (int line = 0; line < kLobbyLines; ++line) {
    char text[128];
    // The call's result is the string's length, so a wrong count shows up as a cut or overlong
    // line. Both arguments are evaluated before the string is built, so the buffer is filled by
    // the time it is copied.
    lines.emplace_back(text, lobbyLineText(view, line, text, sizeof text));
  }
  return lines;
}

// Slots are indexed by rider number, so the first of the array's entries belongs to no rider:
// {Open, Open, Joiner, Open} puts the joiner on rider 2.
LobbyView hostView(std::string_view address, bool code, std::array<SlotRider, kRiderSlots> slots) {
  LobbyView view;
  view.host = true;
  setLobbyAddress(view, address);
  view.port = 4780;
  view.code = code;
  view.slots = slots;
  view.step = LobbyStep::Hosting;
  return view;
}

// A joiner's view has one slot of its own and the others elsewhere: own = 3 marks riders 1 and 2
// as Elsewhere. The attempt number shows only in the Retrying line; the Connecting line has no
// number.
LobbyView joinerView(int own, LobbyStep step, int attempt = 1) {
  LobbyView view;
  setLobbyAddress(view, "rower.example");
  view.port = 4781;
  view.code = true;
  for (int r = 1; r <= kRiderCount; ++r) view.slots[r] = r == own ? SlotRider::Own : SlotRider::Elsewhere;
  view.step = step;
  view.attempt = attempt;
  return view;
}

// One view and the text expected for it. The name becomes part of the test's name, so it has to be
// unique in the table and made of letters and digits.
struct LobbyCase {
  const char* name;
  LobbyView view;
  std::vector<std::string> lines;  // the wait's nine lines
};

class Lobby : public ::testing::TestWithParam<LobbyCase> {};

// The address as given, whether a code is asked or given (never the code),
// who rides each slot, the route, and how far the joining has come.
TEST_P(Lobby, SaysWhereWhoAndHowFar) {
  EXPECT_EQ(lobbyLines(GetParam().view), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Views, Lobby,
    ::testing::Values(
        LobbyCase{"HostWithAJoinerOnRiderTwo",
                  hostView("192.168.1.5", true, {SlotRider::Open, SlotRider::Open, SlotRider::Joiner, SlotRider::Open}),
                  {"WYSCIG PRZEZ SIEC - TEN KOMPUTER JEST GOSPODARZEM", "ADRES: 192.168.1.5:4780", "KOD: wymagany",
                   "ZAWODNIK 1: ten komputer (wolne dla gracza z sieci)", "ZAWODNIK 2: GRACZ Z SIECI",
                   "ZAWODNIK 3: ten komputer (wolne dla gracza z sieci)", "TRASA: do wyboru w pytaniu TRASA",
                   "GRACZE Z SIECI DOLACZAJA DO STARTU", ""}},
        LobbyCase{"HostOnEveryAddressWithoutACode",
                  hostView("", false, {SlotRider::Open, SlotRider::Joiner, SlotRider::Open, SlotRider::Joiner}),
                  {"WYSCIG PRZEZ SIEC - TEN KOMPUTER JEST GOSPODARZEM", "ADRES: kazdy adres tego komputera, port 4780",
                   "KOD: niewymagany", "ZAWODNIK 1: GRACZ Z SIECI",
                   "ZAWODNIK 2: ten komputer (wolne dla gracza z sieci)", "ZAWODNIK 3: GRACZ Z SIECI",
                   "TRASA: do wyboru w pytaniu TRASA", "GRACZE Z SIECI DOLACZAJA DO STARTU", ""}},
        LobbyCase{"HostOnEveryAddressNamesOne",
                  [] {
                    // The empty braces value-initialise the slots, and the expected lines show
                    // that such a slot reads as open to a network player.
                    LobbyView view = hostView("192.168.1.5", false, {});
                    // With this set the address is still named and a note on the others follows
                    // it; an empty address, as in the case before, gives the port alone.
                    view.everyAddress = true;
                    return view;
                  }(),
                  {"WYSCIG PRZEZ SIEC - TEN KOMPUTER JEST GOSPODARZEM",
                   "ADRES: 192.168.1.5:4780 (i inne adresy tego komputera)", "KOD: niewymagany",
                   "ZAWODNIK 1: ten komputer (wolne dla gracza z sieci)",
                   "ZAWODNIK 2: ten komputer (wolne dla gracza z sieci)",
                   "ZAWODNIK 3: ten komputer (wolne dla gracza z sieci)", "TRASA: do wyboru w pytaniu TRASA",
                   "GRACZE Z SIECI DOLACZAJA DO STARTU", ""}},
        LobbyCase{"HostAtTheStart",
                  [] {
                    LobbyView view = hostView("192.168.1.5", true,
                                              {SlotRider::Open, SlotRider::Joiner, SlotRider::Open, SlotRider::Open});
                    // At the start the open slots stop being on offer: riders 2 and 3 change from
                    // "ten komputer (wolne dla gracza z sieci)" to plain "TEN KOMPUTER".
                    view.step = LobbyStep::Starting;
                    view.routeKnown = true;
                    view.routeLength = 600;
                    return view;
                  }(),
                  {"WYSCIG PRZEZ SIEC - TEN KOMPUTER JEST GOSPODARZEM", "ADRES: 192.168.1.5:4780", "KOD: wymagany",
                   "ZAWODNIK 1: GRACZ Z SIECI", "ZAWODNIK 2: TEN KOMPUTER", "ZAWODNIK 3: TEN KOMPUTER", "TRASA: 600 m",
                   "START", ""}},
        LobbyCase{"JoinerOnItsFirstTry",
                  joinerView(3, LobbyStep::Connecting),
                  {"WYSCIG PRZEZ SIEC - DOLACZAM", "GOSPODARZ: rower.example:4781", "KOD: podany",
                   "ZAWODNIK 1: gospodarz lub inny gracz z sieci", "ZAWODNIK 2: gospodarz lub inny gracz z sieci",
                   "ZAWODNIK 3: TEN KOMPUTER", "TRASA: wybiera gospodarz", "CZEKAM NA GOSPODARZA", "Esc - koniec"}},
        LobbyCase{
            "JoinerTryingAgain",
            joinerView(1, LobbyStep::Retrying, 12),
            {"WYSCIG PRZEZ SIEC - DOLACZAM", "GOSPODARZ: rower.example:4781", "KOD: podany", "ZAWODNIK 1: TEN KOMPUTER",
             "ZAWODNIK 2: gospodarz lub inny gracz z sieci", "ZAWODNIK 3: gospodarz lub inny gracz z sieci",
             "TRASA: wybiera gospodarz", "BRAK GOSPODARZA - PROBUJE DALEJ (PROBA 12)", "Esc - koniec"}},
        LobbyCase{"JoinerTakenIn",
                  joinerView(2, LobbyStep::Welcomed),
                  {"WYSCIG PRZEZ SIEC - DOLACZAM", "GOSPODARZ: rower.example:4781", "KOD: podany",
                   "ZAWODNIK 1: gospodarz lub inny gracz z sieci", "ZAWODNIK 2: TEN KOMPUTER",
                   "ZAWODNIK 3: gospodarz lub inny gracz z sieci", "TRASA: wybiera gospodarz",
                   "PRZYJETY - GOSPODARZ WYBIERA TRASE", "Esc - koniec"}},
        LobbyCase{"JoinerWithTheRoute",
                  [] {
                    LobbyView view = joinerView(2, LobbyStep::Starting);
                    view.code = false;
                    view.routeKnown = true;
                    // The fraction tells cutting from rounding: the line must say 17250 m, where
                    // rounding would give 17251 m.
                    view.routeLength = 17250.6;
                    return view;
                  }(),
                  {"WYSCIG PRZEZ SIEC - DOLACZAM", "GOSPODARZ: rower.example:4781", "KOD: nie podany",
                   "ZAWODNIK 1: gospodarz lub inny gracz z sieci", "ZAWODNIK 2: TEN KOMPUTER",
                   "ZAWODNIK 3: gospodarz lub inny gracz z sieci", "TRASA: 17250 m", "START", ""}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The kept text is one character shorter than the capacity, which leaves room for the terminating
// zero. Reading it back through data() needs that zero, so a missing one would fail here too. The
// 200 letters have to stay at least as many as the capacity less one.
TEST(LobbyAddress, ALongNameIsCutToFit) {
  LobbyView view;
  setLobbyAddress(view, std::string(200, 'a'));
  EXPECT_EQ(std::string(view.address.data()), std::string(kLobbyAddressCapacity - 1, 'a'));
}

struct PlaceCase {
  const char* name;
  bool host;
  int width;
  int height;
  int fontSize;
  int firstRow;  // text rows above the first line; -1: the last line a row above the foot
};

class LobbyPlacement : public ::testing::TestWithParam<PlaceCase> {};

// Each line at the cell's width in and one measured line below the last;
// the host's block at the foot, never over the title screen and prompts;
// every line padded, in the rider's colour on the slot lines.
TEST_P(LobbyPlacement, LinesStandOnTheMeasuredTextCell) {
  const PlaceCase& c = GetParam();
  MemoryConsole console(c.width, c.height);
  console.setFontSize(c.fontSize);
  // Measured after the font size is set, because the larger fonts change both figures and every
  // position below is derived from them.
  const int cell = console.cellWidth();
  const int line = console.lineHeight();
  ASSERT_GT(cell, 0);
  LobbyView view = c.host ? hostView("10.0.0.1", false, {}) : joinerView(2, LobbyStep::Connecting);
  drawLobby(view, console);
  const std::vector<PrintRecord>& prints = console.prints();
  ASSERT_EQ(prints.size(), static_cast<std::size_t>(kLobbyLines));
  for (int i = 0; i < kLobbyLines; ++i) {
    const PrintRecord& print = prints[static_cast<std::size_t>(i)];
    EXPECT_EQ(print.x, cell) << i;
    // A known first row pins each line exactly: row 49 with 13 pixel lines puts the first at y =
    // 637 and the ninth at 741. With -1 only the spacing is checked here, and the foot further
    // down.
    if (c.firstRow >= 0) {
      EXPECT_EQ(print.y, (c.firstRow + i) * line) << i;
    } else {
      EXPECT_EQ(print.y, prints[0].y + i * line) << i;
    }
    EXPECT_EQ(print.text.size(), static_cast<std::size_t>(kLobbyColumns)) << i;
    EXPECT_EQ(print.colour, i >= 3 && i <= 5 ? i - 2 : kProfileColour) << i;
  }
  if (c.firstRow < 0) {
    // The block's lower edge must leave at least one whole text row free under it, but fewer than
    // two. With 13 pixel lines in 768 pixels that would allow 743 to 755.
    const int bottom = prints.back().y + line;
    EXPECT_LE(bottom, c.height - line);
    EXPECT_GT(bottom, c.height - 2 * line);
  }
  // The drawing must also leave the console ready for what is printed next: the usual colour, and
  // the cursor at the left edge just under the block.
  EXPECT_EQ(console.colour(), kProfileColour);
  EXPECT_EQ(console.textX(), 0);
  EXPECT_EQ(console.textY(), prints.back().y + line);
}

// The row at the foot is the window's rows less one free row and the nine lines: 59 - 1 - 9 = 49.
// In the short window that sum gives 23 - 1 - 9 = 13, but the expected row is the fixed
// kHostLobbyFirstRow.
INSTANTIATE_TEST_SUITE_P(Windows, LobbyPlacement,
                         ::testing::Values(PlaceCase{"JoinerFromTheSecondRow", false, 1024, 768, kDefaultFontSize, 1},
                                           PlaceCase{"JoinerInALargerFont", false, 1024, 768, 22, 1},
                                           // 768 / 13 = 59 rows: the last line on row 58, one above the foot.
                                           PlaceCase{"HostAtTheFoot", true, 1024, 768, kDefaultFontSize, 49},
                                           PlaceCase{"HostAtTheFootInALargerFont", true, 1920, 1080, 22, -1},
                                           // 300 / 13 = 23 rows: the block still stands below the prompts.
                                           PlaceCase{"HostInAShortWindowBelowThePrompts", true, 640, 300,
                                                     kDefaultFontSize, kHostLobbyFirstRow}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A slot taken after the block was drawn: its shorter line leaves nothing
// of the longer one it replaced.
TEST(LobbyRedraw, AShorterLineWipesTheLongerOne) {
  MemoryConsole console;
  LobbyView view = hostView("10.0.0.1", false, {SlotRider::Open, SlotRider::Open, SlotRider::Open, SlotRider::Open});
  drawLobby(view, console);
  view.slots[2] = SlotRider::Joiner;
  drawLobby(view, console);
  const PrintRecord& slot = console.prints()[kLobbyLines + 4];
  ASSERT_EQ(slot.text.find("ZAWODNIK 2: GRACZ Z SIECI "), 0u);
  const int cell = console.cellWidth();
  // Starts 26 cells in, past the 25 characters of the new text and one blank. The old line was 51
  // characters long, so its tail lay in the stretch scanned below, and only painted-over blanks
  // can bring that back to the background colour.
  const int from = slot.x + static_cast<int>(std::string("ZAWODNIK 2: GRACZ Z SIECI").size() + 1) * cell;
  int lit = 0;
  for (int x = from; x < slot.x + kLobbyColumns * cell; ++x) {
    for (int y = slot.y; y < slot.y + console.lineHeight(); ++y)
      lit += console.pixel(x, y) != console.backgroundColour();
  }
  EXPECT_EQ(lit, 0);
}

// "ZAWODNIK 3 ROZLACZONY" in its rider's colour where its facts stand,
// padded over them: at the top for rider 2, at the foot for rider 3.
TEST(RiderLeft, TheNoticeTakesTheFactsPlace) {
  auto sim = std::make_unique<Simulation>();
  MemoryConsole console;
  test::prepareRace(*sim, console, test::flatRoute(300, 20));
  for (int r : {2, 3}) {
    // Clears the prints of the race's preparation and of the rider before, so that the single
    // print counted below is this rider's notice.
    console.clearPrints();
    showRiderLeft(r, sim->view, console);
    ASSERT_EQ(console.prints().size(), 1u);
    const PrintRecord& print = console.prints()[0];
    EXPECT_EQ(print.text.find("ZAWODNIK " + std::to_string(r) + " ROZLACZONY "), 0u) << print.text;
    // The width is worked out from the view, as it depends on the room beside the status text; a
    // shorter notice would leave the ends of the old facts showing.
    EXPECT_EQ(print.text.size(), cellsBesideStatus(sim->view, kFactsWidth));
    EXPECT_EQ(print.colour, r);
    EXPECT_EQ(print.x, static_cast<int>(kStatusX + kBesideStatusColumn * kTextCellWidth));
    // 768 is the height of the console made above without a size, so a change of that default
    // moves rider 3's expected row.
    EXPECT_EQ(print.y, r == 2 ? 0 : 768 - static_cast<int>(kBottomLabelRise));
  }
}

// The finish box of a race over the network names Esc alone.
TEST(NetworkFinishBox, NamesEscAlone) {
  auto sim = std::make_unique<Simulation>();
  MemoryConsole console;
  test::prepareRace(*sim, console, test::flatRoute(300, 20));
  // The race is run to its end first, so the box has finished riders to show; the prints it made
  // are then cleared, which lets the rows be indexed from the top of the box.
  runRace(*sim, console);
  console.clearPrints();
  FinishMarks marks;
  marks.network = true;
  drawFinishBox(sim->riders, sim->route.endDistance, sim->view, console, marks);
  const std::vector<PrintRecord>& rows = console.prints();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFinishBoxRows));
  EXPECT_EQ(rows[6].text.find("  Esc - koniec "), 0u) << rows[6].text;
  EXPECT_EQ(rows[6].text.find("nowy"), std::string::npos) << rows[6].text;
  // The box keeps its full number of rows: the last key row is still printed, but holds only
  // spaces.
  EXPECT_EQ(rows[7].text.find_first_not_of(' '), std::string::npos) << rows[7].text;
}

}  // namespace
}  // namespace korbalin
