#include "display/display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "support.h"

namespace korbalin {
namespace {

using test::prepareRace;

using test::hasColour;

struct ScaleCase {
  int height;
  double lowest;
  double highest;
  double scale;
};

TEST(ComputeScale, FitsTheAltitudeRangeCappedAtOne) {
  const ScaleCase cases[] = {{600, 50, 150, 1}, {600, 100, 1100, 0.24}, {600, 80, 80, 1}, {768, 300, 1300, 0.3072}};
  for (const ScaleCase& c : cases) {
    RouteTable route;
    route.lowestAltitude = c.lowest;
    route.highestAltitude = c.highest;
    ProfileView view;
    view.windowHeight = static_cast<std::int16_t>(c.height);
    computeScale(view, route);
    EXPECT_DOUBLE_EQ(view.scale, c.scale) << c.lowest << ".." << c.highest;
    EXPECT_DOUBLE_EQ(view.offset, c.scale * c.lowest - 24);
  }
}

class Panels : public ::testing::Test {
 protected:
  void SetUp() override {
    // 600 m of climbing in 30 m steps: scale 768 / 600 / 2.5 = 0.512.
    std::vector<RoutePoint> points;
    for (int i = 0; i <= 200; ++i) points.push_back({i * 30.0, 100 + 3.0 * i});
    prepareRace(*sim, console, points);
  }
  double x(int panel, double distance) const { return sim->view.scale * (distance - sim->view.panelOrigin[panel]); }
  double y(int panel, double altitude) const {
    const double base = panel == 1 ? 768.0 : 384.0;
    return base + sim->view.offset - sim->view.scale * altitude;
  }
  MemoryConsole console;
  std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
};

TEST_F(Panels, ScrollCheckRedrawsThePanelWhoseRiderRanOff) {
  RiderTable& riders = sim->riders;
  RouteTable& route = sim->route;
  ProfileView& view = sim->view;
  // Before the first redraw panel 1 starts 10000 m before the route.
  riders[1].nextPoint = 1;
  scrollCheck(view, riders, route, console);
  EXPECT_EQ(console.clearCount(), 1);
  EXPECT_EQ(view.panelOrigin[1], 0);
  EXPECT_EQ(view.panelFirstPoint[1], 1);

  // Neither has run off: nothing is drawn.
  riders[1].posX = riders[2].posX = 1024 / view.scale - 1;
  scrollCheck(view, riders, route, console);
  EXPECT_EQ(console.clearCount(), 1);

  // Rider 2 alone.
  riders[2].posX = 1024 / view.scale + 5;
  riders[2].nextPoint = 67;
  scrollCheck(view, riders, route, console);
  EXPECT_EQ(console.clearCount(), 2);
  EXPECT_EQ(view.panelOrigin[2], riders[2].posX);
  EXPECT_EQ(view.panelFirstPoint[2], 67);
  EXPECT_EQ(view.panelOrigin[1], 0);

  // Both at one passing: the window is cleared and drawn twice.
  riders[1].posX = 3000;
  riders[1].nextPoint = 101;
  riders[2].posX = 4100;
  riders[2].nextPoint = 137;
  scrollCheck(view, riders, route, console);
  EXPECT_EQ(console.clearCount(), 4);
  EXPECT_EQ(view.panelFirstPoint[1], 101);
  EXPECT_EQ(view.panelFirstPoint[2], 137);
}

TEST_F(Panels, ProfileLinesMassLabelsAndGlyphsStandWhereTheFormulasPutThem) {
  RiderTable& riders = sim->riders;
  riders[1].posX = 1000;
  riders[1].posY = 200;
  riders[2].posX = 1500;
  riders[2].posY = 150;
  sim->view.panelFirstPoint = {0, 34, 51};
  redrawPanels(1, sim->view, riders, sim->route, console);
  redrawPanels(2, sim->view, riders, sim->route, console);

  // Point 40 (1200 m, 220 m) lies on the panel 1 line; point 60 on panel 2's.
  EXPECT_TRUE(hasColour(console, std::lround(x(1, 1200)) - 1, std::lround(y(1, 220)) - 1, std::lround(x(1, 1200)) + 1,
                        std::lround(y(1, 220)) + 1, 0));
  EXPECT_TRUE(hasColour(console, std::lround(x(2, 1800)) - 1, std::lround(y(2, 280)) - 1, std::lround(x(2, 1800)) + 1,
                        std::lround(y(2, 280)) + 1, 0));
  // Above the lines there is only background.
  EXPECT_FALSE(hasColour(console, std::lround(x(1, 1200)) - 1, std::lround(y(1, 220)) - 30, std::lround(x(1, 1200)) + 1,
                         std::lround(y(1, 220)) - 20, 0));

  // Mass labels: rider 2 at the top-left, rider 1 at half height, rider 3 at the bottom.
  EXPECT_TRUE(hasColour(console, 0, 0, 40, 12, 2));
  EXPECT_TRUE(hasColour(console, 0, 384, 40, 396, 1));
  EXPECT_TRUE(hasColour(console, 0, 755, 40, 767, 3));
  EXPECT_FALSE(hasColour(console, 0, 0, 40, 12, 1));

  const PrintRecord label = console.prints()[console.prints().size() - 6];
  EXPECT_EQ(label.text, "90");

  // Rider 1 now 100 m ahead of rider 2, where panel 2 shows it too.
  riders[1].posX = 1600;
  drawRiderGlyphs(1, sim->view, riders, console);
  const int gx1 = static_cast<int>(std::lround(x(1, 1600)));
  const int gy1 = static_cast<int>(std::lround(y(1, 200) - 16));
  const int gx2 = static_cast<int>(std::lround(x(2, 1600)));
  const int gy2 = static_cast<int>(std::lround(y(2, 200) - 16));
  EXPECT_TRUE(hasColour(console, gx1, gy1, gx1 + 20, gy1 + 12, 1));
  EXPECT_TRUE(hasColour(console, gx2, gy2, gx2 + 20, gy2 + 12, 1));
  EXPECT_FALSE(hasColour(console, gx1, gy1 + 14, gx1 + 20, gy1 + 20, 1));
  const auto& prints = console.prints();
  ASSERT_GE(prints.size(), 2u);
  EXPECT_EQ(prints[prints.size() - 2].text, "o&o");
  EXPECT_EQ(prints[prints.size() - 2].x, gx1);
  EXPECT_EQ(prints[prints.size() - 2].y, gy1);
  EXPECT_EQ(prints.back().y, gy2);
  EXPECT_EQ(prints.back().colour, 1);
}

TEST(PanelStart, RouteFarFromZeroDrawsFromItsFirstSegment) {
  // At rider 1's first passing panel 1 starts 12000 m before the rider, so
  // both panels are drawn while rider 2 has passed no point yet.
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, {{2000, 100}, {2010, 101}, {2020, 102}, {2030, 100}});
  console.pushKey(kKeyEsc);
  runRace(*sim, console);
  EXPECT_EQ(console.clearCount(), 2);
  EXPECT_EQ(sim->view.panelFirstPoint[1], 1);
  EXPECT_EQ(sim->view.panelFirstPoint[2], 1);
  EXPECT_EQ(sim->view.panelOrigin[2], 2000);
  // Panel 2 shows the route from its start: scale 1, the lowest point
  // (100 m) 24 pixels above the middle, and nothing left of the start.
  EXPECT_TRUE(hasColour(console, 0, 384 - 24 - 1, 2, 384 - 24 + 1, 0));
  EXPECT_TRUE(hasColour(console, 19, 384 - 26 - 1, 21, 384 - 26 + 1, 0));
}

// The mass labels as printed in the riders' colours, one text a rider.
TEST_F(Panels, AGhostsMassLabelNamesItAndItsRecordedMass) {
  struct Case {
    std::array<bool, kRiderSlots> ghost;
    double ghostMass;  // kg, set on every ghost
    const char* labels[3];
  };
  const Case cases[] = {
      {{false, false, false, false}, 0, {"80 kg", "90 kg", "70 kg"}},
      {{false, false, false, true}, 64.5, {"80 kg", "90 kg", "duch 64,5 kg"}},
      {{false, true, true, false}, 101, {"duch 101 kg", "duch 101 kg", "70 kg"}},
  };
  for (const Case& c : cases) {
    prepareRace(*sim, console, {{0, 100}, {500, 110}, {1000, 100}});
    sim->view.ghost = c.ghost;
    for (int r = 1; r <= 3; ++r) {
      if (c.ghost[r]) sim->riders[r].mass = c.ghostMass;
    }
    console.clearPrints();
    redrawPanels(1, sim->view, sim->riders, sim->route, console);
    std::string labels[4];
    for (const PrintRecord& p : console.prints()) labels[p.colour] += p.text;
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(labels[r], c.labels[r - 1]) << r;
  }
}

// The race starts with both panels drawn over the prompts, whatever the
// scale; panel 1 then scrolls when rider 1 runs a window width beyond its start.
// A ghost's glyph is dimmed with "duch" beside it, and lies beneath the
// riders: one drawn after a rider it covers leaves the rider on top, in
// whichever slot the ghost rides.
TEST_F(Panels, AGhostIsDimmedLabelledAndBeneathTheRiders) {
  struct Case {
    int ghost;  // the ghost's slot
    int rider;  // the rider it covers
    int apart;  // a rider far from both
  };
  for (const Case& c : {Case{3, 1, 2}, Case{2, 3, 1}, Case{1, 2, 3}}) {
    RiderTable& riders = sim->riders;
    sim->view.ghost = {};
    sim->view.ghost[static_cast<std::size_t>(c.ghost)] = true;
    sim->view.panelOrigin = {0, 0, 0, 0};
    Rider& ghost = riders[static_cast<std::size_t>(c.ghost)];
    Rider& rider = riders[static_cast<std::size_t>(c.rider)];
    Rider& apart = riders[static_cast<std::size_t>(c.apart)];
    ghost.posX = rider.posX = 600;
    ghost.posY = rider.posY = 118;
    apart.posX = 100;
    apart.posY = 103;
    console.clear();
    console.clearPrints();
    // In race order: the lower-numbered first.
    for (int r = 1; r <= 3; ++r) {
      if (r != c.apart) drawRiderGlyphs(r, sim->view, riders, console);
    }
    const int dimmed = c.ghost + kDimmedColourOffset;
    const int gx = static_cast<int>(std::lround(x(1, 600)));
    for (int panel = 1; panel <= 2; ++panel) {
      const int gy = static_cast<int>(std::lround(y(panel, 118) - 16));
      // The rider's glyph whole on top; the ghost's label right of it, dimmed.
      EXPECT_TRUE(hasColour(console, gx, gy, gx + 20, gy + 12, c.rider)) << c.ghost << " " << panel;
      EXPECT_FALSE(hasColour(console, gx, gy, gx + 20, gy + 12, dimmed)) << c.ghost << " " << panel;
      EXPECT_TRUE(hasColour(console, gx + 28, gy, gx + 55, gy + 12, dimmed)) << c.ghost << " " << panel;
      // Nowhere the ghost's own colour (the dimmed one is half of it, which
      // hasColour would take for its edge).
      int full = 0;
      for (int py = gy - 5; py <= gy + 18; ++py) {
        for (int px = gx - 10; px <= gx + 60; ++px) {
          full += console.pixel(px, py) == CanvasConsole::paletteColour(c.ghost);
        }
      }
      EXPECT_EQ(full, 0) << c.ghost << " " << panel;
    }
    // The rider far off is never drawn again for the ghost.
    for (const PrintRecord& p : console.prints()) EXPECT_NE(p.colour, c.apart) << c.ghost;
    std::vector<std::string> ghostPrints;
    for (const PrintRecord& p : console.prints()) {
      if (p.colour == dimmed) ghostPrints.push_back(p.text);
    }
    EXPECT_EQ(ghostPrints, (std::vector<std::string>{"o&o duch", "o&o duch"})) << c.ghost;

    // Apart from the riders, a ghost is drawn alone.
    ghost.posX = 900;
    console.clearPrints();
    drawRiderGlyphs(c.ghost, sim->view, riders, console);
    EXPECT_EQ(console.prints().size(), 2u) << c.ghost;
  }
}

TEST(PanelStart, BothPanelsAreDrawnWhenTheRaceStartsWhateverTheScale) {
  struct Case {
    const char* name;
    double range;        // m, of altitude: the one high point lies 14.5 km on
    double windowWidth;  // m, the route that 1024 pixels show at the scale
  };
  // Scale 768 / range / 2.5: 0.3072 shows 3333 m in the window, 0.0768 13333 m.
  const Case cases[] = {{"SmallRange", 1000, 1024 / 0.3072}, {"LargeRange", 4000, 1024 / 0.0768}};
  for (const Case& c : cases) {
    std::vector<RoutePoint> points = test::flatRoute(15000, 100);
    points[145].altitude += c.range;
    MemoryConsole console;
    auto sim = std::make_unique<Simulation>();
    prepareRace(*sim, console, points);
    printTitleScreen(console);
    const int titleClears = console.clearCount();
    console.recordPrints = false;
    bool titleLeft = true, panelOneDrawn = false, panelTwoDrawn = false, labelsDrawn = false;
    int clearsAfterFirstPass = -1;
    double scrolledAt = 0;
    console.onPollKey = [&](MemoryConsole& con) {
      if (clearsAfterFirstPass < 0) {
        clearsAfterFirstPass = con.clearCount() - titleClears;
        // The title's third line, long and left of every status line.
        titleLeft = hasColour(con, 0, 26, 120, 38, 0);
        // The flat start 24 pixels above each panel's baseline.
        panelOneDrawn = hasColour(con, 30, 743, 60, 745, 0);
        panelTwoDrawn = hasColour(con, 30, 359, 60, 361, 0);
        labelsDrawn =
            hasColour(con, 0, 0, 40, 12, 2) && hasColour(con, 0, 384, 40, 396, 1) && hasColour(con, 0, 755, 40, 767, 3);
      }
      if (con.clearCount() == titleClears + clearsAfterFirstPass + 1) {
        scrolledAt = sim->riders[1].posX;
        con.pushKey(kKeyEsc);
      }
    };
    runRace(*sim, console);
    EXPECT_EQ(clearsAfterFirstPass, 1) << c.name;
    EXPECT_FALSE(titleLeft) << c.name;
    EXPECT_TRUE(panelOneDrawn) << c.name;
    EXPECT_TRUE(panelTwoDrawn) << c.name;
    EXPECT_TRUE(labelsDrawn) << c.name;
    // At the first point passing by rider 1 or 2 after that, points lying every 100 m.
    EXPECT_GT(scrolledAt, c.windowWidth) << c.name;
    EXPECT_LT(scrolledAt, c.windowWidth + 100) << c.name;
  }
}

// Who rides rider 3 decides whether it has a panel: a person here or on
// another machine does, a ghost or constant power does not.
TEST(ThreePanels, RiderThreeHasAPanelWhenAPersonRidesIt) {
  struct Case {
    const char* name;
    std::uint8_t riderCount;
    bool deviceOnThree;
    bool ghostOnThree;
    bool remoteThree;
    int panels;
  };
  const Case cases[] = {
      {"ThreePlayers", 3, false, false, false, 3}, {"TwoPlayers", 2, false, false, false, 2},
      {"DeviceOnThree", 1, true, false, false, 3}, {"GhostOnThree", 2, false, true, false, 2},
      {"NetworkSlot", 1, false, false, true, 3},   {"Nobody", 0, false, false, false, 2},
  };
  for (const Case& c : cases) {
    MemoryConsole console;
    auto sim = std::make_unique<Simulation>();
    const std::atomic<std::int16_t> watts{250};
    if (c.deviceOnThree) sim->powerFeeds[3] = &watts;
    test::loadRace(*sim, console, test::flatRoute(3000, 100), c.riderCount);
    sim->ghosts[3].riding = c.ghostOnThree;
    sim->remoteSlots[3] = c.remoteThree;
    startRace(*sim, console);
    EXPECT_EQ(sim->view.panels, c.panels) << c.name;
  }
}

// Three panels: panel 2 in the upper half as ever, panels 1 and 3 in the
// lower half's quarters, one scale for all of them, every rider in each.
TEST(ThreePanels, EachPanelFollowsItsRiderAtOneScale) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  // 200 m of climbing over 6 km, up and down again.
  std::vector<RoutePoint> points;
  for (int i = 0; i <= 60; ++i) points.push_back({i * 100.0, 100 + 200 * std::sin(i * 0.1047)});
  test::prepareRace(*sim, console, points, 3);
  ProfileView& view = sim->view;
  ASSERT_EQ(view.panels, 3);
  // A quarter of 768 pixels less 24 + 16 + 13, over the range.
  const double range = sim->route.highestAltitude - sim->route.lowestAltitude;
  EXPECT_DOUBLE_EQ(view.scale, (192.0 - 53) / range);
  EXPECT_EQ(panelBaseline(view, 2), 384);
  EXPECT_EQ(panelBaseline(view, 1), 576);
  EXPECT_EQ(panelBaseline(view, 3), 768);

