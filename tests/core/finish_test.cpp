#include "display/finish.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "tests/case_name.h"

namespace korbalin {
namespace {

constexpr double kEnd = 1000;  // m

struct RiderAtEnd {
  double posX;       // m
  double riderTime;  // s
  double odometer;   // m
};

struct OrderCase {
  const char* name;
  RiderAtEnd riders[3];
  int order[3];      // rider numbers, first place first
  bool finished[3];  // of the riders in that order
};

RiderTable ridersAt(const RiderAtEnd (&at)[3]) {
  RiderTable riders;
  for (int r = 1; r <= 3; ++r) {
    riders[r].posX = at[r - 1].posX;
    riders[r].riderTime = at[r - 1].riderTime;
    riders[r].odometer = at[r - 1].odometer;
  }
  return riders;
}

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, FinishersByTimeThenTheOthersByPosition) {
  const OrderCase& c = GetParam();
  const FinishOrder order = finishOrder(ridersAt(c.riders), kEnd);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(order[i].rider, c.order[i]) << "place " << i + 1;
    EXPECT_EQ(order[i].finished, c.finished[i]) << "place " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Order,
    ::testing::Values(
        OrderCase{"RidersOneAndTwoIn",
                  {{1010, 120, 1005}, {1003, 100, 1004}, {940, 120, 942}},
                  {2, 1, 3},
                  {true, true, false}},
        // Rider 3's counters stop at the end distance too: there it has finished.
        OrderCase{"RiderThreeExactlyAtTheEnd",
                  {{1010, 120, 1005}, {1001, 130, 1004}, {1000, 110, 1002}},
                  {3, 1, 2},
                  {true, true, true}},
        // Who is farther along the route leads, whatever the race times.
        OrderCase{
            "EscBeforeAnyFinish", {{500, 60, 501}, {700, 60, 702}, {600, 60, 601}}, {2, 3, 1}, {false, false, false}},
        OrderCase{"EscWithOneIn", {{999, 99, 999}, {1004, 95, 1003}, {200, 99, 200}}, {2, 1, 3}, {true, false, false}},
        // Finished in one pass: the one that had ridden farther was ahead.
        OrderCase{"EqualTimesLongerDistanceFirst",
                  {{1002, 100, 1001}, {1004, 100, 1003}, {990, 100, 990}},
                  {2, 1, 3},
                  {true, true, false}},
        OrderCase{"EqualTimesAndDistancesByNumber",
                  {{1002, 100, 1001}, {1004, 100, 1001}, {1001, 100, 1001}},
                  {1, 2, 3},
                  {true, true, true}},
        OrderCase{"EqualPositionsShortOfTheEndByNumber",
                  {{1002, 100, 1001}, {400, 40, 401}, {400, 40, 401}},
                  {1, 2, 3},
                  {true, false, false}}),
    test::CaseName());

// The box's rows as printed, top first.
std::vector<PrintRecord> boxRows(const MemoryConsole& console) {
  static_assert(kFinishBoxRows == 9);
  return console.prints();
}

// "T: 52 s" and "Vs:  20,51 km/h" as the rider's status text shows them.
std::string statusPiece(const std::string& status, const std::string& from, const std::string& to) {
  const std::size_t start = status.find(from);
  const std::size_t end = status.find(to, start);
  EXPECT_NE(end, std::string::npos) << status;
  return status.substr(start, end + to.size() - start);
}

class FinishBox : public ::testing::Test {
 protected:
  void race(const std::vector<RoutePoint>& points) {
    test::prepareRace(*sim, console, points);
    runRace(*sim, console);
    console.clearPrints();
  }
  void draw() { drawFinishBox(sim->riders, sim->route.endDistance, sim->view, console); }
  std::string status(int r) const { return sim->keptStatusLines[r].text.data(); }

