#include "tools/gpx/gpx.h"

#include <fcntl.h>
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
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "route/route.h"

namespace korbalin::gpx {
namespace {

// "-500..9000 m": the altitudes a track's elevations may take.
std::string elevationRange() {
  std::array<char, 48> buf{};
  std::snprintf(buf.data(), buf.size(), "%.0f..%.0f m", kLowestElevationM, kHighestElevationM);
  return buf.data();
}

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
    throw GpxError(place.describe() + ": " + what + " \"" + shortened(attr.value()) + "\" is not a number");
  }
  if (*value < -limit || *value > limit) {
    std::ostringstream out;
    out << place.describe() << ": " << what << ' ' << shortened(attr.value()) << " is outside -" << limit << ".."
        << limit;
    throw GpxError(out.str());
  }
  return *value;
}

bool isRideableElevation(double ele) {
  return ele >= kLowestElevationM && ele <= kHighestElevationM;
}

// `out_of_range` counts the altitudes that are numbers but no place a bicycle goes.
RawPoint readPoint(const PointPlace& place, std::size_t& out_of_range) {
  RawPoint point;
  point.lat = readCoordinate(place, "lat", "latitude", 90.0);
  point.lon = readCoordinate(place, "lon", "longitude", 180.0);
  for (const pugi::xml_node& child : place.node.children()) {
    if (isElement(child, "ele")) {
      // An empty or garbled <ele> is treated like a missing one and filled in.
      if (const auto ele = parseNumber(child.text().get())) {
        if (isRideableElevation(*ele)) {
          point.ele = *ele;
        } else {
          ++out_of_range;
        }
      }
      break;
    }
  }
  return point;
}

// A stretch of points recorded without a break: a track segment, or a whole
// planned route. Its numbers count from 1 as the rider counts them in the file.
struct Part {
  std::size_t track = 0;
  std::size_t segment = 0;
  std::size_t first = 0;  // index of its first point
};

// Track and segment number of each <trkseg> and <rte> element.
using PartNumbers = std::unordered_map<const void*, std::pair<std::size_t, std::size_t>>;

// The points of one kind (track or route points) in document order, cut into parts.
struct PointNodes {
  std::vector<pugi::xml_node> nodes;
  std::vector<Part> parts;
  std::size_t containers = 0;  // <trk> (or <rte>) elements, empty ones included
  pugi::xml_node last_parent;

  void add(const pugi::xml_node& node, const PartNumbers& numbers) {
    if (node.parent() != last_parent) {
      last_parent = node.parent();
      const auto found = numbers.find(last_parent.internal_object());
      const auto [track, segment] = found == numbers.end() ? std::pair<std::size_t, std::size_t>{} : found->second;
      parts.push_back({track, segment, nodes.size()});
    }
    nodes.push_back(node);
  }
};

struct Collected {
  std::vector<RawPoint> points;
  std::vector<Part> parts;
  bool from_track = true;
  std::size_t out_of_range = 0;
};

