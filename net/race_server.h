// The race server as a machine without sockets, threads or a clock of its own: several races by name, each of up to
// kFieldMaxRiders riders on as many machines, fed the transport's events and the time, giving the messages to send,
// the connections to end and one note a race event. The server's clock decides: each tick is closed on time with
// the powers heard for it (a late one rides on the rider's last power), and it runs every race itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/race_code.h"
#include "net/race_wire.h"
#include "riding/field.h"
#include "route/route.h"

namespace korbalin {

inline constexpr double kJoinSeconds = 5;   // a connection not in a race by then gives its place back
inline constexpr double kLostSeconds = 10;  // a machine silent this long is lost; its riders ride on until then
// The time a power may take from its sampling to the server (s of wall time,
// whatever the pace): tick t closes this long after it began, at least
// kInputAllowanceTicks ticks after. A round trip of 300 ms with 20 ms of
// jitter fits with room to spare.
inline constexpr double kInputAllowanceSeconds = 0.25;
inline constexpr int kInputAllowanceTicks = 1;
inline constexpr double kCountdownSeconds = 3;          // from the start's message to tick 0
inline constexpr std::uint32_t kServerTickRing = 4096;  // closed ticks a race keeps for machines behind
inline constexpr std::uint32_t kPendingTicks = 64;      // ticks ahead of the closing one a power may be for
// A finished race serves the machines still in it (behind, or not yet gone) this long.
inline constexpr double kKeepFinishedSeconds = 30;
inline constexpr int kCatchUpPackets = 4;  // Ticks messages sent at once to a machine far behind

struct ServerSend {
  std::uint32_t peer = 0;
  bool reliable = false;
  std::uint16_t size = 0;
  WireBytes bytes{};
};

// A rider of a race that is over, as the race left it.
struct FinishedRider {
  int number = 0;             // in the race, from 1
  std::uint16_t machine = 0;  // its machine's number in the race, from 1
  double distance = 0;        // m, the odometer (S)
  double raceTime = 0;        // s, frozen at the finish (T)
  double energy = 0;          // J (E)
  std::int16_t power = 0;     // W, its last power (P)
  bool finished = false;      // at or past the end distance
  bool stood = false;         // its machine was lost or left
};

// A race that is over, for keeping: given once, when its last rider is in or stands.
struct FinishedRace {
  std::string name;
  std::string routeText;   // as the opening machine sent it
  double routeLength = 0;  // m, the end distance
  RaceSettings settings;
  double startAt = 0;     // s on the server's clock, tick 0
  double finishedAt = 0;  // s on the server's clock
  double raced = 0;       // s of race time
  int machines = 0;
  std::vector<FinishedRider> riders;  // in rider order
};

// What one event gives; cleared by the caller between events as it likes.
struct ServerOutbox {
  std::vector<ServerSend> sends;
  std::vector<std::uint32_t> disconnects;
  std::vector<std::string> notes;  // one line a race event
  std::vector<FinishedRace> finished;
  void clear() {
    sends.clear();
    disconnects.clear();
    notes.clear();
    finished.clear();
  }
};

enum class RaceStage : std::uint8_t {
  Gathering,  // the opening machine is sending the route
  Lobby,      // machines join
  Running,    // ticks are closed
  Finished,   // every rider is in or stands
};

struct ServerMachine {
  std::uint32_t peer = 0;
  std::uint16_t number = 0;  // in the race, from 1
  int riders = 0;
  int firstRider = 0;  // from the start on
  bool connected = true;
  bool left = false;
  bool stands = false;   // its riders are out of the race
  double lastHeard = 0;  // s
  std::uint32_t held = kNoWireTick;
  double catchUpAt = -1e300;  // s, the last catch-up sent
};

struct ClosedTick {
  FieldPowers powers{};
  FieldFlags stands{};
};

struct PendingTick {
  std::uint32_t tick = kNoWireTick;
  FieldPowers powers{};
  FieldFlags heard{};
};

struct ServerRace {
  RaceName name{};
  RaceKey key{};
  RaceSettings settings;
  RaceStage stage = RaceStage::Gathering;
  std::string routeText;
  std::unique_ptr<RouteTable> route;
  std::vector<ServerMachine> machines;
  std::uint16_t nextNumber = 1;
  int reserved = 0;  // riders of connections answering the challenge
  int riderCount = 0;
  double startAt = 0;      // s
  double tickSeconds = 0;  // s of wall time a tick
  std::uint32_t nextClose = 0;
  std::vector<ClosedTick> closed;    // kServerTickRing, by tick
  std::vector<PendingTick> pending;  // kPendingTicks, by tick
  FieldPowers lastPower{};
  FieldFlags stands{};
  // Each rider's newest power heard, the tick it was for: a power that came
  // after its tick closed is still the rider's latest word.
  FieldPowers heardPower{};
  std::array<std::uint32_t, kFieldSlots> heardTick{};
  std::unique_ptr<Field> field;
  double finishedAt = 0;         // s
  std::uint64_t latePowers = 0;  // powers that came after their tick closed
};

// s on the server's clock at which the race's tick closes.
double tickClosesAt(const ServerRace& race, std::uint32_t tick);

class RaceServer {
 public:
  explicit RaceServer(const char* version);

