// Route: the route file's name rule and format, the route table, its end distance and altitude range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korbalin {

inline constexpr int kMaxPoints = 10000;  // highest point index
// Points the table holds; a route file's points past these are left out.
inline constexpr std::size_t kPointSlots = kMaxPoints + 1;
inline constexpr double kNoLowestAltitude = 10000;  // m, lowest altitude before any point lowers it
// Route fields beyond this size (m) would overflow the segment geometry.
inline constexpr double kMaxRouteCoordinate = 1.0e9;

struct RoutePoint {
  double distance = 0;  // m, horizontal distance from the start
  double altitude = 0;  // m
};

// Where a route point lies on the earth (WGS84), for maps and GPS tools.
struct GeoPosition {
  double latitude = 0;   // degrees north, -90 to 90
  double longitude = 0;  // degrees east, -180 to 180
};

// Every slot from pointCount upwards has distance 0: a distance of 0 in the
// slot after a point means that no further point exists.
struct RouteTable {
  std::array<RoutePoint, kPointSlots> points{};
  // Each point's place, when the route file gives them (a route made from a
  // GPS track); the riding never looks at them.
  std::array<GeoPosition, kPointSlots> positions{};
  bool hasPositions = false;
  std::int32_t pointCount = 0;
  double endDistance = 0;      // m, distance of the second-to-last point
  double lowestAltitude = 0;   // m, lowest altitude of any point, at most 10000
  double highestAltitude = 0;  // m
};

// What a load tells its caller besides the table.
struct RouteLoadReport {
  std::string fileName;  // the name built from the typed text
  std::string path;      // where the file was found
  std::string error;     // empty when the route loaded
  std::string warning;   // for example records left out past the table's end
};

// Values from a file are quoted in messages cut to about this many characters.
inline constexpr std::size_t kQuotedChars = 40;

// `value` with its control characters (line breaks, escapes, NUL) shown as '?',
// so that a text from outside can reach a terminal.
std::string printable(std::string_view value);

// `value` cut to about kQuotedChars characters (ending in "..." when cut, never
// inside a UTF-8 character), control characters shown as '?'.
std::string shortened(std::string_view value);

// shortened(value) in double quotes: how a value read from a file is shown in a message.
std::string quoted(std::string_view value);

// `text` without the spaces, tabs and line ends around it.
std::string_view trim(std::string_view text);

// A number field of a route or track file: one finite decimal number, maybe
// with a leading '+' and blanks around it, and nothing else.
std::optional<double> parseNumberField(std::string_view text);

// "TRASA" + the typed text without the spaces around it + ".CSV";
// "TRASA4.CSV" for a text that is empty or all spaces.
std::string routeFileName(std::string_view routeText);

// Looks for the file in each folder in turn, there first under its exact
// name, then under a case-insensitive match. Empty when found nowhere, and
// for a name holding "/" or "\", which is a path, not a file in the folders.
std::string findRouteFile(std::string_view fileName, const std::vector<std::string>& folders);

// Fills the table from the text of a route file; sourceName names it in
// error reports. Returns false and fills report.error on bad data. A record
// is "distance,altitude", or "distance,altitude,latitude,longitude" (degrees)
// in a file whose every record gives the point's place.
bool parseRoute(RouteTable& route, std::string_view content, std::string_view sourceName, RouteLoadReport& report);

// Where a rider at horizontal distance posX heading for point nextPoint is on
// the earth, between that point and the one before; nullopt for a route
// without positions.
std::optional<GeoPosition> positionAt(const RouteTable& route, double posX, std::int32_t nextPoint);

// Builds the file name from routeText, finds it in folders, reads it into the
// table and works out the end distance and the altitude range.
bool loadRoute(RouteTable& route, std::string_view routeText, const std::vector<std::string>& folders,
               RouteLoadReport& report);

}  // namespace korbalin
