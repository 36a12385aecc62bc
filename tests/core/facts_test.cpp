// Each rider's own line right of its status line.
#include "display/facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "support.h"

namespace korbalin {
namespace {

using test::hasColour;

constexpr int kFactsX = 130 + 94 * 7;  // pixels
const int kFactsY[] = {0, 384, 0, 755};

// Whether rider r's line shows some text of its colour.
bool showsLine(const MemoryConsole& console, int r) {
  return hasColour(console, kFactsX, kFactsY[r], 1023, kFactsY[r] + 12, r);
}

// Whether rider r's line as last printed says that its stick is missing.
bool saysStickMissing(const MemoryConsole& console, int r) {
  std::string last;
  for (const PrintRecord& p : console.prints()) {
    if (p.x == kFactsX && p.y == kFactsY[r] && p.colour == r) last = p.text;
  }
  return last.rfind("brak joysticka  ", 0) == 0;
}

// Rider 2's stick is missing from the start; it is plugged in after the
// first panel scroll.
TEST(StickNote, StaysWhileTheStickIsMissingAndGoesWhenItComes) {
  MemoryConsole console;
  console.setJoystickConnected(1, false);
  auto sim = std::make_unique<Simulation>();
  test::prepareRace(*sim, console, test::flatRoute(3000, 50), 2);
  bool atStart[kRiderSlots] = {};
  bool afterScroll = false;
  bool plugged = false;
  long passes = 0;
  int pluggedAt = -1;
  console.onPollKey = [&](MemoryConsole& c) {
    ++passes;
    if (passes == 1) {
      for (int r = 1; r <= kRiderCount; ++r) atStart[r] = saysStickMissing(c, r);
    }
    if (!plugged && c.clearCount() > 1) {
      afterScroll = showsLine(c, 2) && saysStickMissing(c, 2);
      c.setJoystickConnected(1, true);
      plugged = true;
      pluggedAt = static_cast<int>(passes);
    } else if (plugged && passes == pluggedAt + 1) {
      c.pushKey(kKeyEsc);
    }
  };
  runRace(*sim, console);
  EXPECT_FALSE(atStart[1]);
  EXPECT_TRUE(atStart[2]);
  EXPECT_FALSE(atStart[3]);
  EXPECT_TRUE(afterScroll) << "a redraw wiped the note";
  EXPECT_FALSE(saysStickMissing(console, 2)) << "the note outlived the stick's return";
  EXPECT_TRUE(showsLine(console, 2));
}

TEST(FactsText, ShowsEachPieceThatFits) {
  struct Case {
    FactsKey key;
    std::size_t cells;
    const char* text;
  };
  FactsKey climb;
  climb.shown = true;
  climb.gradeTenths = 45;
  climb.toGoHundreds = 123;
  climb.gapSeconds = 42;
  FactsKey leaderDown = climb;
  leaderDown.gradeTenths = -30;
  leaderDown.toGoHundreds = 0;
  leaderDown.leader = true;
  FactsKey farBehind = climb;
  farBehind.gradeTenths = 0;
  farBehind.gapSeconds = 725;
  FactsKey noStick = climb;
  noStick.stickMissing = true;
  FactsKey noStickYet;
  noStickYet.stickMissing = true;
  const Case cases[] = {
      {climb, 48, "+4,5%  do mety 12,3 km  +0:42"},
      {leaderDown, 48, "-3,0%  do mety 0,0 km  1."},
      {farBehind, 48, "+0,0%  do mety 12,3 km  +12:05"},
      // 33 cells at 1024 pixels: the distance to go does not fit beside the note.
      {noStick, 33, "brak joysticka  +4,5%  +0:42"},
      {noStickYet, 33, "brak joysticka"},
      {climb, 11, "+4,5%"},
      {leaderDown, 9, "-3,0%  1."},
      {climb, 0, ""},
  };
  for (const Case& c : cases) {
    char text[kFactsCapacity];
    const std::size_t length = factsText(c.key, c.cells, text, sizeof text);
    EXPECT_EQ(std::string(text, length), c.text) << c.cells;
  }
}

TEST(RaceFacts, LeaderGapGradientAndDistanceToGo) {
  RiderTable riders;
  RaceGaps gaps;
  // Rider 1 passed point 4 first (at 10 s), rider 2 two seconds later; rider
  // 3 passed point 2 at 9.5 s, 4.5 s after rider 1.
  riders[1].nextPoint = 5;
  riders[2].nextPoint = 5;
  riders[3].nextPoint = 3;
  gaps.passedAt[1][2] = 5;
  gaps.passedAt[1][4] = 10;
  gaps.passedAt[2][2] = 6;
  gaps.passedAt[2][4] = 12;
  gaps.passedAt[3][2] = 9.5;
  riders[1].posX = 876.5;
  riders[2].posX = 900;
  riders[3].posX = 1200;  // past the end, as far as the position goes
  // A 4.5 % climb under rider 2, 3 % down under rider 3.
  riders[2].dirCos = 1 / std::sqrt(1 + 0.045 * 0.045);
  riders[2].dirSin = 0.045 * riders[2].dirCos;
  riders[3].dirCos = 1 / std::sqrt(1 + 0.03 * 0.03);
  riders[3].dirSin = -0.03 * riders[3].dirCos;

  const FactsKey one = raceFacts(1, riders, gaps, 1000, 12.5, false);
  EXPECT_TRUE(one.leader);
  EXPECT_EQ(one.toGoHundreds, 2);  // 123.5 m, rounded up
  EXPECT_EQ(one.gradeTenths, 0);
  const FactsKey two = raceFacts(2, riders, gaps, 1000, 12.5, true);
  EXPECT_FALSE(two.leader);
  EXPECT_EQ(two.gapSeconds, 2);
  EXPECT_EQ(two.gradeTenths, 45);
  EXPECT_EQ(two.toGoHundreds, 1);
  EXPECT_TRUE(two.stickMissing);
  // Rider 3 passed point 2 4.5 s after rider 1, and rider 1 passed rider 3's
  // next point (3) at 7 s: at 12.5 s rider 3 is at least 5.5 s behind, at 20 s 13 s.
  gaps.passedAt[1][3] = 7;
  const FactsKey three = raceFacts(3, riders, gaps, 1000, 12.5, false);
  EXPECT_EQ(three.gapSeconds, 5);
  EXPECT_EQ(raceFacts(3, riders, gaps, 1000, 20, false).gapSeconds, 13);
  EXPECT_EQ(raceFacts(3, riders, gaps, 1000, 8, false).gapSeconds, 4);
  EXPECT_EQ(three.gradeTenths, -30);
  EXPECT_EQ(three.toGoHundreds, 0);

  // Rider 2 reaches point 5 first: it leads, and rider 1's gap counts there.
  riders[2].nextPoint = 6;
  gaps.passedAt[2][5] = 14;
  riders[1].nextPoint = 6;
  gaps.passedAt[1][5] = 14.75;
  EXPECT_TRUE(raceFacts(2, riders, gaps, 1000, 15, false).leader);
  EXPECT_EQ(raceFacts(1, riders, gaps, 1000, 15, false).gapSeconds, 0);
  EXPECT_FALSE(raceFacts(1, riders, gaps, 1000, 15, false).leader);
}

// The grade, the distance to go and the gap round as the maths library's
// lround, ceil and floor round them, on and beside halves of a tenth, whole
// hundreds of metres and whole seconds, beyond the clamps, and for NaN.
TEST(RaceFacts, RoundAsTheMathsLibraryDoes) {
  RiderTable riders;
  RaceGaps gaps;
  riders[1].nextPoint = 2;
  riders[2].nextPoint = 2;
  riders[3].nextPoint = 1;
  gaps.passedAt[1][1] = 1000;
  std::mt19937_64 random(31);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const auto near = [&](double v) {
    const double side = unit(random);
    return side < -0.3 ? std::nextafter(v, -1e300) : side < 0.3 ? v : std::nextafter(v, 1e300);
  };
  int wrong = 0;
  for (int i = 0; i < 100000; ++i) {
    // A grade of some tenths and a half: 100 x (k + 0.5) / 1000 percent.
    const double k = std::floor(unit(random) * (i % 2 ? 12000 : 30));
    riders[2].dirSin = i % 5 == 0 ? unit(random) : near(k + 0.5);
    riders[2].dirCos = i % 5 == 0 ? unit(random) : 1000;
    if (i % 997 == 0) riders[2].dirSin = riders[2].dirCos = 0;  // NaN
    const double toGo = i % 7 == 0 ? unit(random) * 2e9 : near(std::floor(unit(random) * 5000) * 100);
    riders[2].posX = 0;
    const double gap = i % 11 == 0 ? unit(random) * 2e8 : near(std::floor(unit(random) * 100));
    gaps.passedAt[2][1] = 1000 + gap;
    const FactsKey key = raceFacts(2, riders, gaps, toGo, 1000, false);
    const double grade = std::clamp(100 * riders[2].dirSin / riders[2].dirCos, -999.0, 999.0);
    const int tenths = static_cast<int>(std::lround(grade * 10));
    const int hundreds = static_cast<int>(std::ceil(std::clamp(toGo, 0.0, 1e9) / 100));
    const double passedGap = gaps.passedAt[2][1] - gaps.passedAt[1][1];
    const int seconds = static_cast<int>(std::clamp(std::floor(passedGap), 0.0, 1e8));
    if ((key.gradeTenths != tenths || key.toGoHundreds != hundreds || key.gapSeconds != seconds) && ++wrong <= 10) {
      ADD_FAILURE() << std::hexfloat << "grade " << grade << " to go " << toGo << " gap " << passedGap << ": "
                    << key.gradeTenths << " " << key.toGoHundreds << " " << key.gapSeconds << " for " << tenths << " "
                    << hundreds << " " << seconds;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A race on the window: every rider's line stands right of its status line in
// its colour, and a narrow window shows only what fits.
TEST(RaceFacts, StandRightOfTheStatusLines) {
  for (const int width : {1024, 850}) {
    MemoryConsole console(width, 768);
    auto sim = std::make_unique<Simulation>();
    test::prepareRace(*sim, console, test::flatRoute(3000, 50));
    console.onPollKey = [](MemoryConsole& c) {
      if (c.pollKeyCount() == 500) c.pushKey(kKeyEsc);
    };
    runRace(*sim, console);
    for (int r = 1; r <= kRiderCount; ++r) {
      EXPECT_TRUE(showsLine(console, r)) << width << " rider " << r;
      std::string last;
      for (const PrintRecord& p : console.prints()) {
        if (p.x == kFactsX && p.y == kFactsY[r]) last = p.text;
      }
      // 5 s into the race, all short of the first point at 50 m: 2950 m to
      // the end, less under 50 m, rounded up. (850 - 788) / 7 = 8 cells show
      // the gradient alone.
      const char* expected = r == 1 ? "+0,0%  do mety 3,0 km  1." : "+0,0%  do mety 3,0 km  +0:00";
      if (width == 1024) {
        EXPECT_EQ(last.substr(0, last.find_last_not_of(' ') + 1), expected) << r;
      } else {
        EXPECT_EQ(last, "+0,0%   ") << r;
      }
    }
  }
}

}  // namespace
}  // namespace korbalin
