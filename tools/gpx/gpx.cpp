#include "tools/gpx/gpx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <GeographicLib/Geodesic.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <system_error>

namespace korbalin::gpx {
namespace {

constexpr double kNoElevation = std::numeric_limits<double>::quiet_NaN();
// A median over this many neighbouring points removes a one- or two-point
// altitude glitch entirely, where an average would only spread it into a ramp.
constexpr std::size_t kDespikeHalfWidth = 2;
// Only a point standing out from that median more steeply than this against its
// nearest neighbour is taken for a glitch; a real summit or hollow on a
// rideable slope keeps its recorded height.
constexpr double kSpikeGrade = 0.5;

struct RawPoint {
  double lat = 0.0;
  double lon = 0.0;
  double ele = kNoElevation;
};

std::string_view localName(const char* name) {
  const std::string_view full(name);
  const auto colon = full.rfind(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

bool isElement(const pugi::xml_node& node, std::string_view local) {
  return node.type() == pugi::node_element && localName(node.name()) == local;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::optional<double> parseNumber(std::string_view text) {
  text = trim(text);
  // from_chars takes no leading '+', which some exporters write.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::size_t lineAt(std::string_view document, std::ptrdiff_t offset) {
  if (offset < 0) return 0;
  const auto stop = std::min(document.size(), static_cast<std::size_t>(offset));
  return 1 + static_cast<std::size_t>(std::count(document.begin(), document.begin() + stop, '\n'));
}

// Names a point the way a rider can find it in the file.
std::string describePoint(const pugi::xml_node& node, std::size_t index, std::string_view document) {
  std::ostringstream out;
  out << (isElement(node, "trkpt") ? "track point " : "route point ") << index;
  if (const auto line = lineAt(document, node.offset_debug()); line > 0) {
    out << " (line " << line << ")";
  }
  return out.str();
}

// Where a point is, spelled out only when it is refused: finding its line
// number means counting through the document.
struct PointPlace {
  const pugi::xml_node& node;
  std::size_t index;
  std::string_view document;
  std::string_view source;

  std::string describe() const { return std::string(source) + ": " + describePoint(node, index, document); }
};

double readCoordinate(const PointPlace& place, const char* attribute, const char* what, double limit) {
  const pugi::xml_attribute attr = place.node.attribute(attribute);
  if (!attr) {
    throw GpxError(place.describe() + " has no " + what);
  }
  const auto value = parseNumber(attr.value());
  if (!value) {
    throw GpxError(place.describe() + ": " + what + " \"" + attr.value() + "\" is not a number");
  }
  if (*value < -limit || *value > limit) {
    std::ostringstream out;
    out << place.describe() << ": " << what << ' ' << attr.value() << " is outside -" << limit << ".." << limit;
    throw GpxError(out.str());
  }
  return *value;
}

RawPoint readPoint(const PointPlace& place) {
  RawPoint point;
  point.lat = readCoordinate(place, "lat", "latitude", 90.0);
  point.lon = readCoordinate(place, "lon", "longitude", 180.0);
  for (const pugi::xml_node& child : place.node.children()) {
    if (isElement(child, "ele")) {
      // An empty or garbled <ele> is treated like a missing one and filled in.
      if (const auto ele = parseNumber(child.text().get())) point.ele = *ele;
      break;
    }
  }
  return point;
}

struct Collected {
  std::vector<RawPoint> points;
  bool from_track = true;
};

Collected collectPoints(const pugi::xml_document& doc, std::string_view document, std::string_view source) {
  std::vector<pugi::xml_node> track_nodes;
  std::vector<pugi::xml_node> route_nodes;
  std::size_t waypoints = 0;
  // Walked without recursion so that a deeply nested file cannot exhaust the stack.
  pugi::xml_node node = doc.first_child();
  while (node) {
    bool descend = true;
    if (node.type() == pugi::node_element) {
      if (isElement(node, "trkpt") && isElement(node.parent(), "trkseg")) {
        track_nodes.push_back(node);
        descend = false;
      } else if (isElement(node, "rtept") && isElement(node.parent(), "rte")) {
        route_nodes.push_back(node);
        descend = false;
      } else if (isElement(node, "wpt")) {
        ++waypoints;
        descend = false;
      }
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }

  Collected collected;
  // A file with both holds the ridden track and the planned route; the track is what happened.
  const bool use_track = !track_nodes.empty();
  const auto& nodes = use_track ? track_nodes : route_nodes;
  collected.from_track = use_track;
  if (nodes.empty()) {
    const pugi::xml_node root = doc.document_element();
    if (!isElement(root, "gpx")) {
      throw GpxError(std::string(source) + ": not a GPX file (its root element is <" + root.name() + ">, not <gpx>)");
    }
    if (waypoints > 0) {
      throw GpxError(std::string(source) + ": holds only waypoints, which are not a track; no track or route points");
    }
    throw GpxError(std::string(source) + ": holds no track or route points");
  }
  collected.points.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    collected.points.push_back(readPoint(PointPlace{nodes[i], i + 1, document, source}));
  }
  return collected;
}

std::vector<double> cumulativeDistances(const std::vector<RawPoint>& points) {
  const GeographicLib::Geodesic& earth = GeographicLib::Geodesic::WGS84();
  std::vector<double> distance(points.size(), 0.0);
  for (std::size_t i = 1; i < points.size(); ++i) {
    double step = 0.0;
    earth.Inverse(points[i - 1].lat, points[i - 1].lon, points[i].lat, points[i].lon, step);
    distance[i] = distance[i - 1] + step;
  }
  return distance;
}

// Linear in distance between known neighbours; the nearest known value beyond them.
void fillElevations(std::vector<RawPoint>& points, const std::vector<double>& distance, std::string_view source) {
  std::vector<std::size_t> known;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isnan(points[i].ele)) known.push_back(i);
  }
  if (known.empty()) {
    throw GpxError(std::string(source) + ": the track has no elevations (no point has an <ele> altitude)");
  }
  for (std::size_t i = 0; i < known.front(); ++i) points[i].ele = points[known.front()].ele;
  for (std::size_t i = known.back() + 1; i < points.size(); ++i) {
    points[i].ele = points[known.back()].ele;
  }
  for (std::size_t k = 0; k + 1 < known.size(); ++k) {
    const std::size_t a = known[k];
    const std::size_t b = known[k + 1];
    const double span = distance[b] - distance[a];
    for (std::size_t i = a + 1; i < b; ++i) {
      const double t = span > 0.0 ? (distance[i] - distance[a]) / span : 0.0;
      points[i].ele = points[a].ele + t * (points[b].ele - points[a].ele);
    }
  }
}

std::vector<Record> mergeShortSteps(const std::vector<RawPoint>& points, const std::vector<double>& distance,
                                    std::string_view source) {
  std::vector<Record> kept;
  kept.reserve(points.size());
  kept.push_back({distance[0], points[0].ele});
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (distance[i] - kept.back().distance_m >= kMinStepM) {
      kept.push_back({distance[i], points[i].ele});
    }
  }
  // The route must end where the track ends: the last kept point gives way to
  // the final one, which is still at least a step beyond the one before.
  const Record last{distance.back(), points.back().ele};
  if (kept.size() > 1 && last.distance_m > kept.back().distance_m) kept.back() = last;
  if (kept.size() < 2) {
    throw GpxError(std::string(source) + ": the track is shorter than 1 m, nothing to ride");
  }
  return kept;
}

double medianOf(const std::vector<Record>& r, std::size_t from, std::size_t to) {
  std::array<double, 2 * kDespikeHalfWidth + 1> window{};
  std::size_t n = 0;
  for (std::size_t i = from; i <= to; ++i) window[n++] = r[i].altitude_m;
  std::nth_element(window.begin(), window.begin() + n / 2, window.begin() + n);
  return window[n / 2];
}

double median3(double a, double b, double c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// End points have no neighbours on one side; compare them with the line through
// the next two points instead (Tukey's end-point rule), so a glitch there goes too.
double despikeEnd(const Record& end, const Record& near, const Record& further) {
  const double span = further.distance_m - near.distance_m;
  const double slope = (further.altitude_m - near.altitude_m) / span;
  const double extrapolated = near.altitude_m + slope * (end.distance_m - near.distance_m);
  return median3(end.altitude_m, near.altitude_m, extrapolated);
}

bool isSpike(double recorded, double typical, double spacing_m) {
  return std::abs(recorded - typical) > kSpikeGrade * spacing_m;
}

std::vector<Record> despike(const std::vector<Record>& r) {
  const std::size_t n = r.size();
  std::vector<Record> out = r;
  if (n < 3) return out;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const std::size_t half = std::min({kDespikeHalfWidth, i, n - 1 - i});
    const double typical = medianOf(r, i - half, i + half);
    const double spacing = std::min(r[i].distance_m - r[i - 1].distance_m, r[i + 1].distance_m - r[i].distance_m);
    if (isSpike(r[i].altitude_m, typical, spacing)) out[i].altitude_m = typical;
  }
  if (n >= 4) {
    const double first = despikeEnd(r[0], out[1], out[2]);
    if (isSpike(r[0].altitude_m, first, r[1].distance_m - r[0].distance_m)) {
      out[0].altitude_m = first;
    }
    const double last = despikeEnd(r[n - 1], out[n - 2], out[n - 3]);
    if (isSpike(r[n - 1].altitude_m, last, r[n - 1].distance_m - r[n - 2].distance_m)) {
      out[n - 1].altitude_m = last;
    }
  }
  return out;
}

// Mean of the piecewise-linear profile over a window centred on each point. It
// weighs by distance, not by point count, so densely logged stretches do not
// dominate, and it leaves a steady gradient unchanged. The window narrows near
// the ends so that it stays centred and the end altitudes stay as recorded.
std::vector<Record> boxSmooth(const std::vector<Record>& r, double window_m) {
  const std::size_t n = r.size();
  std::vector<double> area(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    area[i] = area[i - 1] + 0.5 * (r[i].distance_m - r[i - 1].distance_m) * (r[i].altitude_m + r[i - 1].altitude_m);
  }
  const auto areaUpTo = [&](double x) {
    auto it = std::upper_bound(r.begin(), r.end(), x, [](double v, const Record& rec) { return v < rec.distance_m; });
    std::size_t j = it == r.begin() ? 0 : static_cast<std::size_t>(it - r.begin()) - 1;
    if (j + 1 >= n) return area[n - 1];
    const double span = r[j + 1].distance_m - r[j].distance_m;
    const double t = (x - r[j].distance_m) / span;
    const double at_x = r[j].altitude_m + t * (r[j + 1].altitude_m - r[j].altitude_m);
    return area[j] + 0.5 * (x - r[j].distance_m) * (r[j].altitude_m + at_x);
  };
  const double start = r.front().distance_m;
  const double end = r.back().distance_m;
  std::vector<Record> out = r;
  const double half = window_m / 2.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = r[i].distance_m;
    const double h = std::min({half, d - start, end - d});
    if (h > 0.0) out[i].altitude_m = (areaUpTo(d + h) - areaUpTo(d - h)) / (2.0 * h);
  }
  return out;
}

std::vector<Record> resampleEvenly(const std::vector<Record>& r, std::size_t count) {
  const double length = r.back().distance_m;
  std::vector<Record> out(count);
  std::size_t j = 0;
  for (std::size_t k = 0; k < count; ++k) {
    // The last one is set exactly so that rounding cannot shorten the route.
    const double x = k + 1 == count ? length : length * static_cast<double>(k) / static_cast<double>(count - 1);
    while (j + 2 < r.size() && r[j + 1].distance_m < x) ++j;
    const double span = r[j + 1].distance_m - r[j].distance_m;
    const double t = std::clamp((x - r[j].distance_m) / span, 0.0, 1.0);
    out[k] = {x, r[j].altitude_m + t * (r[j + 1].altitude_m - r[j].altitude_m)};
  }
  out.front().altitude_m = r.front().altitude_m;
  out.back().altitude_m = r.back().altitude_m;
  return out;
}

std::string xmlErrorMessage(const pugi::xml_parse_result& result, std::string_view document, std::string_view source) {
  std::ostringstream out;
  out << source << ": not valid XML: " << result.description() << " at offset " << result.offset;
  if (result.offset >= 0 && static_cast<std::size_t>(result.offset) <= document.size()) {
    const auto before = document.substr(0, static_cast<std::size_t>(result.offset));
    const auto line_start = before.rfind('\n');
    const auto column = line_start == std::string_view::npos ? before.size() + 1 : before.size() - line_start;
    out << " (line " << lineAt(document, result.offset) << ", column " << column << ")";
  }
  return out.str();
}

void appendFixed(std::string& out, double value) {
  std::array<char, 64> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 1);
  std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
  if (ec != std::errc()) text = "0.0";
  // "-0.0" reads oddly in a route file and may trip a simple reader.
  if (text == "-0.0") text = "0.0";
  out.append(text);
}

}  // namespace