  RiderTable& riders = sim->riders;
  riders[1].posX = 1000;
  riders[2].posX = 2000;
  riders[3].posX = 3000;
  for (int r = 1; r <= 3; ++r) riders[static_cast<std::size_t>(r)].nextPoint = 10 * r + 1;
  view.panelOrigin = {0, -1e6, -1e6, -1e6};
  scrollCheck(view, riders, sim->route, console);
  EXPECT_EQ(console.clearCount(), 3);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(view.panelOrigin[static_cast<std::size_t>(k)], 1000.0 * k) << k;
    EXPECT_EQ(view.panelFirstPoint[static_cast<std::size_t>(k)], 10 * k + 1) << k;
  }
  // Each panel starts with the profile under its rider; a glyph on the
  // highest point of panel 1 stays below rider 1's status line.
  for (int k = 1; k <= 3; ++k) {
    const double x = 1000.0 * k;
    const double altitude = 100 + 200 * std::sin(x / 100 * 0.1047);
    const int py = static_cast<int>(std::lround(panelBaseline(view, k) + view.offset - view.scale * altitude));
    EXPECT_TRUE(hasColour(console, 0, py - 1, 2, py + 1, 0)) << k;
  }
  const double highestInPanelOne = 576 - 24 - view.scale * range;
  EXPECT_GE(highestInPanelOne - kGlyphRise, 384 + 13);

  // Rider 3's glyph in every panel, in its colour.
  console.clearPrints();
  drawRiderGlyphs(3, view, riders, console);
  ASSERT_EQ(console.prints().size(), 3u);
  for (int k = 1; k <= 3; ++k) {
    const PrintRecord& p = console.prints()[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(p.text, "o&o");
    EXPECT_EQ(p.colour, 3);
    const double altitude = riders[3].posY;
    EXPECT_EQ(p.y, std::lround(panelBaseline(view, k) + view.offset - view.scale * altitude - 16)) << k;
  }
}

