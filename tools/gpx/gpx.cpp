#include "tools/gpx/gpx.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "text/decimal.h"
#include "tools/gpx/geodesy.h"
#include "tools/gpx/gpx_xml.h"
#include "tools/gpx/profile_filter.h"
#include "tools/gpx/safe_file.h"
#include "tools/gpx/wording.h"

namespace korbalin::gpx {
namespace {

std::string lineFor(const char* format, std::size_t value) {
  std::array<char, 96> buf{};
  std::snprintf(buf.data(), buf.size(), format, value);
  return buf.data();
}

}  // namespace

Profile convertGpx(std::string_view document, const Options& options, std::string_view source) {
  if (options.max_records < 2) throw GpxError("a route needs room for at least 2 records");
  if (!(options.smooth_window_m >= 0.0) || !std::isfinite(options.smooth_window_m)) {
    throw GpxError("the smoothing window must be a finite number of metres, 0 or more");
  }
  TrackPoints collected = readTrackPoints(document, source, options.track);
  Profile profile;
  const std::vector<double> distance = cumulativeDistances(collected.points, collected.parts, profile.gaps);
  const std::size_t filled = fillElevations(collected.points, distance, collected.out_of_range, source);
  std::vector<Record> records = mergeShortSteps(collected.points, distance, source);
  if (options.smooth_window_m > 0.0) {
    records = boxSmooth(despike(records), options.smooth_window_m);
  }
  if (records.size() > options.max_records) {
    records = resampleEvenly(records, options.max_records);
  }
  profile.summary = summarize(records);
  std::vector<bool> track_seen;
  for (const Part& part : collected.parts) {
    if (part.track >= track_seen.size()) track_seen.resize(part.track + 1, false);
    if (!track_seen[part.track]) ++profile.summary.tracks;
    track_seen[part.track] = true;
  }
  profile.summary.segments = collected.parts.size();
  profile.summary.from_routes = !collected.from_track;
  profile.summary.elevations_filled = filled;
  profile.summary.elevations_out_of_range = collected.out_of_range;
  profile.records = std::move(records);
  return profile;
}

Profile convertGpxFile(const std::filesystem::path& path, const Options& options) {
  constexpr std::string_view kKind = "a GPS track";
  if (path == "-") return convertGpx(readStandardInput(kMaxInputBytes, kKind), options, "standard input");
  return convertGpx(readRegularFile(path, kMaxInputBytes, kKind), options, path.string());
}

Summary summarize(const std::vector<Record>& records) {
  Summary s;
  s.points = records.size();
  if (records.empty()) return s;
  s.length_m = records.back().distance_m - records.front().distance_m;
  s.lowest_m = s.highest_m = records.front().altitude_m;
  for (std::size_t i = 0; i < records.size(); ++i) {
    s.lowest_m = std::min(s.lowest_m, records[i].altitude_m);
    s.highest_m = std::max(s.highest_m, records[i].altitude_m);
    if (i > 0) s.climb_m += std::max(0.0, records[i].altitude_m - records[i - 1].altitude_m);
  }
  return s;
}

std::string formatSummary(const Summary& summary) {
  // The length is the only fractional figure.
  const std::string km = decimalText(summary.length_m / 1000.0, fixedDecimals(1));
  std::array<char, 256> buf{};
  std::snprintf(buf.data(), buf.size(),
                "Punkty: %zu\nDlugosc: %s km\nNajnizej: %ld m\nNajwyzej: %ld m\nPodjazdy: %ld m\n", summary.points,
                km.c_str(), std::lround(summary.lowest_m), std::lround(summary.highest_m),
                std::lround(summary.climb_m));
  std::string text(buf.data());
  if (summary.tracks > 0 && summary.from_routes) {
    text += lineFor("Trasy planowane: %zu\n", summary.tracks);
  } else if (summary.tracks > 0) {
    text += lineFor("Slady: %zu", summary.tracks) + lineFor(", odcinki: %zu\n", summary.segments);
  }
  if (summary.elevations_filled > 0) {
    text += lineFor("Wysokosci uzupelnione: %zu", summary.elevations_filled);
    if (summary.elevations_out_of_range > 0) {
      text += " (poza zakresem " + elevationRange() + lineFor(": %zu)", summary.elevations_out_of_range);
    }
    text += '\n';
  }
  return text;
}

std::vector<std::string> describeGaps(const std::vector<Gap>& gaps, bool from_routes, std::size_t shown) {
  std::vector<std::string> lines;
  const char* part = from_routes ? "route" : "track";
  for (std::size_t i = 0; i < gaps.size() && i < shown; ++i) {
    const Gap& g = gaps[i];
    std::array<char, 256> buf{};
    if (g.from_track == g.to_track && !from_routes) {
      std::snprintf(buf.data(), buf.size(), "segment %zu of track %zu starts %.1f km from the end of segment %zu",
                    g.to_segment, g.to_track, g.distance_m / 1000.0, g.from_segment);
    } else {
      std::snprintf(buf.data(), buf.size(), "%s %zu starts %.1f km from the end of %s %zu", part, g.to_track,
                    g.distance_m / 1000.0, part, g.from_track);
    }
    lines.emplace_back(std::string(buf.data()) + "; the gap is left out of the route");
  }
  if (gaps.size() > shown) {
    lines.push_back("and " + countOf(gaps.size() - shown, "more gap", "more gaps") + " over 1 km");
  }
  return lines;
}

}  // namespace korbalin::gpx
