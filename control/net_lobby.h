// The waits before a race over the network as the window shows them: on the host a block of who rides each slot,
// kept up to date below its prompts as machines join; on a joiner a screen of its own while it reaches the host,
// tries again and waits for the start.
#pragma once

#include "console/console.h"
#include "control/net_race.h"
#include "control/run.h"
#include "display/net_screens.h"

namespace korbalin {

// Why the host refused this machine, as the window says it.
const char* refusalScreenText(RefusalReason reason);

// The wait as this machine knows it now: the address, the code's presence,
// and on the host the slots its joiners ride.
LobbyView lobbyOf(NetSession& session);

// The host's block, drawn while the console waits for the prompts' keys
// whenever what it says has changed.
class HostLobby : public ConsoleIdle {
 public:
  explicit HostLobby(NetSession& session) : session_(session) {}
  void idle(Console& console) override;

 private:
  NetSession& session_;
  LobbyView drawn_;
  bool everDrawn_ = false;
};

// The host's block goes on with the console's waits while it lives.
class HostLobbyShown {
 public:
  HostLobbyShown(Console& console, NetSession& session) : console_(console), lobby_(session) {
    console_.setIdle(&lobby_);
  }
  ~HostLobbyShown() { console_.setIdle(nullptr); }
  HostLobbyShown(const HostLobbyShown&) = delete;
  HostLobbyShown& operator=(const HostLobbyShown&) = delete;

 private:
  Console& console_;
  HostLobby lobby_;
};

enum class JoinWaitEnd : std::uint8_t {
  Started,  // the route and the start have come
  Esc,      // the player ended the wait
  Failed,   // refused, or no try could start: said on the error stream and in the window
};

// A joiner's wait screen until the start, drawn again whenever it changes;
// a lost try (no answer within the link's timeout, or the host gone before
// the start) is followed by another, for as long as the player waits.
// Leaves view as last drawn.
JoinWaitEnd waitForStart(Console& console, const ProgramOptions& options, NetSession& session, LobbyView& view);

// Pause between looks at the link while a joiner waits, ms.
inline constexpr int kJoinPauseMilliseconds = 20;

}  // namespace korbalin
