// Fuzz target: any datagram of a race through a server decodes without reading past it; one that decodes is a
// message the encoder writes to the very same bytes; the server's machine and a machine's take it from a member
// of a running race without fault, and from a stranger without any change.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "net/race_client.h"
#include "net/race_server.h"

namespace {

void expect(bool condition) {
  if (!condition) __builtin_trap();
}

void deliver(korbalin::RaceServer& server, std::uint32_t peer, const korbalin::WireMessage& m, double now,
             korbalin::ServerOutbox& out) {
  korbalin::WireBytes bytes{};
  const std::size_t size = korbalin::encodeWire(m, bytes);
  server.received(peer, bytes.data(), size, now, out);
}

// A server with a race of two machines, started and some ticks closed.
std::unique_ptr<korbalin::RaceServer> runningServer() {
  using namespace korbalin;
  auto server = std::make_unique<RaceServer>("f1");
  ServerOutbox out;
  const std::string route = "0,100\n100,101\n200,100\n";
  WireMessage m;
  m.kind = WireKind::Hello;
  m.hello.mode = HelloMode::Open;
  makeRaceName("f", m.hello.name);
  m.hello.version = wireVersion("f1");
  m.hello.riders = 1;
  m.hello.key = raceKey("");
  m.hello.settings = RaceSettings{80, 0.01, 1, 5, static_cast<std::uint32_t>(route.size())};
  server->connected(1, 0, Challenge{}, out);
  deliver(*server, 1, m, 0, out);
  m.kind = WireKind::RouteChunk;
  m.chunk.total = m.chunk.length = static_cast<std::uint16_t>(route.size());
  m.chunk.offset = 0;
  std::memcpy(m.chunk.bytes.data(), route.data(), route.size());
  deliver(*server, 1, m, 0, out);
  Challenge nonce{};
  nonce[0] = 2;
  server->connected(2, 0, nonce, out);
  m.kind = WireKind::Hello;
  m.hello.mode = HelloMode::Join;
  m.hello.key = RaceKey{};
  m.hello.settings = RaceSettings{0, 0, 0, 0, 0};
  deliver(*server, 2, m, 0, out);
  m.kind = WireKind::Answer;
  m.answer = answerChallenge(raceKey(""), nonce);
  deliver(*server, 2, m, 0, out);
  m.kind = WireKind::StartNow;
  deliver(*server, 1, m, 0, out);
  server->advance(kCountdownSeconds + 1, out);
  server->connected(3, kCountdownSeconds + 1, Challenge{}, out);
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korbalin;
  // An exact-size copy, so the sanitizer sees any read beyond the datagram.
  const std::vector<std::uint8_t> bytes(data, data + size);
  static WireMessage message;
  if (decodeWire(bytes.data(), bytes.size(), message)) {
    WireBytes again{};
    const std::size_t length = encodeWire(message, again);
    expect(length == size && std::memcmp(again.data(), bytes.data(), size) == 0);
  }

  static std::unique_ptr<RaceServer> server = runningServer();
  static ServerOutbox out;
  out.clear();
  const double now = kCountdownSeconds + 1.5;
  const ServerRace* race = server->race("f");
  expect(race != nullptr);
  const std::uint32_t closed = race->nextClose;
  const std::uint64_t ignored = server->ignored();
  // Peer 3 is connected but in no race; peer 9 never connected.
  server->received(9, bytes.data(), bytes.size(), now, out);
  expect(server->ignored() == ignored + 1 && out.sends.empty());
  server->received(2, bytes.data(), bytes.size(), now, out);
  server->advance(now, out);
  expect(server->race("f") == race && race->nextClose >= closed);

  static RaceClient client = [] {
    ClientSetup setup;
    makeRaceName("f", setup.name);
    setup.version = "f1";
    return RaceClient(setup);
  }();
  static ClientOutbox clientOut;
  clientOut.clear();
  client.received(bytes.data(), bytes.size(), 1, clientOut);
  client.advance(1, {200, 0, 0}, clientOut);
  HeldTick tick;
  while (client.nextTick(1, tick)) {
  }
  return 0;
}