  MemoryConsole console;
  std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
};

TEST_F(FinishBox, FinishedRaceListsTimesAndAverageSpeedsAsTheStatusLines) {
  // Rider 1 (300 W) comes in first, then rider 2; rider 3 (200 W) is still short of the end.
  race(test::flatRoute(300, 20));
  ASSERT_LT(sim->riders[3].posX, sim->route.endDistance);
  ASSERT_LT(sim->riders[1].riderTime, sim->riders[2].riderTime);
  draw();
  const std::vector<PrintRecord> rows = boxRows(console);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[1].text.find("  WYNIKI "), 0u) << rows[1].text;
  for (int place = 1; place <= 2; ++place) {
    const std::string& row = rows[1 + place].text;
    EXPECT_EQ(row.find("  " + std::to_string(place) + ". Zawodnik " + std::to_string(place) + " "), 0u) << row;
    EXPECT_NE(row.find(statusPiece(status(place), "T: ", " s")), std::string::npos) << row;
    EXPECT_NE(row.find(statusPiece(status(place), "Vs: ", " km/h")), std::string::npos) << row;
  }
  EXPECT_EQ(rows[4].text.find("     Zawodnik 3  nie ukonczyl  S: " +
                              std::to_string(static_cast<int>(sim->riders[3].odometer)) + " m "),
            0u)
      << rows[4].text;
  EXPECT_EQ(rows[5].text.find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(rows[6].text.find("  Esc - koniec, inny klawisz - nowy wyscig"), 0u) << rows[6].text;
  EXPECT_EQ(rows[7].text.find("  W - wykres "), 0u) << rows[7].text;
  for (const PrintRecord& row : rows) {
    EXPECT_EQ(row.colour, 0);
    EXPECT_EQ(row.text.size(), rows[0].text.size());
    // Polish without diacritics, as the prompts are.
    for (char ch : row.text) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << row.text;
  }
}

TEST_F(FinishBox, EscapedRaceListsTheRidersByPosition) {
  int passes = 0;
  console.onPollKey = [&passes](MemoryConsole& c) {
    if (++passes == 2000) c.pushKey(kKeyEsc);
  };
  race(test::flatRoute(3000, 50));
  const RiderTable& riders = sim->riders;
  ASSERT_LT(riders[1].posX, sim->route.endDistance);
  // At their fixed powers rider 1 leads, then rider 2, then rider 3.
  ASSERT_GT(riders[1].posX, riders[2].posX);
  ASSERT_GT(riders[2].posX, riders[3].posX);
  draw();
  const std::vector<PrintRecord> rows = boxRows(console);
  ASSERT_EQ(rows.size(), 9u);
  for (int r = 1; r <= 3; ++r) {
    EXPECT_EQ(rows[1 + r].text.find("     Zawodnik " + std::to_string(r) +
                                    "  nie ukonczyl  S: " + statusPiece(status(r), "S: ", " m").substr(3)),
              0u)
        << rows[1 + r].text;
  }
}

TEST_F(FinishBox, TieGoesByDistanceThenRiderNumber) {
  race(test::flatRoute(300, 20));
  RiderTable& riders = sim->riders;
  for (int r = 1; r <= 3; ++r) {
    riders[r].posX = 305;
    riders[r].riderTime = 40.5;
    riders[r].odometer = 299.5;
  }
  riders[3].odometer = 299.75;
  draw();
  const std::vector<PrintRecord> rows = boxRows(console);
  ASSERT_EQ(rows.size(), 9u);
  const char* expected[] = {"1. Zawodnik 3  T: 40 s", "2. Zawodnik 1  T: 40 s", "3. Zawodnik 2  T: 40 s"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[2 + i].text.find(expected[i]), 2u) << rows[2 + i].text;
  EXPECT_NE(rows[2].text.find("Vs:  26,64 km/h"), std::string::npos) << rows[2].text;
}

// A rider at the end within its first second of race time (the odometer's
// 0.1 m start alone would make it fast) shows no average speed yet.
TEST_F(FinishBox, AverageSpeedFromTheFirstSecondOfRaceTime) {
  race(test::flatRoute(300, 20));
  RiderTable& riders = sim->riders;
  const double times[] = {0, 0.5, 1, 2};
  const double distances[] = {0, 3, 10, 30};
  for (int r = 1; r <= 3; ++r) {
    riders[r].posX = 305;
    riders[r].riderTime = times[r];
    riders[r].odometer = distances[r];
  }
  draw();
  const std::vector<PrintRecord> rows = boxRows(console);
  ASSERT_EQ(rows.size(), 9u);
  const char* expected[] = {"Vs:   0,00 km/h", "Vs:  36,00 km/h", "Vs:  54,00 km/h"};
  for (int r = 1; r <= 3; ++r) {
    const std::string& row = rows[1 + r].text;
    EXPECT_EQ(row.find("  " + std::to_string(r) + ". Zawodnik " + std::to_string(r) + " "), 0u) << row;
    EXPECT_NE(row.find(expected[r - 1]), std::string::npos) << row;
  }
}

TEST_F(FinishBox, StandsHighInTheUpperPanelAndHidesWhatIsUnderIt) {
  race(test::flatRoute(300, 20));
  // Text lines and cells as the box assumes them.
  ASSERT_EQ(console.lineHeight(), 13);
  ASSERT_EQ(console.cellWidth(), 7);
  // A line through where the box will stand.
  console.setColour(2);
  console.line(0, 100, 1023, 100);
  // The status lines' rows: rider 2's on top, rider 1's in the middle, rider 3's at the bottom.
  auto statusRows = [this] {
    std::vector<std::uint32_t> pixels;
    for (int y0 : {0, 384, 755}) {
      for (int y = y0; y < y0 + 13; ++y) {
        for (int x = 0; x < 1024; ++x) pixels.push_back(console.pixel(x, y));
      }
    }
    return pixels;
  };
  const std::vector<std::uint32_t> before = statusRows();
  draw();
  EXPECT_TRUE(statusRows() == before);
  const std::vector<PrintRecord> rows = boxRows(console);
  ASSERT_EQ(rows.size(), 9u);
  const int width = static_cast<int>(rows[0].text.size()) * 7;
  const int left = rows[0].x;
  const int top = rows[0].y;
  EXPECT_LE(std::abs(2 * left + width - 1024), 1);
  EXPECT_EQ(top, 3 * 13);  // under rider 2's status line and the two lines below it
  // The upper panel's profile and finish post, 24 and 64 pixels over the
  // middle on this flat route, stay in sight.
  EXPECT_LT(top + 9 * 13, 384 - 24 - 40 - 16);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(rows[i].x, left);
    EXPECT_EQ(rows[i].y, top + 13 * i);
  }
  // The frame, in the plain colour, half a cell inside the edge.
  const std::uint32_t ink = CanvasConsole::paletteColour(0);
  const std::uint32_t paper = CanvasConsole::backgroundColour();
  EXPECT_EQ(console.pixel(left + 7, top + 40), ink);
  EXPECT_EQ(console.pixel(left + width - 8, top + 40), ink);
  EXPECT_EQ(console.pixel(left + 100, top + 6), ink);
  EXPECT_EQ(console.pixel(left + 100, top + 9 * 13 - 7), ink);
  // Outside the frame and inside it, the line drawn before is gone.
  EXPECT_EQ(console.pixel(left + width - 2, 100), paper);
  EXPECT_EQ(console.pixel(left + width - 10, 100), paper);
  EXPECT_EQ(console.pixel(left - 1, 100), CanvasConsole::paletteColour(2));
  EXPECT_EQ(console.pixel(left + width, 100), CanvasConsole::paletteColour(2));
}

