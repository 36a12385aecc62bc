// The transport between two machines in one process, on 127.0.0.1 only.
#include "net/transport.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "net/route_text.h"

namespace korbalin {
namespace {

struct Received {
  std::uint32_t peer;
  std::vector<std::uint8_t> bytes;
};

// Both ends' events, the host's and the joiner's, kept as they come.
struct Pair {
  Transport host;
  Transport joiner;
  std::vector<Received> atHost;
  std::vector<Received> atJoiner;
  std::uint32_t joinerAtHost = 0;  // the host's id of the joiner
  std::uint32_t hostAtJoiner = 0;
  bool joinerGone = false;
  int hostConnections = 0;
  std::function<void()> between;  // run at every turn of until(), if set

  void take(Transport& side, bool isHost) {
    for (int i = 0; i < 64; ++i) {
      const NetEvent event = side.service(0);
      if (event.kind == NetEvent::Kind::None) return;
      if (event.kind == NetEvent::Kind::Connected) {
        (isHost ? joinerAtHost : hostAtJoiner) = event.peer;
        hostConnections += isHost ? 1 : 0;
      }
      if (event.kind == NetEvent::Kind::Disconnected && isHost) joinerGone = true;
      if (event.kind == NetEvent::Kind::Received) {
        (isHost ? atHost : atJoiner).push_back({event.peer, {event.data, event.data + event.size}});
      }
    }
  }
  // Serves both ends until the condition holds, for at most 20 s by default:
  // a last resort against a hang, which a busy machine never comes near.
  bool until(const std::function<bool()>& done, std::chrono::seconds most = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < deadline) {
      take(host, true);
      take(joiner, false);
      if (between) between();
      if (done()) return true;
      usleep(1000);
    }
    return done();
  }
  // The joiner joins through `via` (a port in front of the host) if not 0.
  void connect(std::uint16_t via = 0) {
    std::string error;
    ASSERT_TRUE(host.host(0, error, "127.0.0.1")) << error;
    ASSERT_NE(host.boundPort(), 0);
    ASSERT_TRUE(joiner.join("127.0.0.1", via ? via : host.boundPort(), error)) << error;
    ASSERT_TRUE(until([&] { return joinerAtHost != 0 && hostAtJoiner != 0; }));
  }
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A link that passes every datagram between a joiner and its host, each
// after spoilt copies of it: one with one to three bytes changed, one cut
// short (down to nothing). The copies carry the live session's peer ids
// and framing, so only the checksum can tell them from the real ones.
struct SpoilingRelay {
  int toJoiner = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);  // the joiner's side, listening
  int toHost = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in host{};
  sockaddr_in joiner{};
  bool joinerKnown = false;
  std::mt19937 random{5};
  int spoilt = 0;  // copies sent

  explicit SpoilingRelay(std::uint16_t hostPort) : host(loopback(hostPort)) {
    const sockaddr_in any = loopback(0);
    EXPECT_EQ(bind(toJoiner, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0) << "the relay has no port";
  }
  ~SpoilingRelay() {
    close(toJoiner);
    close(toHost);
  }
  std::uint16_t port() const {
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(toJoiner, reinterpret_cast<sockaddr*>(&bound), &size);
    return ntohs(bound.sin_port);
  }
  void pass(int from, int to, const sockaddr_in& target) {
    std::uint8_t datagram[2048];
    sockaddr_in sender{};
    socklen_t size = sizeof sender;
    for (;;) {
      const ssize_t got = recvfrom(from, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&sender), &size);
      if (got <= 0) return;
      if (from == toJoiner) joiner = sender, joinerKnown = true;
      const auto length = static_cast<std::size_t>(got);
      std::vector<std::uint8_t> changed(datagram, datagram + length);
      const int bytes = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < bytes; ++i) changed[random() % length] ^= static_cast<std::uint8_t>(1 + random() % 255);
      const std::size_t kept = random() % length;
      const auto* address = reinterpret_cast<const sockaddr*>(&target);
      sendto(to, changed.data(), changed.size(), 0, address, sizeof target);
      sendto(to, datagram, kept, 0, address, sizeof target);
      sendto(to, datagram, length, 0, address, sizeof target);
      spoilt += 2;
    }
  }
  void pump() {
    pass(toJoiner, toHost, host);
    if (joinerKnown) pass(toHost, toJoiner, joiner);
  }
};