// In a race, rider 3's point passings scroll its panel as riders 1 and 2
// scroll theirs; with two panels its passings scroll nothing.
TEST(ThreePanels, RiderThreesPanelScrollsWithIt) {
  for (const bool human : {true, false}) {
    MemoryConsole console;
    auto sim = std::make_unique<Simulation>();
    const std::atomic<std::int16_t> watts{600};
    if (human) sim->powerFeeds[3] = &watts;
    test::prepareRace(*sim, console, test::flatRoute(4000, 50));
    console.recordPrints = false;
    console.onPollKey = [&](MemoryConsole& c) {
      if (sim->riders[3].posX > 3000) c.pushKey(kKeyEsc);
    };
    runRace(*sim, console);
    if (human) {
      EXPECT_GT(sim->view.panelOrigin[3], 2000);
      EXPECT_LE(sim->view.panelOrigin[3], sim->riders[3].posX);
    } else {
      EXPECT_EQ(sim->view.panelOrigin[3], 0);
    }
  }
}

TEST(PanelEnd, LineStopsAtTheLastLoadedPoint) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, {{0, 100}, {200, 100}, {400, 100}});
  sim->view.panelOrigin = {0, 0, 0};
  redrawPanels(1, sim->view, sim->riders, sim->route, console);
  const int lineY = 768 - 24;
  EXPECT_TRUE(hasColour(console, 395, lineY, 400, lineY, 0));
  EXPECT_FALSE(hasColour(console, 402, lineY - 1, 1023, lineY + 1, 0));
}

