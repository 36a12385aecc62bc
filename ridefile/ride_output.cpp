#include <cctype>
#include <ctime>

#include "ridefile/ridefile.h"

namespace korbalin {

std::string raceFileStem(const RaceRecord& race) {
  const std::time_t start = static_cast<std::time_t>(race.startUtc);
  std::tm utc{};
  gmtime_r(&start, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d_%H%M%S", &utc);

  std::string route = race.routeName;
  const std::size_t dot = route.rfind('.');
  if (dot != std::string::npos && dot > 0) route.resize(dot);
  std::string name = std::string(date) + "_";
  for (const char c : route) {
    const bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    name += kept ? c : '_';
  }
  if (route.empty()) name += "route";
  return name;
}

std::string rideFileName(const RaceRecord& race, int riderNumber, RideFormat format) {
  return raceFileStem(race) + "_rider" + std::to_string(riderNumber) + (format == RideFormat::Fit ? ".fit" : ".tcx");
}

}  // namespace korbalin