  // A machine connected; nonce is fresh random bytes for its challenge.
  void connected(std::uint32_t peer, double now, const Challenge& nonce, ServerOutbox& out);
  void received(std::uint32_t peer, const std::uint8_t* data, std::size_t size, double now, ServerOutbox& out);
  void disconnected(std::uint32_t peer, double now, ServerOutbox& out);
  // Closes the ticks due, sends them, ends joins that took too long and
  // races that are over.
  void advance(double now, ServerOutbox& out);

  // s from now to the next tick a race closes, at most maxSeconds: how long
  // the transport may wait for a packet.
  double secondsToNextClose(double now, double maxSeconds) const;

  const ServerRace* race(const char* name) const;
  std::size_t raceCount() const { return races_.size(); }
  std::uint64_t ignored() const { return ignored_; }  // packets that changed nothing

 private:
  enum class Stage : std::uint8_t { New, Challenged, Member };
  struct Connection {
    Stage stage = Stage::New;
    double connectedAt = 0;
    Challenge nonce{};
    ServerRace* race = nullptr;  // Challenged and Member
    int riders = 0;              // Challenged: reserved in the race
  };

  void hello(std::uint32_t peer, Connection& c, const WireHello& h, double now, ServerOutbox& out);
  void answer(std::uint32_t peer, Connection& c, const Answer& a, double now, ServerOutbox& out);
  void member(std::uint32_t peer, Connection& c, const WireMessage& m, double now, ServerOutbox& out);
  void startRace(ServerRace& race, double now, ServerOutbox& out);
  void closeTicks(ServerRace& race, double now, ServerOutbox& out);
  void sendTicks(ServerRace& race, ServerMachine& machine, int packets, ServerOutbox& out);
  void sendLobby(ServerRace& race, ServerOutbox& out);
  void release(Connection& c);
  void dropMachine(ServerRace& race, std::uint32_t peer, ServerOutbox& out);
  void removeRace(ServerRace& race, ServerOutbox& out);
  ServerRace* findRace(const RaceName& name);
  ServerMachine* machineOf(ServerRace& race, std::uint32_t peer);

  std::array<char, kProgramVersionBytes> version_{};
  std::unordered_map<std::uint32_t, Connection> connections_;
  std::vector<std::unique_ptr<ServerRace>> races_;
  std::uint64_t ignored_ = 0;
  WireMessage message_;  // decoded into, kept for its size
};

// The name as text, for notes.
std::string raceNameText(const RaceName& name);

// Puts a message into the outbox for a peer.
void queueSend(ServerOutbox& out, std::uint32_t peer, bool reliable, const WireMessage& message);

}  // namespace korbalin
