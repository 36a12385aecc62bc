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

// The program's network side (the link thread over the transport).
class NetSession {
 public:
  virtual ~NetSession() = default;
  virtual bool isHost() const = 0;
  virtual int ownSlot() const = 0;  // a joiner's slot; 0 on the host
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
  virtual void takeStart(std::string& routeText, StartRace& start) = 0;
  // The dropped packets on the error stream, when there were any.
  virtual void reportDrops() = 0;
};

// The messages of the race over the network, as the window shows them.
inline constexpr const char* kWaitForHostText = "CZEKAM NA GOSPODARZA";
inline constexpr const char* kWaitForRiderText = "CZEKAM NA GRACZA %d";
inline constexpr const char* kDisconnectedText = "ROZLACZONO";
inline constexpr const char* kMismatchText = "ROZNE STANY WYSCIGU";
// A joiner that has not been welcomed in this long (s) gives up.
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

// Tick after tick: this machine's slots sampled for the tick input delay
// ahead, then the tick's passes once every slot's power is held, with
// "CZEKAM NA GRACZA R" while one is missing. Allocates nothing.
NetRaceEnd runNetRace(Simulation& sim, Console& console, const NetRace& net);

// One race over the network, host or joiner, from the prompts (or the wait
// for the host) to the key after the finish box; the program's exit status.
int runNetProgram(Simulation& sim, Console& console, const ProgramOptions& options, NetSession& session);

}  // namespace korbalin
