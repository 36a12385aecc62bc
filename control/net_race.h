// The race over the network as the run cycle sees it: the host's and the joiner's way through one run, and the
// lockstep race loop, whose riders' powers come from the ticks' inputs; the network itself is behind NetSession.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "control/run.h"
#include "net/message.h"
#include "net/shared.h"

namespace korbalin {

// Where the race is, as its players name it.
struct NetAddress {
  // The host's name or address; on the host, where it listens, or with
  // everyAddress one of its addresses that other machines may reach (empty
  // when it has none but the loopback).
  std::string host;
  std::uint16_t port = 0;
  bool code = false;          // on the host: a code is asked; on a joiner: one is given
  bool everyAddress = false;  // the host listens on each of its addresses
};

// The program's network side (the link thread over the transport).
class NetSession {
 public:
  virtual ~NetSession() = default;
  virtual bool isHost() const = 0;
  virtual int ownSlot() const = 0;  // a joiner's slot; 0 on the host
  virtual NetAddress address() const = 0;
  virtual NetShared& shared() = 0;
  // Host: the slots its joiners ride now.
  virtual std::array<bool, kRiderSlots> joinerSlots() = 0;
  // Host: the route and the start go to the joiners; nobody joins from now
  // on. Returns the start as sent, with its input delay.
  virtual StartRace beginRace(const std::string& routeText, const StartRace& start,
                              const std::array<std::int16_t, kRiderSlots>& startPowers) = 0;
  // Joiner: how far it has come, why it was refused, and its start.
  virtual JoinState joinState() = 0;
  virtual RefusalReason refusal() = 0;
  // Joiner: a new try to reach the host after the last one was lost (no
  // answer, or the host gone before the start); false, with the reason,
  // when it cannot even start.
  virtual bool retryJoin(std::string& error) = 0;
  virtual void takeStart(std::string& routeText, StartRace& start) = 0;
  // The dropped packets on the error stream, when there were any.
  virtual void reportDrops() = 0;
};

// The messages of the race over the network, as the window shows them.
inline constexpr const char* kWaitForRiderText = "CZEKAM NA GRACZA %d";
inline constexpr const char* kDisconnectedText = "ROZLACZONO";
inline constexpr const char* kMismatchText = "ROZNE STANY WYSCIGU";
// A joiner that has not been welcomed in this long (s) says so, and tries on.
inline constexpr double kJoinSeconds = 15;
// A tick held up this long (s of wall time) says who it waits for.
inline constexpr double kShowWaitSeconds = 0.2;

struct NetRace {
  NetShared* shared = nullptr;
  int passesPerTick = 1;
  int inputDelay = 1;  // ticks
  int ticksPerHash = 1;
  bool host = false;
  std::array<bool, kRiderSlots> local{};  // slots whose power this machine samples
  bool riderThreeFinishes = false;
};

enum class NetRaceEnd : std::uint8_t {
  Finished,  // riders 1 and 2 (and 3 when it counts) are in
  Ended,     // the host's Esc, here or there
  Left,      // a joiner's Esc
  Lost,      // the joiner's host is gone
  Mismatch,  // two machines' races differ
};

// The riders whose machines left the race, and when their notice was last printed.
struct RiderLeftNotices {
  std::array<bool, kRiderSlots> gone{};                    // the rider stands: its machine left
  std::array<bool, kRiderSlots> shown{};                   // its notice is printed
  std::array<std::uint32_t, kRiderSlots> shownAtRedraw{};  // the view's redraw count then
};

// Tick after tick: this machine's slots sampled for the tick input delay
// ahead, then the tick's passes once every slot's power is held, with
// "CZEKAM NA GRACZA R" while one is missing, and "ZAWODNIK R ROZLACZONY"
// beside the status line of a rider whose machine left (kept in left).
// Allocates nothing.
NetRaceEnd runNetRace(Simulation& sim, Console& console, const NetRace& net, RiderLeftNotices& left);
inline NetRaceEnd runNetRace(Simulation& sim, Console& console, const NetRace& net) {
  RiderLeftNotices left;
  return runNetRace(sim, console, net, left);
}

// One race over the network, host or joiner, from the prompts (or the wait
// for the host) to the key after the finish box; the program's exit status.
int runNetProgram(Simulation& sim, Console& console, const ProgramOptions& options, NetSession& session);

}  // namespace korbalin