Profile convertGpx(std::string_view document, const Options& options, std::string_view source) {
  if (options.max_records < 2) throw GpxError("a route needs room for at least 2 records");
  if (!(options.smooth_window_m >= 0.0) || !std::isfinite(options.smooth_window_m)) {
    throw GpxError("the smoothing window must be a finite number of metres, 0 or more");
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) throw GpxError(xmlErrorMessage(parsed, document, source));

  Collected collected = collectPoints(doc, document, source);
  const std::vector<double> distance = cumulativeDistances(collected.points);
  fillElevations(collected.points, distance, source);
  std::vector<Record> records = mergeShortSteps(collected.points, distance, source);
  if (options.smooth_window_m > 0.0) {
    records = boxSmooth(despike(records), options.smooth_window_m);
  }
  if (records.size() > options.max_records) {
    records = resampleEvenly(records, options.max_records);
  }
  Profile profile;
  profile.summary = summarize(records);
  profile.records = std::move(records);
  return profile;
}

Profile convertGpxFile(const std::filesystem::path& path, const Options& options) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw GpxError("cannot read " + path.string() + ": it is a folder, not a file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw GpxError("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw GpxError("cannot read " + path.string() + ": read error");
  }
  return convertGpx(text, options, path.string());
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

std::string formatRouteCsv(const std::vector<Record>& records) {
  std::string out;
  out.reserve(records.size() * 16);
  double previous = -std::numeric_limits<double>::infinity();
  for (const Record& r : records) {
    const std::size_t line_start = out.size();
    appendFixed(out, r.distance_m);
    // Check what the game will read, not the unrounded value.
    const auto written = parseNumber(std::string_view(out).substr(line_start));
    if (!written || !(*written > previous)) {
      throw GpxError("route distances would not grow after rounding near " + out.substr(line_start) + " m");
    }
    previous = *written;
    out.push_back(',');
    appendFixed(out, r.altitude_m);
    out.push_back('\n');
  }
  return out;
}