// A minute after rider 1's finish, with rider 2 still riding: the panel of
// rider 1 still shows the profile, the finish post and rider 1 at it, though
// rider 1 has ridden on down the last segment's steep descent.
TEST(PanelFinish, RiderPastTheFinishStandsAtItsLineAndItsPanelStays) {
  std::vector<RoutePoint> points = test::flatRoute(3000, 100, 300);
  points.push_back({3100, 100});  // the finish is the last point but one
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, points);
  ASSERT_EQ(sim->view.scale, 1);
  // Riders 2 and 3 come in long after.
  sim->sources[2].power = 50;
  sim->sources[3].power = 50;
  console.recordPrints = false;
  double finishedAt = -1;
  console.onPollKey = [&](MemoryConsole& c) {
    if (finishedAt < 0 && sim->riders[1].posX >= 3000) finishedAt = sim->race.elapsed;
    if (finishedAt >= 0 && sim->race.elapsed >= finishedAt + 60) c.pushKey(kKeyEsc);
  };
  runRace(*sim, console);
  ASSERT_GE(finishedAt, 0);
  ASSERT_LT(sim->riders[2].posX, 3000);
  EXPECT_GT(sim->riders[1].posX, 3200);

  const double origin = sim->view.panelOrigin[1];
  ASSERT_LE(origin, 3000);
  ASSERT_GT(origin + 1024, 3000);
  const int xf = static_cast<int>(std::lround(3000 - origin));
  // The finish at 300 m stands 24 + 200 pixels above the bottom: y 544; the
  // post rises to 504, over the glyph whose top is 16 pixels above the line.
  EXPECT_TRUE(hasColour(console, xf - 1, 505, xf + 1, 510, 0));
  EXPECT_FALSE(hasColour(console, xf - 1, 495, xf + 1, 502, 0));
  const int xb = static_cast<int>(std::lround(2950 - origin));
  EXPECT_TRUE(hasColour(console, xb - 1, 543, xb + 1, 545, 0));
  EXPECT_TRUE(hasColour(console, xf + 49, 643, xf + 51, 645, 0));  // the descent
  EXPECT_TRUE(hasColour(console, xf, 528, xf + 20, 541, 1));
  EXPECT_FALSE(hasColour(console, xf + 24, 500, 1023, 767, 1));
  // Panel 2 shows the profile ahead of rider 2, at 160.
  const int x2 = static_cast<int>(std::lround(sim->riders[2].posX - sim->view.panelOrigin[2])) + 40;
  ASSERT_LT(x2, 1020);
  EXPECT_TRUE(hasColour(console, x2 - 1, 159, x2 + 1, 161, 0));
  // The mass labels are whole.
  EXPECT_TRUE(hasColour(console, 0, 0, 40, 12, 2));
  EXPECT_TRUE(hasColour(console, 0, 384, 40, 396, 1));
  EXPECT_TRUE(hasColour(console, 0, 755, 40, 767, 3));
  EXPECT_FALSE(hasColour(console, 0, 755, 40, 767, 1));
}

