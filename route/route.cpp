#include "route/route.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace korbalin {
namespace {

// A route file larger than this is no route: it is refused before it is read.
constexpr std::uintmax_t kMaxRouteFileBytes = 64u * 1024u * 1024u;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kFieldNames[4] = {"odleglosc", "wysokosc", "szerokosc geograficzna", "dlugosc geograficzna"};
// The largest size of each field: metres for the distance and altitude,
// degrees for the latitude and longitude.
constexpr double kFieldLimits[4] = {kMaxRouteCoordinate, kMaxRouteCoordinate, 90, 180};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string fieldError(std::string_view sourceName, long line, int field, std::string_view what) {
  return "Plik " + std::string(sourceName) + ", wiersz " + std::to_string(line) + ", pole " +
         std::to_string(field + 1) + " (" + std::string(kFieldNames[field]) + "): " + std::string(what);
}

}  // namespace

std::string printable(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return out;
}

std::string shortened(std::string_view value) {
  std::size_t cut = value.size();
  if (cut > kQuotedChars) {
    cut = kQuotedChars;
    // Back to the start of a UTF-8 character, so the cut leaves no broken one.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string out = printable(value.substr(0, cut));
  if (cut < value.size()) out += "...";
  return out;
}

std::string quoted(std::string_view value) {
  // Long or binary garbage would make the report unreadable.
  std::string out(1, '"');
  out += shortened(value);
  out += '"';
  return out;
}

std::string_view trim(std::string_view text) {
  // A CRLF file leaves '\r' before each line end; XML text holds whole line ends.
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::optional<double> parseNumberField(std::string_view text) {
  text = trim(text);
  // from_chars takes no leading '+', which some programs write.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string routeFileName(std::string_view routeText) {
  routeText = trim(routeText);
  if (routeText.empty()) return "TRASA4.CSV";
  return "TRASA" + std::string(routeText) + ".CSV";
}

std::string findRouteFile(std::string_view fileName, const std::vector<std::string>& folders) {
  namespace fs = std::filesystem;
  // A route is a file in one of the folders: a name holding a path leads
  // elsewhere, so it names no route.
  if (fileName.find_first_of("/\\") != std::string_view::npos) return {};
  std::error_code ec;
  for (const std::string& folder : folders) {
    const fs::path exact = fs::path(folder) / fs::path(std::string(fileName));
    if (fs::is_regular_file(exact, ec)) return exact.string();
    // Files copied from other systems often come as trasa4.csv or Trasa4.csv.
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (sameIgnoringCase(name, fileName) && fs::is_regular_file(it->path(), ec)) {
        return it->path().string();
      }
    }
  }
  return {};
}

bool parseRoute(RouteTable& route, std::string_view content, std::string_view sourceName, RouteLoadReport& report) {
  route.points.fill(RoutePoint{});
  route.positions.fill(GeoPosition{});
  route.hasPositions = false;
  route.pointCount = 0;
  route.endDistance = 0;
  route.lowestAltitude = kNoLowestAltitude;
  route.highestAltitude = 0;
  report.error.clear();
  report.warning.clear();

  if (content.substr(0, kUtf8Bom.size()) == kUtf8Bom) content.remove_prefix(kUtf8Bom.size());

  long lineNumber = 0;
  long leftOut = 0;
  // Where the last two points stand, for the reports on distances.
  long lastLine = 0;
  long lineBeforeLast = 0;
  std::string_view lastDistance;
  std::string_view distanceBeforeLast;
  std::string_view startDistance;
  while (!content.empty()) {
    const std::size_t lineEnd = content.find('\n');
    std::string_view line = content.substr(0, lineEnd);
    content.remove_prefix(lineEnd == std::string_view::npos ? content.size() : lineEnd + 1);
    ++lineNumber;
    line = trim(line);
    if (line.empty()) continue;
    if (route.pointCount > kMaxPoints) {
      ++leftOut;
      continue;
    }

    // Two fields, or four with the point's place.
    std::string_view fields[4];
    int fieldCount = 0;
    for (std::string_view rest = line;;) {
      const std::size_t comma = rest.find(',');
      if (fieldCount == 4) {
        report.error =
            fieldError(sourceName, lineNumber, 3, quoted(fields[3]) + " - wiersz ma wiecej niz cztery liczby");
        return false;
      }
      fields[fieldCount++] = rest.substr(0, comma);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (fieldCount == 1) {
      report.error = fieldError(sourceName, lineNumber, 1, "brak drugiej liczby po przecinku");
      return false;
    }
    if (fieldCount == 3) {
      // Most often a decimal comma; a point's place is two more numbers.
      const std::string_view rest = line.substr(fields[0].size() + 1);
      report.error = fieldError(sourceName, lineNumber, 1,
                                quoted(rest) +
                                    " - wiersz ma wiecej niz dwie liczby (odleglosc, wysokosc), a mniej niz "
                                    "cztery (z szerokoscia i dlugoscia geograficzna)");
      return false;
    }
    const bool placed = fieldCount == 4;
    if (route.pointCount == 0) route.hasPositions = placed;
    if (placed != route.hasPositions) {
      // A place for some points only would put the others nowhere.
      report.error = fieldError(sourceName, lineNumber, placed ? 2 : 1,
                                route.hasPositions ? "brak polozenia punktu (szerokosci i dlugosci geograficznej), "
                                                     "ktore podaje pierwszy punkt trasy"
                                                   : "polozenie punktu, ktorego pierwszy punkt trasy nie podaje");
      return false;
    }
    double values[4] = {0, 0, 0, 0};
    for (int f = 0; f < fieldCount; ++f) {
      const std::optional<double> value = parseNumberField(fields[f]);
      if (!value) {
        report.error = fieldError(sourceName, lineNumber, f, quoted(trim(fields[f])) + " nie jest liczba");
        return false;
      }
      values[f] = *value;
      if (std::fabs(values[f]) > kFieldLimits[f]) {
        report.error = fieldError(sourceName, lineNumber, f, quoted(trim(fields[f])) + " jest poza zakresem");
        return false;
      }
    }

    const std::string_view distanceText = trim(fields[0]);
    if (route.pointCount > 0) {
      const double before = route.points[static_cast<std::size_t>(route.pointCount - 1)].distance;
      // The riders go forward only; and a distance of 0 marks the end of the
      // table, so a later point there would cut the route short.
      if (values[0] < before) {
        report.error = fieldError(sourceName, lineNumber, 0,
                                  quoted(distanceText) + " jest mniejsza niz odleglosc poprzedniego punktu " +
                                      quoted(lastDistance) + " (wiersz " + std::to_string(lastLine) + ")");
        return false;
      }
      if (values[0] == 0) {
        report.error = fieldError(sourceName, lineNumber, 0,
                                  quoted(distanceText) + " - odleglosc 0 moze miec tylko pierwszy punkt trasy");
        return false;
      }
    } else {
      startDistance = distanceText;
    }
    lineBeforeLast = lastLine;
    distanceBeforeLast = lastDistance;
    lastLine = lineNumber;
    lastDistance = distanceText;

    RoutePoint& point = route.points[static_cast<std::size_t>(route.pointCount)];
    point.distance = values[0];
    point.altitude = values[1];
    if (placed) route.positions[static_cast<std::size_t>(route.pointCount)] = GeoPosition{values[2], values[3]};
    // Every altitude counts, at or below sea level too. The lowest starts at
    // 10000 m, so a route that lies all higher is drawn from there.
    if (point.altitude < route.lowestAltitude) route.lowestAltitude = point.altitude;
    if (route.pointCount == 0 || point.altitude > route.highestAltitude) route.highestAltitude = point.altitude;
    ++route.pointCount;
  }

  if (route.pointCount < 2) {
    report.error = "Plik " + std::string(sourceName) +
                   ": trasa potrzebuje co najmniej trzech punktow (meta to przedostatni), jest " +
                   std::to_string(route.pointCount);
    return false;
  }
  if (leftOut > 0) {
    report.warning = "Plik " + std::string(sourceName) + ": wczytano pierwsze " + std::to_string(kPointSlots) +
                     " punktow, pominieto " + std::to_string(leftOut);
  }
  // The finish is the second-to-last point, which must lie beyond the start.
  route.endDistance = route.points[static_cast<std::size_t>(route.pointCount - 2)].distance;
  if (!(route.endDistance > route.points[0].distance)) {
    std::string why = route.pointCount == 2 ? "meta to przedostatni punkt, a przy dwoch punktach jest nim start; "
                                              "trasa potrzebuje co najmniej trzech punktow"
                                            : "meta (przedostatni punkt, " + quoted(distanceBeforeLast) +
                                                  ") nie lezy za startem (" + quoted(startDistance) + ")";
    report.error = fieldError(sourceName, lineBeforeLast, 0, "trasa ma zerowa dlugosc: " + why);
    route.endDistance = 0;
    return false;
  }
  return true;
}

std::optional<GeoPosition> positionAt(const RouteTable& route, double posX, std::int32_t nextPoint) {
  if (!route.hasPositions || route.pointCount < 1) return std::nullopt;
  const std::int32_t next = std::clamp(nextPoint, std::int32_t{0}, route.pointCount - 1);
  const std::int32_t before = std::max(next - 1, std::int32_t{0});
  const RoutePoint& a = route.points[static_cast<std::size_t>(before)];
  const RoutePoint& b = route.points[static_cast<std::size_t>(next)];
  const GeoPosition& p = route.positions[static_cast<std::size_t>(before)];
  const GeoPosition& q = route.positions[static_cast<std::size_t>(next)];
  // Straight between two points: they lie metres apart, where the earth is flat.
  const double span = b.distance - a.distance;
  const double share = span > 0 ? std::clamp((posX - a.distance) / span, 0.0, 1.0) : 1.0;
  // Across the date line the short way, east of 180 degrees counted from -180.
  double east = q.longitude - p.longitude;
  if (east > 180) east -= 360;
  if (east < -180) east += 360;
  double longitude = p.longitude + share * east;
  if (longitude > 180) longitude -= 360;
  if (longitude < -180) longitude += 360;
  return GeoPosition{p.latitude + share * (q.latitude - p.latitude), longitude};
}

bool loadRoute(RouteTable& route, std::string_view routeText, const std::vector<std::string>& folders,
               RouteLoadReport& report) {
  namespace fs = std::filesystem;
  report = RouteLoadReport{};
  report.fileName = routeFileName(routeText);
  report.path = findRouteFile(report.fileName, folders);
  if (report.path.empty()) {
    std::string searched;
    for (const std::string& folder : folders) {
      std::error_code ec;
      const fs::path shown = fs::absolute(folder, ec);
      if (!searched.empty()) searched += ", ";
      searched += ec ? folder : shown.lexically_normal().string();
    }
    report.error = "Nie znaleziono pliku trasy " + report.fileName + ". Szukano w: " + searched;
    return false;
  }

  std::error_code ec;
  const std::uintmax_t size = fs::file_size(report.path, ec);
  if (!ec && size > kMaxRouteFileBytes) {
    report.error = "Plik " + report.path + " jest za duzy na trase (" + std::to_string(size) + " bajtow)";
    return false;
  }
  std::FILE* file = std::fopen(report.path.c_str(), "rb");
  if (file == nullptr) {
    report.error = "Nie mozna otworzyc pliku trasy " + report.path;
    return false;
  }
  std::string content;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    content.append(buffer, got);
    if (content.size() > kMaxRouteFileBytes) break;
  }
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (readFailed) {
    report.error = "Blad odczytu pliku trasy " + report.path;
    return false;
  }
  return parseRoute(route, content, report.path, report);
}

}  // namespace korbalin
