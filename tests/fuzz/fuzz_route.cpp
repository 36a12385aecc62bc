// Fuzz target: any bytes as a route file either load into a sound table or are refused with a report.
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "route/route.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto route = std::make_unique<korbalin::RouteTable>();
  korbalin::RouteLoadReport report;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  if (korbalin::parseRoute(*route, content, "fuzz.csv", report)) {
    if (!(route->pointCount >= 2 && route->pointCount <= korbalin::kMaxPoints + 1)) __builtin_trap();
    for (int i = 0; i < route->pointCount; ++i) {
      const auto& p = route->points[static_cast<std::size_t>(i)];
      if (!std::isfinite(p.distance) || !std::isfinite(p.altitude)) __builtin_trap();
      if (p.altitude < route->lowestAltitude || p.altitude > route->highestAltitude) __builtin_trap();
      // Distances never go back, and only the first may be 0.
      if (i > 0 && (p.distance < route->points[static_cast<std::size_t>(i - 1)].distance || p.distance == 0)) {
        __builtin_trap();
      }
    }
    if (!(route->endDistance > route->points[0].distance)) __builtin_trap();
    if (route->pointCount <= korbalin::kMaxPoints &&
        route->points[static_cast<std::size_t>(route->pointCount)].distance != 0) {
      __builtin_trap();
    }
    if (route->lowestAltitude > route->highestAltitude) __builtin_trap();
  } else if (report.error.empty()) {
    __builtin_trap();
  }
  return 0;
}