TEST(PanelHeights, RoutesAtOrBelowSeaLevelStandInTheirPanels) {
  struct Case {
    const char* name;
    double start, low, high;  // m, altitudes of the points at 0, 300 and 600 m, low and high the extremes
  };
  const Case cases[] = {
      {"BelowSeaLevel", -60, -80, -50},         {"AcrossSeaLevel", -20, -40, 30}, {"AtZero", 0, 0, 200},
      {"FarBelow", -1e8, -1e8 - 30, -1e8 + 20}, {"AboveSeaLevel", 120, 100, 300},
  };
  for (const Case& c : cases) {
    MemoryConsole console;
    auto sim = std::make_unique<Simulation>();
    prepareRace(*sim, console, {{0, c.start}, {300, c.low}, {600, c.high}, {900, c.high}});
    sim->view.panelFirstPoint = {0, 1, 1};
    sim->riders[1].posX = sim->riders[2].posX = 0;
    redrawPanels(1, sim->view, sim->riders, sim->route, console);
    redrawPanels(2, sim->view, sim->riders, sim->route, console);
    const double scale = sim->view.scale;
    const double top = 24 + scale * (c.high - c.low);
    for (const double base : {768.0, 384.0}) {
      // The lowest point 24 pixels above the panel's baseline, the highest
      // at most 0.4 of the window above it.
      const int xLow = static_cast<int>(std::lround(300 * scale));
      const int yLow = static_cast<int>(std::lround(base - 24));
      const int xHigh = static_cast<int>(std::lround(600 * scale));
      const int yHigh = static_cast<int>(std::lround(base - top));
      EXPECT_TRUE(hasColour(console, xLow - 1, yLow - 1, xLow + 1, yLow + 1, 0)) << c.name << " " << base;
      EXPECT_TRUE(hasColour(console, xHigh - 1, yHigh - 1, xHigh + 1, yHigh + 1, 0)) << c.name << " " << base;
      EXPECT_LE(top, 24 + 0.4 * 768 + 1e-9) << c.name;
    }
    // Nothing of the profile strays between the panels; the finish post, 40
    // pixels over the finish (here the highest point), rises no higher.
    const int postTop = 768 - 25 - static_cast<int>(std::ceil(top - 24)) - 40;
    EXPECT_GT(postTop, 385) << c.name;
    EXPECT_FALSE(hasColour(console, 0, 385, 1023, postTop - 2, 0)) << c.name;
  }
}