TEST_F(FinishBox, AGhostsLineEndsInDuchAndARecordsInItsNotice) {
  // Rider 2 first, rider 1 second, rider 3 short of the end.
  race(test::flatRoute(300, 20));
  ASSERT_LT(sim->riders[3].posX, sim->route.endDistance);
  sim->riders[2].riderTime = sim->riders[1].riderTime - 1;
  FinishMarks marks;
  marks.ghost[1] = true;
  marks.newRecord = 2;
  drawFinishBox(sim->riders, sim->route.endDistance, sim->view, console, marks);
  const std::vector<PrintRecord> rows = boxRows(console);
  ASSERT_EQ(rows.size(), 9u);
  // The marks stand in one column after the figures, two cells of margin in.
  const struct {
    int row;
    const char* mark;
  } marked[] = {{2, "NOWY REKORD TRASY"}, {3, "duch"}, {4, nullptr}};
  for (const auto& m : marked) {
    const std::string& text = rows[m.row].text;
    const std::string figures = text.substr(0, 48);
    EXPECT_NE(figures.find(m.row == 4 ? "Zawodnik 3  nie ukonczyl" : "Vs: "), std::string::npos) << text;
    EXPECT_NE(figures.find(m.row == 2 ? "1. Zawodnik 2" : "Zawodnik"), std::string::npos) << text;
    const std::size_t end = text.find_last_not_of(' ');
    if (m.mark) {
      EXPECT_EQ(text.substr(48, end + 1 - 48), m.mark) << text;
    } else {
      EXPECT_LT(end, 48u) << text;
    }
  }
}