Message decoded(const std::vector<std::uint8_t>& bytes) {
  Message message;
  EXPECT_TRUE(decodeMessage(bytes.data(), bytes.size(), message));
  return message;
}

TEST(Transport, AJoinerAndItsHostExchangeMessagesAndTheRouteInOrder) {
  Pair pair;
  pair.connect();
  Message hello;
  hello.kind = MessageKind::Hello;
  hello.hello = makeHello("0.1", 2, "rower");
  ASSERT_TRUE(pair.joiner.send(pair.hostAtJoiner, NetChannel::Control, hello));
  ASSERT_TRUE(pair.until([&] { return pair.atHost.size() == 1; }));
  EXPECT_EQ(pair.atHost[0].peer, pair.joinerAtHost);
  EXPECT_EQ(decoded(pair.atHost[0].bytes).hello.slot, 2);

  // A route of many pieces, sent at once, arrives whole and in order.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::to_string(i * 25) + "," + std::to_string(100 + i % 13) + "\n";
  for (std::uint32_t offset = 0; offset < text.size(); offset += kRouteChunkBytes) {
    Message chunk;
    chunk.kind = MessageKind::RouteChunk;
    chunk.chunk = routeChunkAt(text, offset);
    ASSERT_TRUE(pair.host.send(pair.joinerAtHost, NetChannel::Control, chunk));
  }
  const std::size_t pieces = (text.size() + kRouteChunkBytes - 1) / kRouteChunkBytes;
  ASSERT_TRUE(pair.until([&] { return pair.atJoiner.size() == pieces; }));
  RouteAssembly assembly;
  for (const Received& piece : pair.atJoiner) ASSERT_TRUE(addRouteChunk(assembly, decoded(piece.bytes).chunk));
  EXPECT_EQ(assembly.text, text);

  Message inputs;
  inputs.kind = MessageKind::Inputs;
  inputs.inputs = {2, 40, 1, {333}};
  ASSERT_TRUE(pair.joiner.send(pair.hostAtJoiner, NetChannel::Powers, inputs));
  ASSERT_TRUE(pair.until([&] { return pair.atHost.size() == 2; }));
  EXPECT_EQ(decoded(pair.atHost[1].bytes).inputs.powers[0], 333);
  EXPECT_GT(pair.host.bytesSent(), text.size());
  EXPECT_GE(pair.host.roundTripSeconds(pair.joinerAtHost), 0.0);
  EXPECT_FALSE(pair.host.send(pair.joinerAtHost + 100, NetChannel::Control, inputs));

  pair.joiner.disconnect(pair.hostAtJoiner);
  EXPECT_TRUE(pair.until([&] { return pair.joinerGone; }));
}