TEST(StatusLine, FirstLineWithTheDefaults) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, test::flatRoute(6000, 25));
  console.pushKey(kKeyEsc);
  runRace(*sim, console);
  EXPECT_STREQ(sim->keptStatusLines[1].text.data(),
               "V:   0,36 km/h     S: 0 m     T: 0 s     Vs:   0,00 km/h     E: 3J     P:  300 W  ");
  const auto& prints = console.prints();
  // Each rider's turn prints its glyphs, its status line and its own line of facts.
  const PrintRecord& line1 = prints[prints.size() - 10];
  EXPECT_EQ(line1.x, 130);
  EXPECT_EQ(line1.y, 384);
  EXPECT_EQ(line1.colour, 1);
  const PrintRecord& line2 = prints[prints.size() - 6];
  EXPECT_EQ(line2.x, 19 * console.cellWidth());
  EXPECT_EQ(line2.y, 0);
  const PrintRecord& line3 = prints[prints.size() - 2];
  EXPECT_EQ(line3.x, 130);
  EXPECT_EQ(line3.y, 755);
  EXPECT_EQ(line3.colour, 3);
}

TEST(StatusLine, NoAverageBeforeAnyRaceTime) {
  Rider rider;
  rider.odometer = 0.1;
  char text[kStatusTextCapacity];
  statusLineText(rider, 0.1, text, sizeof text);
  EXPECT_NE(std::string(text).find("Vs:   0,00 km/h"), std::string::npos) << text;
}

