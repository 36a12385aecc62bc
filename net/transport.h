// The race's transport over UDP with ENet: a host that machines connect to, or a joiner connected to one host; two
// channels (reliable for control and the route, sequenced unreliable for powers), every packet checksummed and
// bounded to the largest message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/address.h"
#include "net/message.h"

struct _ENetHost;
struct _ENetPeer;
struct _ENetPacket;

namespace korbalin {

// Connections a host takes at once: its joiners and one more to refuse.
inline constexpr std::size_t kHostConnections = 4;
// A machine not heard from for this long is gone (ms).
inline constexpr std::uint32_t kPeerTimeoutMs = 10000;
enum class NetChannel : std::uint8_t {
  Control = 0,  // reliable and ordered: hello, route, start, hashes, leave, drop, end
  Powers = 1,   // unreliable, newest only: each carries the powers of the ticks before it too
};

struct NetEvent {
  enum class Kind : std::uint8_t { None, Connected, Received, Disconnected };
  Kind kind = Kind::None;
  std::uint32_t peer = 0;              // the transport's own id of the machine, never 0
  const std::uint8_t* data = nullptr;  // Received: valid until the next service
  std::size_t size = 0;
};

class Transport {
 public:
  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Listens on the UDP port (0: any free one) of every address, or of the
  // given one, for as many connections; false with the reason. A machine
  // silent for peerTimeoutMs is gone.
  bool host(std::uint16_t port, std::string& error, const char* bindAddress = nullptr,
            std::size_t connections = kHostConnections, std::uint32_t peerTimeoutMs = kPeerTimeoutMs);
  // Starts connecting to a host by name or address; the Connected event
  // tells when it is done.
  bool join(const std::string& hostName, std::uint16_t port, std::string& error,
            std::uint32_t peerTimeoutMs = kPeerTimeoutMs);

  // The next event, waiting at most timeoutMs for one.
  NetEvent service(int timeoutMs);

  // Sends a message (reliable on the control channel); false when the peer is gone.
  bool send(std::uint32_t peer, NetChannel channel, const Message& message);
  // Sends bytes as they are; for tests that play a misbehaving machine.
  bool sendBytes(std::uint32_t peer, NetChannel channel, const std::uint8_t* data, std::size_t size);
  // Sends what is queued now rather than at the next service.
  void flush();
  // Ends a connection once what is queued has gone.
  void disconnect(std::uint32_t peer);

  std::uint16_t boundPort() const;
  double roundTripSeconds(std::uint32_t peer) const;  // ENet's smoothed measure
  std::uint64_t bytesSent() const;
  std::uint64_t bytesReceived() const;

 private:
  _ENetPeer* find(std::uint32_t peer) const;
  _ENetHost* host_ = nullptr;
  _ENetPacket* received_ = nullptr;
  std::uint32_t nextPeer_ = 1;
  std::uint32_t peerTimeoutMs_ = kPeerTimeoutMs;
};

}  // namespace korbalin
