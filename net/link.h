// The network side of a race, on a thread of its own: as host it welcomes or refuses machines, sends them the
// route and the start, passes every slot's powers on and drops a machine gone silent; as joiner it says hello,
// takes the route and the start, and sends its slot's powers. It meets the race only in NetShared.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/admission.h"
#include "net/route_text.h"
#include "net/shared.h"
#include "net/state_hash.h"
#include "net/transport.h"

namespace korbalin {

class NetLink {
 public:
  explicit NetLink(std::FILE* errors);
  ~NetLink();
  NetLink(const NetLink&) = delete;
  NetLink& operator=(const NetLink&) = delete;

  // Opens the race on the port (0: any free one) and starts the thread.
  bool openHost(std::uint16_t port, const char* version, const char* code, std::string& error,
                const char* bindAddress = nullptr);
  // Connects to a host with the hello and starts the thread. The start
  // powers (W) fill the race's first ticks once the start comes.
  bool openJoin(const std::string& hostName, std::uint16_t port, const Hello& hello,
                const std::array<std::int16_t, kRiderSlots>& startPowers, std::string& error);

  std::uint16_t port() const;
  // The host's joiners now: which slots they ride.
  std::array<bool, kRiderSlots> joinerSlots();
  // The host starts the race: nobody joins from now on; every joiner gets the
  // route text and the start, whose input delay comes from the slowest
  // round trip. Returns the start as sent.
  StartRace beginRace(const std::string& routeText, StartRace start,
                      const std::array<std::int16_t, kRiderSlots>& startPowers);

  JoinState joinState() const { return joinState_.load(std::memory_order_acquire); }
  RefusalReason refusal() const { return refusal_.load(std::memory_order_acquire); }
  // A joiner's route text and start, once its state is Started.
  void takeStart(std::string& routeText, StartRace& start);

  NetShared& shared() { return *shared_; }
  // The dropped packets, on the error stream, when there were any.
  void reportDrops();
  // Bytes this machine has sent, UDP payloads with ENet's headers.
  std::uint64_t bytesSent();

 private:
  struct Peer {
    std::uint32_t id = 0;  // 0: no machine here
    HashBook book;
    std::array<std::uint32_t, kRiderSlots> lastSent{};  // last tick sent, + 1
    std::array<double, kRiderSlots> sentAt{};           // s, steady clock
  };

  void run();
  void serviceHost(const NetEvent& event);
  void serviceJoiner(const NetEvent& event);
  void sendPowers(Peer& peer, double now);
  void dropSlot(int slot, std::uint32_t fromTick);
  void sendAll(const Message& message);
  Peer* peerOf(std::uint32_t id);
  // The slot the peer's machine was welcomed for: 0 before its welcome, and
  // always on a joiner's link, whose admission holds nobody.
  int slotOf(const Peer& peer) const { return joinerSlot(admission_, peer.id); }

  std::FILE* errors_;
  bool isHost_ = false;
  std::unique_ptr<NetShared> shared_ = std::make_unique<NetShared>();
  std::mutex mutex_;  // the transport and the fields below, between the thread and the program
  Transport transport_;
  Admission admission_;
  DropCounts drops_;
  std::array<Peer, kMaxJoiners> peers_{};  // the host's joiners, or a joiner's host in the first place
  bool raceOn_ = false;
  std::array<std::int16_t, kRiderSlots> startPowers_{};
  Hello hello_{};
  RouteAssembly route_;
  StartRace start_{};
  std::uint32_t ownSlot_ = 0;
  std::uint32_t hashesSeen_ = 0;
  bool endSent_ = false;
  bool leaveSent_ = false;
  std::atomic<JoinState> joinState_{JoinState::Connecting};
  std::atomic<RefusalReason> refusal_{RefusalReason::Version};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace korbalin