TEST(NewRouteRecord, TheFastestHumanFinisherUnderTheStoredBest) {
  struct RiderAt {
    double posX;       // m, 1000 is the end
    double riderTime;  // s
    bool human;
  };
  struct Case {
    const char* name;
    RiderAt riders[3];
    double best;  // s
    int record;
  };
  const double none = std::nan("");
  const Case cases[] = {
      {"HumanUnderTheBest", {{1001, 95, true}, {1001, 90, false}, {500, 0, false}}, 100, 1},
      {"OnlyTheMachineUnder", {{1001, 105, true}, {1001, 90, false}, {500, 0, false}}, 100, 0},
      {"EqualIsNoRecord", {{1001, 100, true}, {1001, 110, true}, {500, 0, false}}, 100, 0},
      {"FasterOfTwoHumans", {{1001, 97, true}, {1002, 96, true}, {1003, 99, true}}, 100, 2},
      {"ShortOfTheEndCountsNot", {{999, 50, true}, {1001, 101, true}, {500, 0, false}}, 100, 0},
      {"NoStoredTime", {{1001, 50, true}, {1001, 60, true}, {500, 0, false}}, none, 0},
  };
  for (const Case& c : cases) {
    RiderTable riders{};
    std::array<bool, kRiderSlots> human{};
    for (int r = 1; r <= 3; ++r) {
      riders[r].posX = c.riders[r - 1].posX;
      riders[r].riderTime = c.riders[r - 1].riderTime;
      human[r] = c.riders[r - 1].human;
    }
    EXPECT_EQ(newRouteRecord(riders, 1000, human, c.best), c.record) << c.name;
  }
}

struct WindowCase {
  int width;
  int height;
  int left;  // pixels, where the box's rows start
  int top;
};

// The box high in the upper panel, in low windows on rider 1's status line
// or centred; the box is 308x117 pixels: smaller windows show a notice at
// their top-left corner, each of its lines whole in the smallest window.
TEST_F(FinishBox, AWindowTooSmallForTheBoxSaysSoInsteadOfCuttingIt) {
  const WindowCase boxes[] = {{640, 480, 166, 39}, {400, 260, 46, 13}, {400, 200, 46, 41}, {308, 117, 0, 0}};
  for (const WindowCase& c : boxes) {
    MemoryConsole small(c.width, c.height);
    test::prepareRace(*sim, small, test::flatRoute(300, 20));
    small.clearPrints();
    drawFinishBox(sim->riders, sim->route.endDistance, sim->view, small);
    ASSERT_EQ(small.prints().size(), 9u) << c.width << "x" << c.height;
    EXPECT_EQ(small.prints()[0].x, c.left) << c.width << "x" << c.height;
    EXPECT_EQ(small.prints()[0].y, c.top) << c.width << "x" << c.height;
    EXPECT_EQ(small.prints()[0].text.size() * 7, 308u);
    // The title stands in the window, drawn.
    int lit = 0;
    for (int y = c.top + 13; y < c.top + 26; ++y) {
      for (int x = c.left + 14; x < c.left + 56; ++x) lit += small.pixel(x, y) != CanvasConsole::backgroundColour();
    }
    EXPECT_GT(lit, 60) << c.width << "x" << c.height;
  }
  for (const auto& [width, height] :
       {std::pair{307, 480}, std::pair{640, 116}, std::pair{320, 100}, std::pair{160, 120}}) {
    MemoryConsole small(width, height);
    test::prepareRace(*sim, small, test::flatRoute(300, 20));
    small.clearPrints();
    drawFinishBox(sim->riders, sim->route.endDistance, sim->view, small);
    ASSERT_EQ(small.prints().size(), 3u) << width << "x" << height;
    // Padded across the window, so that none of the last frame shows beside it.
    const std::string lines[] = {"Wyniki: za male okno", "min. 308x117", "Esc - koniec"};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string& text = small.prints()[i].text;
      EXPECT_EQ(text, lines[i] + std::string(static_cast<std::size_t>((width + 6) / 7) - lines[i].size(), ' '))
          << width << "x" << height;
      EXPECT_EQ(small.prints()[i].x, 0);
      EXPECT_EQ(small.prints()[i].y, static_cast<int>(i) * 13);
      EXPECT_LE(lines[i].size() * 7, 160u);
    }
  }
}

}  // namespace
}  // namespace korbalin
