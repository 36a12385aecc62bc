// A machine in a race through a server, as a machine without sockets, threads or a clock of its own: the join (it
// keeps asking), the route, the start, the server's clock estimated from pings, its riders' powers sent tick by
// tick, the closed ticks held in order and given to the race at the server's clock, never ahead of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/race_code.h"
#include "net/race_wire.h"
#include "riding/field.h"

namespace korbalin {

inline constexpr double kAskSeconds = 0.5;    // a join's message unanswered this long is sent again
inline constexpr double kPingSeconds = 0.25;  // between pings
inline constexpr int kClockSamples = 8;       // pings the clock's estimate is taken from
// A server silent this long is lost: longer than its own kLostSeconds, so
// that a machine cut off for a while comes back to the race's present.
inline constexpr double kServerSilenceSeconds = 30;
// Closed ticks held ahead of the race's next one: a machine back from a
// partition this long (at 50 ms a tick, over 100 s) still catches up.
inline constexpr std::uint32_t kClientTickRing = 2048;

struct ClientSend {
  bool reliable = false;
  std::uint16_t size = 0;
  WireBytes bytes{};
};

struct ClientOutbox {
  std::vector<ClientSend> sends;
  std::vector<std::string> notes;
  void clear() {
    sends.clear();
    notes.clear();
  }
};

struct ClientSetup {
  HelloMode mode = HelloMode::Join;
  RaceName name{};
  const char* version = "";
  int riders = 1;  // 1 to kMachineMaxRiders
  std::string code;
  // The opening machine's: the settings (routeBytes from routeText) and the route.
  RaceSettings settings;
  std::string routeText;
};

enum class ClientStage : std::uint8_t {
  Connecting,
  Asking,    // hello sent
  Answered,  // the challenge answered
  Lobby,     // welcomed; the route comes, the start is awaited
  Racing,    // the start is known
  Refused,
  Lost,  // the server is gone or silent
  Left,
};

// A closed tick as the race steps it: every rider's power and who stands.
struct HeldTick {
  FieldPowers powers{};
  FieldFlags stands{};
};

class RaceClient {
 public:
  explicit RaceClient(ClientSetup setup);

  void connected(double now, ClientOutbox& out);
  void received(const std::uint8_t* data, std::size_t size, double now, ClientOutbox& out);
  void disconnected(double now, ClientOutbox& out);
  // Asks again, pings, samples the machine's riders' powers (W, in its
  // rider order) for every tick begun on the server's clock and sends them.
  void advance(double now, const std::array<std::int16_t, kMachineMaxRiders>& ownPowers, ClientOutbox& out);
  // The opening machine: the countdown is to start.
  void startNow(ClientOutbox& out);
  void leave(ClientOutbox& out);

  // The next tick to step, when it is held and has begun on the server's
  // clock (at the set pace, never ahead of it); a machine behind gets every
  // held tick at once.
  bool nextTick(double now, HeldTick& tick);

  ClientStage stage() const { return stage_; }
  WireRefusal refusal() const { return refusal_; }
  // The route has come whole and the start is known.
  bool ready() const { return stage_ == ClientStage::Racing && routeText_.size() == routeTotal_ && routeTotal_ > 0; }
  const std::string& routeText() const { return routeText_; }
  const WireStart& start() const { return start_; }
  const WireLobby& lobby() const { return lobby_; }
  bool clockKnown() const { return clockKnown_; }
  double serverOffset() const { return offset_; }  // s, server's clock minus the machine's
  double serverNow(double now) const { return now + offset_; }
  std::uint32_t held() const { return held_; }        // kNoWireTick for none
  std::uint32_t stepped() const { return stepped_; }  // ticks given to the race
  double tickSeconds() const { return tickSeconds_; }

 private:
  void send(bool reliable, const WireMessage& m, ClientOutbox& out);
  void sendHello(double now, ClientOutbox& out);
  void sendReport(ClientOutbox& out);
  void takeTicks(const WireTicks& ticks);

  ClientSetup setup_;
  RaceKey key_{};
  ClientStage stage_ = ClientStage::Connecting;
  WireRefusal refusal_ = WireRefusal::Version;
  double askedAt_ = 0;
  double lastHeard_ = 0;
  double pingedAt_ = -1e300;
  Answer answer_{};
  std::string routeText_;
  std::uint32_t routeTotal_ = 0;
  WireLobby lobby_;
  WireStart start_;
  double tickSeconds_ = 0;
  // The clock: the last pings' round trips and offsets.
  std::array<double, kClockSamples> roundTrips_{};
  std::array<double, kClockSamples> offsets_{};
  int samples_ = 0;
  bool clockKnown_ = false;
  double offset_ = 0;
  // Powers sampled, by tick.
  std::array<std::array<std::int16_t, kMachineMaxRiders>, kReportTicks> sampled_{};
  std::uint32_t nextSample_ = 0;
  // Closed ticks held, by tick, and the state after the last held one.
  std::unique_ptr<std::array<HeldTick, kClientTickRing>> ring_;
  HeldTick after_;
  std::uint32_t held_ = kNoWireTick;
  std::uint32_t stepped_ = 0;
  bool ackDue_ = false;  // ticks came since the last report
  WireMessage message_;
};

}  // namespace korbalin