// Datagrams from outside ENet's framing, or of a packet beyond the largest
// message, reach no one; the connection goes on.
TEST(Transport, StrayDatagramsAndOversizePacketsAreNeverDelivered) {
  Pair pair;
  pair.connect();
  const int raw = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(raw, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(pair.host.boundPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::mt19937 random(11);
  for (int i = 0; i < 500; ++i) {
    std::vector<std::uint8_t> junk(1 + random() % 1500);
    for (auto& byte : junk) byte = static_cast<std::uint8_t>(random());
    // Some look like ENet's connect header: peer id 0xFFF, no session.
    if (i % 3 == 0 && junk.size() >= 4) junk[0] = 0x8F, junk[1] = 0xFF;
    sendto(raw, junk.data(), junk.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  close(raw);
  std::vector<std::uint8_t> oversize(kMaxMessageBytes + 1, 4);
  pair.joiner.sendBytes(pair.hostAtJoiner, NetChannel::Control, oversize.data(), oversize.size());
  Message end;
  end.kind = MessageKind::Leave;
  end.slotFrom.fromTick = 9;
  ASSERT_TRUE(pair.joiner.send(pair.hostAtJoiner, NetChannel::Control, end));
  ASSERT_TRUE(pair.until([&] { return !pair.atHost.empty(); }));
  pair.until([] { return false; }, std::chrono::seconds(3));  // a while longer for anything left
  ASSERT_EQ(pair.atHost.size(), 1u);
  EXPECT_EQ(pair.hostConnections, 1);
  EXPECT_EQ(decoded(pair.atHost[0].bytes).slotFrom.fromTick, 9u);
}

// Every datagram of a live session, both ways, comes also changed and cut
// short: the spoilt copies are refused, the real ones make the connection
// and deliver every message once, whole and in order.
TEST(Transport, SpoiltCopiesOfTheSessionsOwnDatagramsAreRefused) {
  Pair pair;
  std::string error;
  ASSERT_TRUE(pair.host.host(0, error, "127.0.0.1")) << error;
  SpoilingRelay relay(pair.host.boundPort());
  ASSERT_GE(relay.toJoiner, 0);
  ASSERT_GE(relay.toHost, 0);
  pair.between = [&] { relay.pump(); };
  ASSERT_TRUE(pair.joiner.join("127.0.0.1", relay.port(), error)) << error;
  ASSERT_TRUE(pair.until([&] { return pair.joinerAtHost != 0 && pair.hostAtJoiner != 0; }));

  // Messages of every size up to the largest, from both ends.
  std::vector<std::vector<std::uint8_t>> sent;
  for (std::size_t i = 0; i < 40; ++i) {
    std::vector<std::uint8_t> bytes(1 + i * (kMaxMessageBytes - 1) / 39);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(i * 7 + k);
    sent.push_back(bytes);
    ASSERT_TRUE(pair.joiner.sendBytes(pair.hostAtJoiner, NetChannel::Control, bytes.data(), bytes.size()));
    ASSERT_TRUE(pair.host.sendBytes(pair.joinerAtHost, NetChannel::Control, bytes.data(), bytes.size()));
  }
  ASSERT_TRUE(pair.until([&] { return pair.atHost.size() >= sent.size() && pair.atJoiner.size() >= sent.size(); }));
  pair.until([] { return false; });  // a while longer for anything left
  EXPECT_GT(relay.spoilt, 0);
  EXPECT_EQ(pair.hostConnections, 1);
  EXPECT_FALSE(pair.joinerGone);
  ASSERT_EQ(pair.atHost.size(), sent.size());
  ASSERT_EQ(pair.atJoiner.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(pair.atHost[i].bytes, sent[i]) << "message " << i << " at the host";
    EXPECT_EQ(pair.atJoiner[i].bytes, sent[i]) << "message " << i << " at the joiner";
  }
}

// A connect request laid out as ENet's protocol header describes it, but
// without the checksum: the host answers none of it.
TEST(Transport, AConnectWithoutTheChecksumGetsNoAnswer) {
  Transport host;
  std::string error;
  ASSERT_TRUE(host.host(0, error, "127.0.0.1")) << error;
  struct __attribute__((packed)) Datagram {
    ENetProtocolHeader header;
    ENetProtocolConnect connect;
  } datagram{};
  datagram.header.peerID =
      htons(static_cast<std::uint16_t>(int{ENET_PROTOCOL_MAXIMUM_PEER_ID} | int{ENET_PROTOCOL_HEADER_FLAG_SENT_TIME}));
  datagram.header.sentTime = htons(1);
  datagram.connect.header.command =
      static_cast<std::uint8_t>(int{ENET_PROTOCOL_COMMAND_CONNECT} | int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE});
  datagram.connect.header.channelID = 0xFF;
  datagram.connect.header.reliableSequenceNumber = htons(1);
  datagram.connect.mtu = htonl(1400);
  datagram.connect.windowSize = htonl(ENET_PROTOCOL_MINIMUM_WINDOW_SIZE);
  datagram.connect.channelCount = htonl(2);
  datagram.connect.packetThrottleInterval = htonl(5000);
  datagram.connect.packetThrottleAcceleration = htonl(2);
  datagram.connect.packetThrottleDeceleration = htonl(2);
  datagram.connect.connectID = htonl(0x1234);
  const int raw = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(raw, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(host.boundPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(raw, &datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(sizeof datagram));
  bool answered = false;
  for (int i = 0; i < 50 && !answered; ++i) {
    EXPECT_EQ(host.service(5).kind, NetEvent::Kind::None);
    pollfd in{raw, POLLIN, 0};
    answered = poll(&in, 1, 5) > 0;
  }
  close(raw);
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace korbalin
