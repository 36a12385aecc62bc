// Writes route files (TRASA<n>.CSV) that the game's own route reader is known to read back whole.
#pragma once

#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gpx/gpx_error.h"

namespace korbalin::gpx {

// A record's latitude and longitude where it has no place (a drawn route).
inline constexpr double kNoPlace = std::numeric_limits<double>::quiet_NaN();

struct Record {
  double distance_m = 0.0;
  double altitude_m = 0.0;
  // Where the point lies (WGS84), carried into the route file for maps and GPS tools.
  double latitude_deg = kNoPlace;
  double longitude_deg = kNoPlace;
};

// Route file text: one "distance,altitude" line per record, metres, "." decimal mark;
// "distance,altitude,latitude,longitude" (degrees) when the records have places.
// Throws if rounding would make two distances equal, or when only some records have places.
std::string formatRouteCsv(const std::vector<Record>& records);

// formatRouteCsv's text after the game's own route reader has read it back
// under `name`: throws with the reader's message when the game would refuse
// the route or leave part of it out.
std::string checkedRouteCsv(const std::vector<Record>& records, std::string_view name);

// Writes checkedRouteCsv's text with replaceFile (safe_file.h): never a partial
// route under the real name, nothing but a regular file replaced.
void writeRouteCsv(const std::filesystem::path& path, const std::vector<Record>& records);

}  // namespace korbalin::gpx
