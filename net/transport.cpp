#include "net/transport.h"

#include <enet/enet.h>
#include <enet/time.h>

#include <algorithm>
#include <mutex>

namespace korbalin {
namespace {

constexpr std::size_t kChannels = 2;

bool initialiseEnet(std::string& error) {
  static std::once_flag once;
  static int status = -1;
  std::call_once(once, [] { status = enet_initialize(); });
  if (status != 0) error = "ENet could not be started";
  return status == 0;
}

// Every packet carries a CRC-32, so that stray datagrams die in ENet.
void secure(ENetHost* host) {
  host->checksum = enet_crc32;
  host->maximumPacketSize = kMaxMessageBytes;
  host->maximumWaitingData = 64 * kMaxMessageBytes;
}

// ENet doubles a reliable message's resend interval at every loss, without
// bound. After a few seconds of silence (a wifi dropout, a machine too busy
// to run) the next try may then come many seconds after the link is back,
// and the peer's timeout takes a live machine for a gone one. Every reliable
// message unanswered is tried again at least this often (ms), so that a
// machine is dropped only when nothing of it answers for the whole timeout.
constexpr enet_uint32 kLongestResendMs = 1000;

void boundResends(ENetHost* host) {
  for (std::size_t i = 0; i < host->peerCount; ++i) {
    ENetPeer& peer = host->peers[i];
    ENetList& sent = peer.sentReliableCommands;
    if (enet_list_empty(&sent)) continue;
    for (ENetListIterator it = enet_list_begin(&sent); it != enet_list_end(&sent); it = enet_list_next(it)) {
      auto* command = reinterpret_cast<ENetOutgoingCommand*>(it);
      command->roundTripTimeout = std::min(command->roundTripTimeout, kLongestResendMs);
    }
    // When the peer next looks at its resends, as ENet sets it: the first one's due time.
    const auto* first = reinterpret_cast<const ENetOutgoingCommand*>(enet_list_begin(&sent));
    const enet_uint32 due = first->sentTime + first->roundTripTimeout;
    if (ENET_TIME_LESS(due, peer.nextTimeout)) peer.nextTimeout = due;
  }
}

std::uint32_t idOf(const ENetPeer* peer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(peer->data));
}

}  // namespace

Transport::Transport() = default;

Transport::~Transport() {
  if (received_) enet_packet_destroy(received_);
  if (host_) {
    for (std::size_t i = 0; i < host_->peerCount; ++i) {
      const ENetPeerState state = host_->peers[i].state;
      if (state != ENET_PEER_STATE_DISCONNECTED && state != ENET_PEER_STATE_ZOMBIE) {
        enet_peer_disconnect_now(&host_->peers[i], 0);
      }
    }
    enet_host_flush(host_);
    enet_host_destroy(host_);
  }
}

bool Transport::host(std::uint16_t port, std::string& error, const char* bindAddress, std::size_t connections,
                     std::uint32_t peerTimeoutMs) {
  peerTimeoutMs_ = peerTimeoutMs;
  if (!initialiseEnet(error)) return false;
  ENetAddress address{};
  address.host = ENET_HOST_ANY;
  address.port = port;
  if (bindAddress && enet_address_set_host_ip(&address, bindAddress) != 0) {
    error = std::string("no such address: ") + bindAddress;
    return false;
  }
  host_ = enet_host_create(&address, connections, kChannels, 0, 0);
  if (!host_) {
    error = "cannot open UDP port " + std::to_string(port) + " (in use?)";
    return false;
  }
  secure(host_);
  return true;
}

