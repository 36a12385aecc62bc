#include "tools/gpx/route_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include "route/route.h"
#include "tools/gpx/safe_file.h"

namespace korbalin::gpx {
namespace {

// Metres to a decimetre; degrees to 1e-7 (about a centimetre), as a GPS gives them.
constexpr int kMetreDecimals = 1;
constexpr int kDegreeDecimals = 7;

void appendFixed(std::string& out, double value, int decimals = kMetreDecimals) {
  std::array<char, 64> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
  if (ec != std::errc()) text = "0.0";
  // "-0.0" reads oddly in a route file and may trip a simple reader.
  if (text.starts_with("-") && text.find_first_not_of("-0.") == std::string_view::npos) text.remove_prefix(1);
  out.append(text);
}

bool placed(const Record& r) {
  return !std::isnan(r.latitude_deg) && !std::isnan(r.longitude_deg);
}

}  // namespace

std::string formatRouteCsv(const std::vector<Record>& records) {
  const bool places = !records.empty() && placed(records.front());
  if (!std::all_of(records.begin(), records.end(), [&](const Record& r) { return placed(r) == places; })) {
    throw GpxError("route not written: only some of its points have a place");
  }
  std::string out;
  out.reserve(records.size() * (places ? 40 : 16));
  double previous = -std::numeric_limits<double>::infinity();
  for (const Record& r : records) {
    const std::size_t line_start = out.size();
    appendFixed(out, r.distance_m);
    // Check what the game will read, not the unrounded value.
    const std::optional<double> written = parseNumberField(std::string_view(out).substr(line_start));
    if (!written || !(*written > previous)) {
      throw GpxError("route distances would not grow after rounding near " + out.substr(line_start) + " m");
    }
    previous = *written;
    out.push_back(',');
    appendFixed(out, r.altitude_m);
    if (places) {
      out.push_back(',');
      appendFixed(out, r.latitude_deg, kDegreeDecimals);
      out.push_back(',');
      appendFixed(out, r.longitude_deg, kDegreeDecimals);
    }
    out.push_back('\n');
  }
  return out;
}

std::string checkedRouteCsv(const std::vector<Record>& records, std::string_view name) {
  std::string text = formatRouteCsv(records);
  // The table is too large for the stack.
  const auto table = std::make_unique<RouteTable>();
  RouteLoadReport report;
  if (!parseRoute(*table, text, name, report)) {
    throw GpxError("route not written: the game's route reader refuses it: " + report.error);
  }
  if (table->hasPositions != (!records.empty() && placed(records.front()))) {
    throw GpxError("route not written: the game's route reader would not read the points' places");
  }
  if (table->pointCount < 0 || static_cast<std::size_t>(table->pointCount) != records.size()) {
    throw GpxError("route not written: the game's route reader would leave part of it out: " + report.warning);
  }
  return text;
}

void writeRouteCsv(const std::filesystem::path& path, const std::vector<Record>& records) {
  // Formatted and read back first: a route that cannot be written correctly never touches the disk.
  replaceFile(path, checkedRouteCsv(records, path.string()));
}

}  // namespace korbalin::gpx
