#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tools/gpx/gpx.h"

namespace {

constexpr int kBenchPoints = 100000;

// A long day out: 100,000 one-second fixes about 5 m apart, wandering north-east
// over rolling hills, with a few points lacking an altitude as real logs do.
std::string syntheticTrack(int points) {
  std::string gpx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
      "<trk><name>bench</name><trkseg>\n";
  gpx.reserve(static_cast<std::size_t>(points) * 110);
  char line[160];
  for (int i = 0; i < points; ++i) {
    const double lat = 49.5 + 0.00003 * i + 0.0002 * std::sin(i * 0.01);
    const double lon = 19.0 + 0.00004 * i;
    const double ele = 300.0 + 120.0 * std::sin(i * 0.0007) + 2.0 * std::sin(i * 1.3);
    if (i % 97 == 0) {
      std::snprintf(line, sizeof line, "<trkpt lat=\"%.7f\" lon=\"%.7f\"></trkpt>\n", lat, lon);
    } else {
      std::snprintf(line, sizeof line,
                    "<trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%.1f</ele>"
                    "<time>2024-06-01T08:00:00Z</time></trkpt>\n",
                    lat, lon, ele);
    }
    gpx += line;
  }
  gpx += "</trkseg></trk>\n</gpx>\n";
  return gpx;
}

void BM_GpxConvert(benchmark::State& state) {
  const std::string document = syntheticTrack(kBenchPoints);
  std::size_t records = 0;
  for (auto _ : state) {
    const korbalin::gpx::Profile profile = korbalin::gpx::convertGpx(document);
    records = profile.records.size();
    benchmark::DoNotOptimize(profile.records.data());
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["points"] = kBenchPoints;
}
// The goal is a whole 100,000-point conversion in under 0.5 s.
BENCHMARK(BM_GpxConvert)->Unit(benchmark::kMillisecond);

}  // namespace
