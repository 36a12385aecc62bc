// The race server's machine at 1,000 riders: ten races of 100 machines, one rider each, every machine reporting
// every tick and holding every tick sent. Its time a tick, at 20 ticks a second of real time, is the CPU time it takes
// a second of real time (the counter cpu_per_real_second); the transport's own work is left out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "net/race_server.h"

namespace korbalin {
namespace {

constexpr int kRaces = 10;
constexpr int kMachinesEach = 100;

void deliver(RaceServer& server, std::uint32_t peer, const WireMessage& m, double now, ServerOutbox& out) {
  WireBytes bytes{};
  const std::size_t size = encodeWire(m, bytes);
  server.received(peer, bytes.data(), size, now, out);
}

std::string longRoute() {
  std::string text;
  for (int i = 0; i <= 4000; ++i) text += std::to_string(i * 25) + "," + std::to_string(100 + (i % 40)) + "\n";
  return text;
}

void BM_ServerThousandRiders(benchmark::State& state) {
  auto server = std::make_unique<RaceServer>("b1");
  ServerOutbox out;
  const std::string route = longRoute();
  std::uint32_t peer = 1;
  WireMessage m;
  for (int r = 0; r < kRaces; ++r) {
    const std::string name = "wyscig" + std::to_string(r);
    const std::uint32_t opener = peer;
    for (int i = 0; i < kMachinesEach; ++i, ++peer) {
      Challenge nonce{};
      nonce[0] = static_cast<std::uint8_t>(peer);
      server->connected(peer, 0, nonce, out);
      m.kind = WireKind::Hello;
      m.hello = WireHello{};
      m.hello.mode = i == 0 ? HelloMode::Open : HelloMode::Join;
      makeRaceName(name.c_str(), m.hello.name);
      m.hello.version = wireVersion("b1");
      m.hello.riders = 1;
      if (i == 0) {
        m.hello.key = raceKey("");
        m.hello.settings = RaceSettings{80, 0.01, 1, 5, static_cast<std::uint32_t>(route.size())};
      }
      deliver(*server, peer, m, 0, out);
      if (i == 0) {
        m.kind = WireKind::RouteChunk;
        for (std::size_t at = 0; at < route.size(); at += kWireChunkBytes) {
          m.chunk.offset = static_cast<std::uint32_t>(at);
          m.chunk.total = static_cast<std::uint32_t>(route.size());
          m.chunk.length = static_cast<std::uint16_t>(std::min(kWireChunkBytes, route.size() - at));
          route.copy(m.chunk.bytes.data(), m.chunk.length, at);
          deliver(*server, peer, m, 0, out);
        }
      } else {
        m.kind = WireKind::Answer;
        m.answer = answerChallenge(raceKey(""), nonce);
        deliver(*server, peer, m, 0, out);
      }
    }
    m.kind = WireKind::StartNow;
    deliver(*server, opener, m, 0, out);
  }
  const ServerRace* first = server->race("wyscig0");
  std::uint32_t tick = 0;
  std::uint64_t sentBytes = 0;
  m.kind = WireKind::Report;
  m.report.riders = 1;
  for (auto _ : state) {
    out.clear();
    const double now = tickClosesAt(*first, tick);
    m.report.lastTick = tick;
    m.report.ticks = static_cast<std::uint8_t>(std::min<std::uint32_t>(tick + 1, kReportTicks));
    m.report.held = tick == 0 ? kNoWireTick : tick - 1;
    for (std::uint32_t p = 1; p < peer; ++p) {
      for (int k = 0; k < m.report.ticks; ++k) {
        m.report.powers[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(150 + (p + tick - k) % 200);
      }
      deliver(*server, p, m, now - 0.001, out);
    }
    server->advance(now, out);
    for (const ServerSend& send : out.sends) sentBytes += send.size;
    ++tick;
  }
  state.counters["riders"] = kRaces * kMachinesEach;
  // Every power changes every tick here, the worst case for the changes-only ticks: the server's messages' bytes
  // (without ENet's, UDP's and IP's headers) per machine and second at 20 ticks a second.
  state.counters["down_bytes_per_machine_s"] =
      static_cast<double>(sentBytes) / static_cast<double>(state.iterations()) / (kRaces * kMachinesEach) * 20;
  state.counters["cpu_per_real_second"] = benchmark::Counter(static_cast<double>(state.iterations()) / 20.0,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServerThousandRiders)->Unit(benchmark::kMillisecond)->Iterations(2000);

}  // namespace
}  // namespace korbalin