void writeRouteCsv(const std::filesystem::path& path, const std::vector<Record>& records) {
  // Formatted first: a route that cannot be written correctly never touches the disk.
  const std::string text = formatRouteCsv(records);
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // A hidden name beside the target: rename() within one folder is atomic.
  std::string hidden = ".";
  hidden += path.filename().string();
  hidden += ".XXXXXX";
  std::string name = (folder / hidden).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw GpxError("cannot write " + path.string() + ": " + std::strerror(errno));
  }
  const auto fail = [&](const std::string& why) {
    ::close(fd);
    ::unlink(name.c_str());
    throw GpxError("cannot write " + path.string() + ": " + why);
  };
  // mkstemp makes the file private; a route is an ordinary readable file.
  ::fchmod(fd, 0644);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(std::strerror(errno));
  if (::close(fd) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(name.c_str());
    throw GpxError("cannot write " + path.string() + ": " + why);
  }
  if (std::rename(name.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(name.c_str());
    throw GpxError("cannot write " + path.string() + ": " + why);
  }
}

std::string formatSummary(const Summary& summary) {
  std::array<char, 256> buf{};
  std::snprintf(buf.data(), buf.size(),
                "Punkty: %zu\nDlugosc: %.1f km\nNajnizej: %ld m\nNajwyzej: %ld m\nPodjazdy: %ld m\n", summary.points,
                summary.length_m / 1000.0, std::lround(summary.lowest_m), std::lround(summary.highest_m),
                std::lround(summary.climb_m));
  std::string text(buf.data());
  // Polish decimal comma in the length, the only fractional figure.
  if (const auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
  return text;
}

}  // namespace korbalin::gpx