std::string countOf(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The parts to convert: all of them, or those of the one track asked for.
std::vector<Part> selectParts(const PointNodes& tracks, const PointNodes& routes, std::size_t wanted,
                              std::string_view source) {
  if (wanted == 0) return tracks.nodes.empty() ? routes.parts : tracks.parts;
  const std::string prefix = std::string(source) + ": ";
  if (tracks.containers == 0) {
    throw GpxError(prefix + "has no track " + std::to_string(wanted) + ": it holds no tracks" +
                   (routes.nodes.empty() ? "" : ", only planned route points"));
  }
  if (wanted > tracks.containers) {
    throw GpxError(prefix + "has no track " + std::to_string(wanted) + ": it holds " +
                   countOf(tracks.containers, "track", "tracks"));
  }
  std::vector<Part> selected;
  for (const Part& part : tracks.parts) {
    if (part.track == wanted) selected.push_back(part);
  }
  if (selected.empty()) throw GpxError(prefix + "track " + std::to_string(wanted) + " holds no points");
  return selected;
}

Collected collectPoints(const pugi::xml_document& doc, std::string_view document, std::string_view source,
                        std::size_t wanted_track) {
  PointNodes tracks;
  PointNodes routes;
  std::size_t waypoints = 0;
  // Numbers of each <trk>, <trkseg> and <rte> met so far.
  std::unordered_map<const void*, std::size_t> track_numbers;
  PartNumbers part_numbers;
  std::vector<std::size_t> segments_in_track{0};
  // Walked without recursion so that a deeply nested file cannot exhaust the stack.
  pugi::xml_node node = doc.first_child();
  while (node) {
    bool descend = true;
    if (node.type() == pugi::node_element) {
      if (isElement(node, "trkpt") && isElement(node.parent(), "trkseg")) {
        tracks.add(node, part_numbers);
        descend = false;
      } else if (isElement(node, "rtept") && isElement(node.parent(), "rte")) {
        routes.add(node, part_numbers);
        descend = false;
      } else if (isElement(node, "wpt")) {
        ++waypoints;
        descend = false;
      } else if (isElement(node, "trk")) {
        track_numbers[node.internal_object()] = ++tracks.containers;
        segments_in_track.push_back(0);
      } else if (isElement(node, "trkseg")) {
        pugi::xml_node owner = node.parent();
        while (owner && !isElement(owner, "trk")) owner = owner.parent();
        std::size_t track = 0;
        if (owner) {
          track = track_numbers[owner.internal_object()];
        } else {
          // A segment outside any track stands for a track of its own.
          track = ++tracks.containers;
          segments_in_track.push_back(0);
        }
        part_numbers[node.internal_object()] = {track, ++segments_in_track[track]};
      } else if (isElement(node, "rte")) {
        part_numbers[node.internal_object()] = {++routes.containers, 1};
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
  collected.from_track = !tracks.nodes.empty() || wanted_track > 0;
  if (tracks.nodes.empty() && routes.nodes.empty()) {
    const pugi::xml_node root = doc.document_element();
    if (!isElement(root, "gpx")) {
      throw GpxError(std::string(source) + ": not a GPX file (its root element is <" + shortened(root.name()) +
                     ">, not <gpx>)");
    }
    // Asked for one track, the rider learns what the file holds instead.
    if (wanted_track > 0) selectParts(tracks, routes, wanted_track, source);
    if (waypoints > 0) {
      throw GpxError(std::string(source) + ": holds only waypoints, which are not a track; no track or route points");
    }
    throw GpxError(std::string(source) + ": holds no track or route points");
  }
  const PointNodes& kind = collected.from_track ? tracks : routes;
  const std::vector<Part> parts = selectParts(tracks, routes, wanted_track, source);
  // A part's points run up to the file's next part, whether or not that one is selected.
  const auto endOf = [&](const Part& part) {
    const auto next = std::upper_bound(kind.parts.begin(), kind.parts.end(), part.first,
                                       [](std::size_t first, const Part& p) { return first < p.first; });
    return next == kind.parts.end() ? kind.nodes.size() : next->first;
  };
  std::size_t total = 0;
  for (const Part& part : parts) total += endOf(part) - part.first;
  collected.points.reserve(total);
  for (const Part& part : parts) {
    collected.parts.push_back({part.track, part.segment, collected.points.size()});
    const std::size_t end = endOf(part);
    for (std::size_t i = part.first; i < end; ++i) {
      collected.points.push_back(readPoint(PointPlace{kind.nodes[i], i + 1, document, source}, collected.out_of_range));
    }
  }
  return collected;
}

// Between points this close and not near a pole, the ellipsoid is flat to a
// few micrometres per step, and the plain formula is many times quicker than
// solving the geodesic.
constexpr double kFlatStepM = 1000.0;
constexpr double kFlatLatitudeDeg = 80.0;
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

double stepLength(const GeographicLib::Geodesic& earth, const RawPoint& a, const RawPoint& b) {
  const double mid_lat = 0.5 * (a.lat + b.lat);
  if (std::abs(mid_lat) < kFlatLatitudeDeg) {
    double dlon = b.lon - a.lon;
    if (dlon > 180.0) dlon -= 360.0;
    if (dlon < -180.0) dlon += 360.0;
    // Meridian and prime-vertical radii of curvature at the middle latitude.
    const double e2 = earth.Flattening() * (2.0 - earth.Flattening());
    const double sin_mid = std::sin(mid_lat * kRadiansPerDegree);
    const double w = 1.0 - e2 * sin_mid * sin_mid;
    const double prime = earth.EquatorialRadius() / std::sqrt(w);
    const double meridian = prime * (1.0 - e2) / w;
    const double north = meridian * (b.lat - a.lat) * kRadiansPerDegree;
    const double east = prime * std::cos(mid_lat * kRadiansPerDegree) * dlon * kRadiansPerDegree;
    const double flat = std::hypot(north, east);
    if (flat < kFlatStepM) return flat;
  }
  double s12 = 0.0;
  earth.Inverse(a.lat, a.lon, b.lat, b.lon, s12);
  return s12;
}

// Along each part; a joint adds no distance, since the gap between the end of
// one part and the start of the next was not ridden (a pause, another day, a
// lost fix). Joints wider than kGapWarningM are listed in `gaps`.
std::vector<double> cumulativeDistances(const std::vector<RawPoint>& points, const std::vector<Part>& parts,
                                        std::vector<Gap>& gaps) {
  const GeographicLib::Geodesic& earth = GeographicLib::Geodesic::WGS84();
  std::vector<double> distance(points.size(), 0.0);
  std::size_t next_part = 1;
  for (std::size_t i = 1; i < points.size(); ++i) {
    double step = stepLength(earth, points[i - 1], points[i]);
    if (next_part < parts.size() && parts[next_part].first == i) {
      if (step > kGapWarningM) {
        const Part& from = parts[next_part - 1];
        const Part& to = parts[next_part];
        gaps.push_back({from.track, from.segment, to.track, to.segment, step});
      }
      ++next_part;
      step = 0.0;
    }
    distance[i] = distance[i - 1] + step;
  }
  return distance;
}

// Linear in distance between known neighbours; the nearest known value beyond them.
// Returns how many points it filled in.
std::size_t fillElevations(std::vector<RawPoint>& points, const std::vector<double>& distance, std::size_t out_of_range,
                           std::string_view source) {
  std::vector<std::size_t> known;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isnan(points[i].ele)) known.push_back(i);
  }
  if (known.empty() && out_of_range > 0) {
    throw GpxError(std::string(source) + ": the track has no usable elevations (" +
                   countOf(out_of_range, "altitude is", "altitudes are") + " outside " + elevationRange() +
                   ", the others missing)");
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
  return points.size() - known.size();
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

// What stands at a path, for a message that says why it is refused.
std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string tooLarge(std::string_view name) {
  return "cannot read " + std::string(name) + ": more than " + std::to_string(kMaxInputBytes / (1024 * 1024)) +
         " MB, too large for a GPS track";
}

// Reads to the end, but never more than one byte past the limit: a file that
// grows while it is read, or an endless stream, is refused all the same.
std::string readBounded(int fd, std::uintmax_t expected_bytes, std::string_view name) {
  constexpr std::size_t kLimit = kMaxInputBytes;
  std::string text;
  text.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(expected_bytes, kLimit)) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (used > kLimit) throw GpxError(tooLarge(name));
      text.resize(std::min(2 * text.size(), kLimit + 1));
    }
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw GpxError("cannot read " + std::string(name) + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  return text;
}

std::string readStandardInput() {
  constexpr std::string_view kName = "standard input";
  struct stat st {};
  std::uintmax_t expected = 64 * 1024;
  if (::fstat(STDIN_FILENO, &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw GpxError("cannot read standard input: it is a folder");
    if (S_ISREG(st.st_mode)) {
      if (static_cast<std::uintmax_t>(st.st_size) > kMaxInputBytes) throw GpxError(tooLarge(kName));
      expected = static_cast<std::uintmax_t>(st.st_size);
    }
  }
  return readBounded(STDIN_FILENO, expected, kName);
}

// Only a regular file is read: a FIFO would block for ever and a device such
// as /dev/zero never ends.
std::string readInputFile(const std::filesystem::path& path) {
  const std::string name = path.string();
  const auto refuseUnlessRegular = [&](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) throw GpxError("cannot read " + name + ": it is a folder, not a file");
    if (!S_ISREG(st.st_mode)) {
      throw GpxError("cannot read " + name + ": it is " + kindOf(st.st_mode) + ", not a regular file");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxInputBytes) throw GpxError(tooLarge(name));
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw GpxError("cannot read " + name + ": " + std::strerror(errno));
  refuseUnlessRegular(st);
  // Non-blocking, so that a FIFO put in the file's place since cannot hold the open.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw GpxError("cannot read " + name + ": " + std::strerror(errno));
  if (::fstat(fd.get(), &st) != 0) throw GpxError("cannot read " + name + ": " + std::strerror(errno));
  refuseUnlessRegular(st);
  return readBounded(fd.get(), static_cast<std::uintmax_t>(st.st_size), name);
}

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
  Collected collected;
  {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed) throw GpxError(xmlErrorMessage(parsed, document, source));
    collected = collectPoints(doc, document, source, options.track);
    // The document tree is freed here, before the working copies of the points are made.
  }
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
  if (path == "-") return convertGpx(readStandardInput(), options, "standard input");
  return convertGpx(readInputFile(path), options, path.string());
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

std::string checkedRouteCsv(const std::vector<Record>& records, std::string_view name) {
  std::string text = formatRouteCsv(records);
  // The table is too large for the stack.
  const auto table = std::make_unique<RouteTable>();
  RouteLoadReport report;
  if (!parseRoute(*table, text, name, report)) {
    throw GpxError("route not written: the game's route reader refuses it: " + report.error);
  }
  if (table->pointCount < 0 || static_cast<std::size_t>(table->pointCount) != records.size()) {
    throw GpxError("route not written: the game's route reader would leave part of it out: " + report.warning);
  }
  return text;
}

void writeRouteCsv(const std::filesystem::path& path, const std::vector<Record>& records) {
  // Formatted and read back first: a route that cannot be written correctly never touches the disk.
  const std::string text = checkedRouteCsv(records, path.string());
  // Only a regular file is replaced: renaming over a symbolic link, a device
  // or a FIFO would put a plain file where the rider had something else.
  mode_t mode = 0644;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      throw GpxError("cannot write " + path.string() + ": it is " + kindOf(st.st_mode) +
                     ", not a regular file; left as it is");
    }
    mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    throw GpxError("cannot write " + path.string() + ": " + std::strerror(errno));
  }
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
  // mkstemp makes the file private; a route is an ordinary readable file, or
  // exactly as readable as the one it replaces.
  ::fchmod(fd, mode);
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
  std::array<char, 64> length{};
  std::snprintf(length.data(), length.size(), "%.1f", summary.length_m / 1000.0);
  // Polish decimal comma in the length, the only fractional figure.
  std::string km = length.data();
  if (const auto dot = km.find('.'); dot != std::string::npos) km[dot] = ',';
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