// The odometer starts at 0.1 m: over less than a second of race time that
// alone is a speed far too high, so the average shows from the first second.
TEST(StatusLine, AverageSpeedFromTheFirstSecondOfRaceTime) {
  struct {
    double riderTime;  // s
    double odometer;   // m
    const char* shown;
  } const cases[] = {
      {0, 0.1, "T: 0 s     Vs:   0,00 km/h"},   {0.01, 0.1 + 0.0036, "T: 0 s     Vs:   0,00 km/h"},
      {0.5, 6, "T: 0 s     Vs:   0,00 km/h"},   {0.999, 9.99, "T: 0 s     Vs:   0,00 km/h"},
      {1, 10, "T: 1 s     Vs:  36,00 km/h"},    {1.5, 3, "T: 1 s     Vs:   7,20 km/h"},
      {40, 500, "T: 40 s     Vs:  45,00 km/h"},
  };
  for (const auto& c : cases) {
    Rider rider;
    rider.riderTime = c.riderTime;
    rider.odometer = c.odometer;
    char text[kStatusTextCapacity];
    statusLineText(rider, 5, text, sizeof text);
    EXPECT_NE(std::string(text).find(c.shown), std::string::npos) << c.riderTime << ": " << text;
  }
}

TEST(StatusLine, FinishedRiderKeepsDistanceTimeAverageAndEnergy) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, test::flatRoute(3000, 25));
  console.recordPrints = false;
  std::string atFinish;
  const Simulation& s = *sim;
  console.onPollKey = [&](MemoryConsole& c) {
    if (atFinish.empty() && s.riders[1].posX >= s.route.endDistance) atFinish = s.keptStatusLines[1].text.data();
    // Rider 1 pedals less after the finish, so the power changes too.
    if (!atFinish.empty()) sim->sources[1].power = 120;
    (void)c;
  };
  runRace(*sim, console);
  const std::string last = sim->keptStatusLines[1].text.data();
  ASSERT_FALSE(atFinish.empty());
  const auto piece = [](const std::string& line, const char* from, const char* to) {
    const std::size_t a = line.find(from);
    return line.substr(a, line.find(to, a + 1) - a);
  };
  for (const char* name : {"S: ", "T: ", "Vs: ", "E: "}) {
    EXPECT_EQ(piece(atFinish, name, ":"), piece(last, name, ":")) << name;
  }
  EXPECT_NE(piece(atFinish, "V: ", "S:"), piece(last, "V: ", "S:"));
  EXPECT_NE(piece(atFinish, "P: ", "W"), piece(last, "P: ", "W"));
  // The results give the line of the finish, V and P as they were there;
  // for riders short of the end, the line as last printed.
  EXPECT_EQ(resultText(sim->keptStatusLines[1]), atFinish);
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  EXPECT_EQ(writeResults(*sim, out), 0);
  std::rewind(out);
  char line[256];
  std::string written;
  while (std::fgets(line, sizeof line, out)) written += line;
  std::fclose(out);
  EXPECT_EQ(written, "1: " + atFinish + "\n2: " + resultText(sim->keptStatusLines[2]) +
                         "\n3: " + resultText(sim->keptStatusLines[3]) + "\n");
  ASSERT_LT(sim->riders[3].posX, sim->route.endDistance);
  EXPECT_STREQ(resultText(sim->keptStatusLines[3]), sim->keptStatusLines[3].text.data());
}

