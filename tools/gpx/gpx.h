// Turns a GPS track (GPX) into the distance/altitude route table the game rides.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korbalin::gpx {

// The game's route table holds indices 0..10000.
inline constexpr std::size_t kMaxRecords = 10001;
// Full width of the elevation smoothing window; GPS altitude jitters by a few
// metres from second to second, and 50 m evens that out without flattening hills.
inline constexpr double kDefaultSmoothWindowM = 50.0;
// Points closer than this to the previous kept one add only GPS jitter.
inline constexpr double kMinStepM = 1.0;

struct Record {
  double distance_m = 0.0;
  double altitude_m = 0.0;
};

struct Options {
  // Full width of the smoothing window in metres; 0 leaves altitudes as recorded.
  double smooth_window_m = kDefaultSmoothWindowM;
  std::size_t max_records = kMaxRecords;
};

struct Summary {
  std::size_t points = 0;
  double length_m = 0.0;
  double lowest_m = 0.0;
  double highest_m = 0.0;
  // Sum of the positive altitude steps between consecutive records.
  double climb_m = 0.0;
};

struct Profile {
  std::vector<Record> records;
  Summary summary;
};

// Every refusal (unreadable file, bad XML, no points, bad coordinates, failed
// write) is reported with this, its message ready to show to the rider.
class GpxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Converts a GPX document held in memory. `source_name` names it in messages.
Profile convertGpx(std::string_view document, const Options& options = {},
                   std::string_view source_name = "GPX document");
Profile convertGpxFile(const std::filesystem::path& path, const Options& options = {});

Summary summarize(const std::vector<Record>& records);

// Route file text: one "distance,altitude" line per record, metres, "." decimal mark.
// Throws if rounding would make two distances equal.
std::string formatRouteCsv(const std::vector<Record>& records);

// Writes through a temporary file in the same folder and renames it into place,
// so a failed write never leaves a partial route under the real name.
void writeRouteCsv(const std::filesystem::path& path, const std::vector<Record>& records);

// The lines printed after a conversion (ASCII Polish, like the game).
std::string formatSummary(const Summary& summary);

}  // namespace korbalin::gpx
