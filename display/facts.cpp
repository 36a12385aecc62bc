#include "display/facts.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "display/figures.h"
#include "riding/feeds.h"

namespace korbalin {
namespace {

constexpr std::string_view kStickMissing = "brak joysticka";
constexpr double kMaxGradePercent = 999;  // shown at most, either way
constexpr double kMaxShownTenths = 1e4;   // beyond the clamped grade's tenths
constexpr double kMaxToGo = 1e9;          // m
constexpr double kMaxGapSeconds = 1e8;    // s

// Rider r's line, on its status line's text row.
void printLine(int r, const ProfileView& view, const RiderFacts& facts, Console& console) {
  printBesideStatus(r, 0, view, std::string_view(facts.text.data(), kFactsWidth), console);
}

// Rider r's line saying key, kept in facts and printed: apart from
// showFacts, whose every pass is only its comparison.
[[gnu::noinline]] void printNewFacts(int r, const FactsKey& key, const ProfileView& view, RiderFacts& facts,
                                     Console& console) {
  LineBuilder line{facts.text.data(), facts.text.size()};
  line.length = factsText(key, cellsBesideStatus(view, kFactsWidth), facts.text.data(), facts.text.size());
  line.padTo(kFactsWidth);
  facts.shown = key;
  facts.shownAtRedraw = view.redraws;
  facts.everShown = true;
  printLine(r, view, facts, console);
}

// The grade in tenths of a percent, rounded as std::lround rounds, halves
// away from zero: for a grade within its clamp without the maths library's
// call, three times a pass. NaN takes lround's way still.
int roundedTenths(double tenths) {
  if (!(std::fabs(tenths) < kMaxShownTenths)) return static_cast<int>(std::lround(tenths));
  const int whole = static_cast<int>(tenths);  // toward zero
  const double rest = tenths - whole;          // exact: both lie within 2^52
  return rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole;
}

}  // namespace

void resetFacts(FactsLines& lines) {
  for (RiderFacts& facts : lines) facts = RiderFacts{};
}

FactsKey raceFacts(int r, const RiderTable& riders, const RaceGaps& gaps, double endDistance, double elapsed,
                   bool stickMissing) {
  FactsKey key;
  key.stickMissing = stickMissing;
  const Rider& rider = riders[static_cast<std::size_t>(r)];
  // Before its first point passing a rider has no segment and no gap.
  if (rider.nextPoint < 1) return key;
  key.shown = true;
  const double grade = std::clamp(segmentGradePercent(rider.dirSin, rider.dirCos), -kMaxGradePercent, kMaxGradePercent);
  key.gradeTenths = roundedTenths(grade * 10);
  // Rounded up: a cast rounds toward zero, below the clamp's top within an
  // int, and one more than a cast below the quotient is its ceiling.
  const double toGoHundreds = std::clamp(endDistance - rider.posX, 0.0, kMaxToGo) / 100;
  const int wholeHundreds = static_cast<int>(toGoHundreds);
  key.toGoHundreds = wholeHundreds < toGoHundreds ? wholeHundreds + 1 : wholeHundreds;
  const int leader = raceLeader(riders, gaps);
  key.leader = leader == r;
  if (!key.leader) {
    const double gap = gapToLeader(r, leader, riders, gaps, elapsed);
    // Whole seconds: a cast rounds the clamped, never negative gap down.
    key.gapSeconds = static_cast<int>(std::clamp(gap, 0.0, kMaxGapSeconds));
  }
  return key;
}

std::size_t factsText(const FactsKey& key, std::size_t cells, char* out, std::size_t capacity) {
  LineBuilder line{out, capacity};
  out[0] = '\0';
  // Each piece whole or not at all.
  char piece[kFactsCapacity];
  const auto addPiece = [&](std::size_t length) {
    const std::size_t gap = line.length > 0 ? 2 : 0;
    if (line.length + gap + length > cells) return;
    if (gap > 0) line.add("  ");
    line.add(std::string_view(piece, length));
  };
  if (key.stickMissing) {
    std::memcpy(piece, kStickMissing.data(), kStickMissing.size());
    addPiece(kStickMissing.size());
  }
  if (!key.shown) return line.length;
  {
    LineBuilder p{piece, sizeof piece};
    p.add(key.gradeTenths < 0 ? "-" : "+");
    const int tenths = std::abs(key.gradeTenths);
    p.addWhole(tenths / 10);
    p.add(",");
    p.addWhole(tenths % 10);
    p.add("%");
    addPiece(p.length);
  }
  {
    LineBuilder p{piece, sizeof piece};
    p.add("do mety ");
    p.addWhole(key.toGoHundreds / 10);
    p.add(",");
    p.addWhole(key.toGoHundreds % 10);
    p.add(" km");
    addPiece(p.length);
  }
  {
    LineBuilder p{piece, sizeof piece};
    if (key.leader) {
      p.add("1.");
    } else {
      p.add("+");
      p.addWhole(key.gapSeconds / 60);
      p.add(key.gapSeconds % 60 < 10 ? ":0" : ":");
      p.addWhole(key.gapSeconds % 60);
    }
    addPiece(p.length);
  }
  return line.length;
}

void showFacts(int r, const FactsKey& key, const ProfileView& view, FactsLines& lines, Console& console) {
  RiderFacts& facts = lines[static_cast<std::size_t>(r)];
  if (facts.everShown && facts.shown == key && facts.shownAtRedraw == view.redraws) return;
  // A line that never said anything needs no printing until it does.
  if (!facts.everShown && key == FactsKey{}) return;
  printNewFacts(r, key, view, facts, console);
}

void showFactsAgain(int r, const ProfileView& view, const FactsLines& lines, Console& console) {
  const RiderFacts& facts = lines[static_cast<std::size_t>(r)];
  if (facts.everShown) printLine(r, view, facts, console);
}

}  // namespace korbalin