// A panel redraw in rider 2's turn clears the window after rider 1's status
// line of that pass was printed; when that pass is the race's last, the last
// frame still shows all three lines.
TEST(StatusLine, TheLastFrameShowsEveryRidersLine) {
  MemoryConsole console;
  auto sim = std::make_unique<Simulation>();
  prepareRace(*sim, console, test::flatRoute(6000, 25));
  console.recordPrints = false;
  const int statusY[] = {0, 384, 0, 755};
  int clears = console.clearCount();
  bool wiped = false;
  console.onPollKey = [&](MemoryConsole& c) {
    if (!wiped && c.clearCount() != clears && !hasColour(c, 130, statusY[1], 700, statusY[1] + 12, 1)) {
      wiped = true;
      c.pushKey(kKeyEsc);
    }
    clears = c.clearCount();
  };
  runRace(*sim, console);
  ASSERT_TRUE(wiped) << "no pass ended with rider 1's line wiped";
  showRaceEnd(*sim, console);
  EXPECT_TRUE(hasColour(console, 130, statusY[1], 700, statusY[1] + 12, 1));
  EXPECT_TRUE(hasColour(console, 130, 0, 700, 12, 2));
  EXPECT_TRUE(hasColour(console, 130, statusY[3], 700, statusY[3] + 12, 3));
}

}  // namespace
}  // namespace korbalin
