#include "display/display.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string_view>

#include "riding/rules.h"

namespace korbalin {
namespace {

double baseline(const ProfileView& view, int panel) {
  return panelBaseline(view, panel);
}

double pointX(const ProfileView& view, int panel, double distance) {
  return view.scale * (distance - view.panelOrigin[static_cast<std::size_t>(panel)]);
}

double pointY(const ProfileView& view, int panel, double altitude) {
  return baseline(view, panel) + view.offset - view.scale * altitude;
}

// Draws panel k from the segment its rider is on to the first segment that
// ends beyond the right edge, or to the last loaded point.
void drawProfile(int panel, const ProfileView& view, const RouteTable& route, Console& console) {
  std::int32_t h = view.panelFirstPoint[static_cast<std::size_t>(panel)];
  assert(h >= 1);
  while (h <= kMaxPoints && route.points[static_cast<std::size_t>(h)].distance != 0) {
    const RoutePoint& a = route.points[static_cast<std::size_t>(h - 1)];
    const RoutePoint& b = route.points[static_cast<std::size_t>(h)];
    console.line(pointX(view, panel, a.distance), pointY(view, panel, a.altitude), pointX(view, panel, b.distance),
                 pointY(view, panel, b.altitude));
    ++h;
    if (pointX(view, panel, route.points[static_cast<std::size_t>(h - 1)].distance) > view.windowWidth) break;
  }
}

// Where a rider is shown: where it is, or once past the finish, at the finish.
double shownX(const ProfileView& view, const Rider& rider) {
  return std::min(rider.posX, view.finishDistance);
}
double shownY(const ProfileView& view, const Rider& rider) {
  return rider.posX < view.finishDistance ? rider.posY : view.finishAltitude;
}

// A post standing up from the profile at the finish.
void drawFinishLine(int panel, const ProfileView& view, Console& console) {
  const double x = pointX(view, panel, view.finishDistance);
  const double y = pointY(view, panel, view.finishAltitude);
  console.line(x, y, x, y - kFinishPostHeight);
}

constexpr std::string_view kGlyph = "o&o";
// A ghost's glyph with its label, one print.
constexpr std::string_view kGhostGlyph = "o&o duch";
static_assert(kGhostGlyph.substr(0, kGlyph.size()) == kGlyph && kGhostGlyph.substr(kGlyph.size() + 1) == kGhostLabel);
constexpr double kGlyphCells = static_cast<double>(kGlyph.size());
constexpr double kGhostGlyphCells = static_cast<double>(kGhostGlyph.size());

// Rider r's glyph in every panel: in its colour, or a ghost's dimmed with its label.
void drawGlyph(int r, bool ghost, const ProfileView& view, const Rider& rider, Console& console) {
  console.setColour(ghost ? r + kDimmedColourOffset : r);
  const double x = shownX(view, rider);
  const double y = shownY(view, rider);
  for (int panel = 1; panel <= view.panels; ++panel) {
    console.moveTo(pointX(view, panel, x), pointY(view, panel, y) - kGlyphRise);
    console.print(ghost ? kGhostGlyph : kGlyph, true);
  }
}

void printMassLabel(const Rider& rider, bool ghost, Console& console) {
  if (ghost) {
    console.print(kGhostLabel, false);
    console.print(" ", false);
  }
  console.printNumber(rider.mass, false);
  console.print(" kg", true);
}

// Rider r's status text at its place, in its colour.
void printAtStatusPlace(int r, const ProfileView& view, std::string_view text, Console& console) {
  console.setColour(r);
  if (r == 1) {
    console.moveTo(kStatusX, view.windowHeight / 2.0);
  } else if (r == 2) {
    console.moveToCell(kStatusColumn, kStatusRow);
  } else {
    console.moveTo(kStatusX, view.windowHeight - kBottomLabelRise);
  }
  console.print(text, true);
}

}  // namespace

double panelBaseline(const ProfileView& view, int panel) {
  assert(panel >= 1 && panel <= view.panels);
  const double height = view.windowHeight;
  if (panel == 2) return height / 2.0;
  if (view.panels == kThreePanels && panel == 1) return height * 3.0 / 4.0;
  return height;
}

void computeScale(ProfileView& view, const RouteTable& route) {
  const double range = route.highestAltitude - route.lowestAltitude;
  if (view.panels == kThreePanels) {
    // A glyph on the highest point of panel 1 stays below rider 1's status line.
    const double room = view.windowHeight / 4.0 - kBaseMargin - kGlyphRise - kTextLineHeight;
    view.scale = std::max(room, 1.0) / range;
  } else {
    view.scale = view.windowHeight / range / kScaleDivisor;
  }
  // Equal altitudes divide by zero; the flat route is then drawn at 1 pixel a metre.
  if (!(range > 0) || view.scale > kMaxScale) view.scale = kMaxScale;
  view.offset = view.scale * route.lowestAltitude - kBaseMargin;
  if (route.pointCount >= 2) {
    view.finishDistance = route.endDistance;
    view.finishAltitude = route.points[static_cast<std::size_t>(route.pointCount - 2)].altitude;
  }
}

void scrollCheck(ProfileView& view, const RiderTable& riders, const RouteTable& route, Console& console) {
  // A rider that has passed no point yet heads for point 0; its panel still
  // starts with the first segment, which ends at point 1.
  for (int panel = 1; panel <= view.panels; ++panel) {
    const auto k = static_cast<std::size_t>(panel);
    if (view.scale * (shownX(view, riders[k]) - view.panelOrigin[k]) > view.windowWidth) {
      view.panelFirstPoint[k] = std::max(riders[k].nextPoint, std::int32_t{1});
      redrawPanels(panel, view, riders, route, console);
    }
  }
}

void drawStartPanels(ProfileView& view, const RiderTable& riders, const RouteTable& route, Console& console) {
  view.panelFirstPoint[1] = 1;
  redrawPanels(1, view, riders, route, console);
  view.startDrawn = true;
}

void redrawPanels(int panel, ProfileView& view, const RiderTable& riders, const RouteTable& route, Console& console) {
  assert(panel >= 1 && panel <= view.panels);
  view.panelOrigin[static_cast<std::size_t>(panel)] = shownX(view, riders[static_cast<std::size_t>(panel)]);
  drawPanels(view, riders, route, console);
  ++view.redraws;
}

void restartPanels(ProfileView& view, const RiderTable& riders, const RouteTable& route, Console& console) {
  for (int panel = 1; panel <= view.panels; ++panel) {
    const auto k = static_cast<std::size_t>(panel);
    view.panelOrigin[k] = shownX(view, riders[k]);
    view.panelFirstPoint[k] = std::max(riders[k].nextPoint, std::int32_t{1});
  }
  drawPanels(view, riders, route, console);
  view.startDrawn = true;
  ++view.redraws;
}

void drawPanels(const ProfileView& view, const RiderTable& riders, const RouteTable& route, Console& console) {
  console.clear();
  console.setColour(2);
  printMassLabel(riders[2], view.ghost[2], console);
  console.setColour(1);
  console.moveTo(0, view.windowHeight / 2.0);
  printMassLabel(riders[1], view.ghost[1], console);
  console.setColour(3);
  console.moveTo(0, view.windowHeight - kBottomLabelRise);
  printMassLabel(riders[3], view.ghost[3], console);
  console.setColour(kProfileColour);
  for (int panel = 1; panel <= view.panels; ++panel) drawProfile(panel, view, route, console);
  for (int panel = 1; panel <= view.panels; ++panel) drawFinishLine(panel, view, console);
}

void drawRiderGlyphs(int r, const ProfileView& view, const RiderTable& riders, Console& console) {
  const auto slot = static_cast<std::size_t>(r);
  const bool ghost = view.ghost[slot];
  drawGlyph(r, ghost, view, riders[slot], console);
  if (!ghost) return;
  // A rider the ghost's text lands on is drawn again over it. The riders
  // stand as far apart in every panel, so one look tells.
  const double x = view.scale * shownX(view, riders[slot]);
  const double y = view.scale * shownY(view, riders[slot]);
  for (int other = 1; other <= kRiderCount; ++other) {
    const auto o = static_cast<std::size_t>(other);
    if (other == r || view.ghost[o]) continue;
    const double dx = view.scale * shownX(view, riders[o]) - x;
    const double dy = view.scale * shownY(view, riders[o]) - y;
    if (dx > -kGlyphCells * kTextCellWidth && dx < kGhostGlyphCells * kTextCellWidth &&
        std::fabs(dy) < kTextLineHeight) {
      drawGlyph(other, false, view, riders[o], console);
    }
  }
}

std::size_t statusLineText(const Rider& rider, double lastSpeed, char* out, std::size_t capacity) {
  KeptStatusLine fresh;
  return statusLineText(rider, lastSpeed, fresh, out, capacity);
}

std::size_t buildStatusLine(const Rider& rider, double lastSpeed, KeptStatusLine& kept) {
  LineBuilder line{kept.text.data(), kept.text.size()};
  line.overLast = kept.built;
  line.add("V: ");
  line.addPicture(lastSpeed * kKmhPerMs, "###,##", kept.speed);
  line.add(" km/h     S: ");
  line.addWhole(rider.odometer, kept.distance);
  line.add(" m     ");
  line.addRaceTime(rider.riderTime, kept.time);
  line.add("     ");
  line.addAverageSpeed(averageSpeedKmh(rider), kept.averageSpeed);
  line.add("     E: ");
  line.addWhole(rider.energy, kept.energy);
  line.add("J     P: ");
  line.addPicture(rider.power, "####", kept.power);
  line.add(" W  ");
  kept.built = true;
  // The widest figures of all take 158 characters: the kept line is whole.
  assert(line.length + 1 < kept.text.size());
  return line.length;
}

std::size_t statusLineText(const Rider& rider, double lastSpeed, KeptStatusLine& kept, char* out,
                           std::size_t capacity) {
  assert(capacity > 0);
  // A shorter capacity cuts the line as building in it would have.
  const std::size_t length = std::min(buildStatusLine(rider, lastSpeed, kept), capacity - 1);
  std::memcpy(out, kept.text.data(), length);
  out[length] = '\0';
  return length;
}

void printStatusLine(int r, const RiderTable& riders, const RaceState& race, const ProfileView& view,
                     KeptStatusLines& kept, Console& console) {
  const auto slot = static_cast<std::size_t>(r);
  const std::size_t length = buildStatusLine(riders[slot], race.lastSpeed, kept[slot]);
  if (!kept[slot].finished && riders[slot].posX >= view.finishDistance) {
    std::memcpy(kept[slot].finishText.data(), kept[slot].text.data(), length + 1);
    kept[slot].finished = true;
  }
  printAtStatusPlace(r, view, std::string_view(kept[slot].text.data(), length), console);
}

std::size_t cellsBesideStatus(const ProfileView& view, std::size_t width) {
  const double room = (view.windowWidth - (kStatusX + kBesideStatusColumn * kTextCellWidth)) / kTextCellWidth;
  return room > 0 ? std::min(static_cast<std::size_t>(room), width) : 0;
}

void printBesideStatus(int r, int rowsIn, const ProfileView& view, std::string_view text, Console& console) {
  const std::size_t cells = cellsBesideStatus(view, text.size());
  if (cells == 0) return;
  console.setColour(r);
  const double x = kStatusX + kBesideStatusColumn * kTextCellWidth;
  if (r == 1) {
    console.moveTo(x, view.windowHeight / 2.0 + rowsIn * kTextLineHeight);
  } else if (r == 2) {
    console.moveTo(x, (kStatusRow - 1 + rowsIn) * kTextLineHeight);
  } else {
    console.moveTo(x, view.windowHeight - kBottomLabelRise - rowsIn * kTextLineHeight);
  }
  console.print(text.substr(0, cells), false);
}

void showStatusText(int r, const ProfileView& view, const KeptStatusLines& kept, Console& console) {
  printAtStatusPlace(r, view, std::string_view(kept[static_cast<std::size_t>(r)].text.data()), console);
}

}  // namespace korbalin