bool Transport::join(const std::string& hostName, std::uint16_t port, std::string& error, std::uint32_t peerTimeoutMs) {
  peerTimeoutMs_ = peerTimeoutMs;
  if (!initialiseEnet(error)) return false;
  ENetAddress address{};
  if (enet_address_set_host(&address, hostName.c_str()) != 0) {
    error = "unknown host " + hostName;
    return false;
  }
  address.port = port;
  host_ = enet_host_create(nullptr, 1, kChannels, 0, 0);
  if (!host_) {
    error = "cannot open a UDP socket";
    return false;
  }
  secure(host_);
  ENetPeer* peer = enet_host_connect(host_, &address, kChannels, 0);
  if (!peer) {
    error = "cannot connect to " + hostName;
    return false;
  }
  peer->data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(nextPeer_++));
  enet_peer_timeout(peer, 0, peerTimeoutMs_, peerTimeoutMs_);
  return true;
}

NetEvent Transport::service(int timeoutMs) {
  if (received_) {
    enet_packet_destroy(received_);
    received_ = nullptr;
  }
  NetEvent out;
  ENetEvent event;
  const int serviced = enet_host_service(host_, &event, static_cast<enet_uint32>(timeoutMs < 0 ? 0 : timeoutMs));
  boundResends(host_);
  if (serviced <= 0) return out;
  switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
      if (!event.peer->data) event.peer->data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(nextPeer_++));
      enet_peer_timeout(event.peer, 0, peerTimeoutMs_, peerTimeoutMs_);
      out.kind = NetEvent::Kind::Connected;
      out.peer = idOf(event.peer);
      break;
    case ENET_EVENT_TYPE_RECEIVE:
      received_ = event.packet;
      out.kind = NetEvent::Kind::Received;
      out.peer = idOf(event.peer);
      out.data = event.packet->data;
      out.size = event.packet->dataLength;
      break;
    case ENET_EVENT_TYPE_DISCONNECT:
      out.kind = NetEvent::Kind::Disconnected;
      out.peer = idOf(event.peer);
      event.peer->data = nullptr;
      break;
    case ENET_EVENT_TYPE_NONE:
      break;
  }
  return out;
}

ENetPeer* Transport::find(std::uint32_t peer) const {
  for (std::size_t i = 0; host_ && i < host_->peerCount; ++i) {
    ENetPeer& candidate = host_->peers[i];
    if (candidate.data && idOf(&candidate) == peer) return &candidate;
  }
  return nullptr;
}

bool Transport::send(std::uint32_t peer, NetChannel channel, const Message& message) {
  MessageBytes bytes;
  const std::size_t size = encodeMessage(message, bytes);
  return sendBytes(peer, channel, bytes.data(), size);
}

bool Transport::sendBytes(std::uint32_t peer, NetChannel channel, const std::uint8_t* data, std::size_t size) {
  ENetPeer* target = find(peer);
  if (!target || target->state != ENET_PEER_STATE_CONNECTED) return false;
  const enet_uint32 flags = channel == NetChannel::Control ? ENET_PACKET_FLAG_RELIABLE : 0;
  ENetPacket* packet = enet_packet_create(data, size, flags);
  if (!packet) return false;
  if (enet_peer_send(target, static_cast<enet_uint8>(channel), packet) != 0) {
    enet_packet_destroy(packet);
    return false;
  }
  return true;
}

void Transport::flush() {
  if (!host_) return;
  enet_host_flush(host_);
  boundResends(host_);
}

void Transport::disconnect(std::uint32_t peer) {
  if (ENetPeer* target = find(peer)) enet_peer_disconnect_later(target, 0);
}

std::uint16_t Transport::boundPort() const {
  ENetAddress address{};
  if (!host_ || enet_socket_get_address(host_->socket, &address) != 0) return 0;
  return address.port;
}

double Transport::roundTripSeconds(std::uint32_t peer) const {
  const ENetPeer* target = find(peer);
  return target ? target->roundTripTime / 1000.0 : 0;
}

std::uint64_t Transport::bytesSent() const {
  return host_ ? host_->totalSentData : 0;
}

std::uint64_t Transport::bytesReceived() const {
  return host_ ? host_->totalReceivedData : 0;
}

}  // namespace korbalin
