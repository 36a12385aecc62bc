/*
 * Runs races from calls that bring the time in and collect packets, notes, disconnects and results
 * in a ServerOutbox. A connection goes from New through Challenged to Member, or straight to
 * Member when it opens a race; a race goes from Gathering its route to Lobby, Running and
 * Finished. Reports fill a ring of pending ticks, and advance closes the due ones, steps the field
 * with their powers and sends machines the changes they lack. Connections point straight at their
 * race, so races are erased in removeRace, which first clears those pointers.
 */
#include "net/race_server.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

namespace korbalin {
namespace {

std::string riderRange(int first, int count) {
  char text[32];
  if (count == 1) {
    std::snprintf(text, sizeof text, "rider %d", first);
  } else {
    std::snprintf(text, sizeof text, "riders %d-%d", first, first + count - 1);
  }
  return text;
}

void note(ServerOutbox& out, const ServerRace& race, const std::string& text) {
  out.notes.push_back("race " + raceNameText(race.name) + ": " + text);
}

// One message per thread is reused for outgoing packets: a caller sets the kind and the fields
// that kind needs, and the rest is left over from earlier sends. It has to go through queueSend
// before another helper fills it. Incoming messages live in message_, so building a reply does not
// overwrite the one being read.
WireMessage& scratch() {
  static thread_local WireMessage message;
  return message;
}

void refuse(ServerOutbox& out, std::uint32_t peer, WireRefusal reason) {
  WireMessage& m = scratch();
  m.kind = WireKind::Refusal;
  m.refusal = reason;
  queueSend(out, peer, true, m);
}

void welcome(ServerOutbox& out, std::uint32_t peer, std::uint16_t number) {
  WireMessage& m = scratch();
  m.kind = WireKind::Welcome;
  m.welcomeMachine = number;
  queueSend(out, peer, true, m);
}

void sendRoute(ServerOutbox& out, std::uint32_t peer, const std::string& text) {
  WireMessage& m = scratch();
  m.kind = WireKind::RouteChunk;
  // Chunks are queued in rising offset, which is the order a route has to be gathered in. Empty
  // text queues nothing.
  for (std::size_t at = 0; at < text.size(); at += kWireChunkBytes) {
    const std::size_t length = std::min(kWireChunkBytes, text.size() - at);
    m.chunk.offset = static_cast<std::uint32_t>(at);
    m.chunk.total = static_cast<std::uint32_t>(text.size());
    m.chunk.length = static_cast<std::uint16_t>(length);
    std::memcpy(m.chunk.bytes.data(), text.data() + at, length);
    queueSend(out, peer, true, m);
  }
}

void sendStart(ServerOutbox& out, const ServerRace& race, const ServerMachine& machine) {
  WireMessage& m = scratch();
  m.kind = WireKind::Start;
  m.start.settings = race.settings;
  m.start.riderCount = static_cast<std::uint8_t>(race.riderCount);
  m.start.firstRider = static_cast<std::uint8_t>(machine.firstRider);
  m.start.ownRiders = static_cast<std::uint8_t>(machine.riders);
  m.start.startAt = race.startAt;
  queueSend(out, machine.peer, true, m);
}

int ridersIn(const ServerRace& race) {
  int riders = 0;
  for (const ServerMachine& m : race.machines) riders += m.riders;
  return riders;
}

// The changes of a closed tick against the one before it (none before tick 0:
// every rider at 0 W, riding); returns their bytes on the wire.
std::size_t tickChanges(const ServerRace& race, std::uint32_t tick, TickChange* into, int& count) {
  static const ClosedTick kNone{};
  // Both ticks are found by number modulo the ring, so neither may have been overwritten yet by a
  // tick kServerTickRing later.
  const ClosedTick& now = race.closed[tick % kServerTickRing];
  const ClosedTick& before = tick == 0 ? kNone : race.closed[(tick - 1) % kServerTickRing];
  count = 0;
  std::size_t bytes = 0;
  for (int r = 1; r <= race.riderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    // Standing is final, so a rider who stood in the tick before has no further changes.
    if (before.stands[slot]) continue;
    TickChange change{static_cast<std::uint8_t>(r), ChangeForm::Stands, 0};
    if (!now.stands[slot]) {
      if (now.powers[slot] == before.powers[slot]) continue;
      const int step = now.powers[slot] - before.powers[slot];
      // A difference that fits a signed byte goes as a step, a larger one as the full power: 200 W
      // to 300 W is Step 100, 200 W to 400 W is Power 400.
      change.form = step >= -128 && step <= 127 ? ChangeForm::Step : ChangeForm::Power;
      change.value = static_cast<std::int16_t>(change.form == ChangeForm::Step ? step : now.powers[slot]);
    }
    // With into null the same walk only counts and measures, which lets sendTicks check the size
    // before it writes.
    if (into) into[count] = change;
    ++count;
    bytes += changeWireBytes(change);
  }
  return bytes;
}

FinishedRace finishedRace(const ServerRace& race, double now) {
  FinishedRace f;
  f.name = raceNameText(race.name);
  f.routeText = race.routeText;
  f.routeLength = race.route->endDistance;
  f.settings = race.settings;
  f.startAt = race.startAt;
  f.finishedAt = now;
  f.raced = race.field->race.elapsed;
  f.machines = static_cast<int>(race.machines.size());
  for (const ServerMachine& m : race.machines) {
    for (int i = 0; i < m.riders; ++i) {
      const std::size_t r = static_cast<std::size_t>(m.firstRider) + static_cast<std::size_t>(i);
      const Rider& rider = race.field->riders[r];
      FinishedRider row;
      row.number = m.firstRider + i;
      row.machine = m.number;
      row.distance = rider.odometer;
      row.raceTime = rider.riderTime;
      row.energy = rider.energy;
      row.power = rider.power;
      // This goes by position alone, so a rider past the end whose machine then left can have both
      // finished and stood set.
      row.finished = rider.posX >= race.route->endDistance;
      row.stood = race.stands[r];
      f.riders.push_back(row);
    }
  }
  std::sort(f.riders.begin(), f.riders.end(),
            [](const FinishedRider& a, const FinishedRider& b) { return a.number < b.number; });
  return f;
}

}  // namespace

// A tick closes at its beginning plus an allowance for reports to arrive, the larger of a fixed
// time and a number of ticks. Times are computed from startAt and not from the tick before, so
// rounding does not add up: at 0.05 s a tick, tick 100 begins 5 s after startAt.
double tickClosesAt(const ServerRace& race, std::uint32_t tick) {
  const double begins = race.startAt + tick * race.tickSeconds;
  return begins + std::max(kInputAllowanceSeconds, kInputAllowanceTicks * race.tickSeconds);
}

std::string raceNameText(const RaceName& name) {
  // A name that fills the whole array has no terminating zero, so the search is bounded by the
  // array's size.
  return std::string(name.data(), strnlen(name.data(), name.size()));
}

// Encodes at once into the outbox's own entry, so the message may be changed or reused as soon as
// this returns.
void queueSend(ServerOutbox& out, std::uint32_t peer, bool reliable, const WireMessage& message) {
  ServerSend& send = out.sends.emplace_back();
  send.peer = peer;
  send.reliable = reliable;
  send.size = static_cast<std::uint16_t>(encodeWire(message, send.bytes));
}

RaceServer::RaceServer(const char* version) : version_(wireVersion(version)) {}

ServerRace* RaceServer::findRace(const RaceName& name) {
  for (auto& race : races_) {
    if (race->name == name) return race.get();
  }
  return nullptr;
}

const ServerRace* RaceServer::race(const char* name) const {
  RaceName wanted;
  if (!makeRaceName(name, wanted)) return nullptr;
  for (const auto& race : races_) {
    if (race->name == wanted) return race.get();
  }
  return nullptr;
}

ServerMachine* RaceServer::machineOf(ServerRace& race, std::uint32_t peer) {
  for (ServerMachine& m : race.machines) {
    // A disconnected machine stays listed while its race runs, so the peer number alone could find
    // one whose connection is gone.
    if (m.peer == peer && m.connected) return &m;
  }
  return nullptr;
}

void RaceServer::connected(std::uint32_t peer, double now, const Challenge& nonce, ServerOutbox&) {
  Connection& c = connections_[peer];
  c = Connection{};
  c.connectedAt = now;
  c.nonce = nonce;
}

// Undoes a join in progress. Only a challenged connection holds reserved places, and the test on
// the stage keeps a second call from giving them back twice. It is not for members, whose machine
// would stay in the race's list.
void RaceServer::release(Connection& c) {
  if (c.stage == Stage::Challenged && c.race) c.race->reserved -= c.riders;
  c.stage = Stage::New;
  c.race = nullptr;
  c.riders = 0;
}

void RaceServer::received(std::uint32_t peer, const std::uint8_t* data, std::size_t size, double now,
                          ServerOutbox& out) {
  const auto found = connections_.find(peer);
  if (found == connections_.end() || !decodeWire(data, size, message_)) {
    ++ignored_;
    return;
  }
  Connection& c = found->second;
  const WireMessage& m = message_;
  switch (c.stage) {
    case Stage::New:
    case Stage::Challenged:
      if (m.kind == WireKind::Hello) {
        hello(peer, c, m.hello, now, out);
      } else if (m.kind == WireKind::Answer && c.stage == Stage::Challenged) {
        answer(peer, c, m.answer, now, out);
      } else {
        ++ignored_;
      }
      return;
    case Stage::Member:
      member(peer, c, m, now, out);
      return;
  }
}

void RaceServer::hello(std::uint32_t peer, Connection& c, const WireHello& h, double now, ServerOutbox& out) {
  // The version comes first, so a mismatch is reported as such even when the name is also unknown
  // or taken.
  if (h.version != version_) {
    refuse(out, peer, WireRefusal::Version);
    return;
  }
  ServerRace* race = findRace(h.name);
  if (h.mode == HelloMode::Open) {
    // A connection in the middle of a join may not open a race either, since it still has places
    // reserved in another.
    if (race || c.stage != Stage::New) {
      refuse(out, peer, WireRefusal::NameTaken);
      return;
    }
    // The opener skips the challenge, as its hello brings the very key that later joiners are
    // checked against.
    auto made = std::make_unique<ServerRace>();
    made->name = h.name;
    made->key = h.key;
    made->settings = h.settings;
    made->routeText.reserve(h.settings.routeBytes);
    ServerMachine& opener = made->machines.emplace_back();
    opener.peer = peer;
    opener.number = made->nextNumber++;
    opener.riders = h.riders;
    opener.lastHeard = now;
    c.stage = Stage::Member;
    // The race lives on the heap, so this pointer stays right when made is moved into races_ and
    // when that vector grows.
    c.race = made.get();
    welcome(out, peer, opener.number);
    note(out, *made, "opened by machine 1 with " + riderRange(1, h.riders));
    races_.push_back(std::move(made));
    return;
  }
  if (c.stage == Stage::Challenged) {
    // The hello again, its challenge lost: the same challenge again.
    if (c.race == race) {
      WireMessage& m = scratch();
      m.kind = WireKind::Challenge;
      m.challenge = c.nonce;
      queueSend(out, peer, true, m);
    } else {
      ++ignored_;
    }
    return;
  }
  // Until its route is whole a race looks to joiners like no race, since there is no complete
  // route to send them.
  if (!race || race->stage == RaceStage::Gathering) {
    refuse(out, peer, WireRefusal::NoRace);
    return;
  }
  if (race->stage != RaceStage::Lobby) {
    refuse(out, peer, WireRefusal::Started);
    return;
  }
  // Places reserved by joins still under challenge count too, so two machines cannot both be
  // promised the last one: 5 riders in, 2 reserved and 3 asking are tested as 10.
  if (ridersIn(*race) + race->reserved + h.riders > kFieldMaxRiders) {
    refuse(out, peer, WireRefusal::Full);
    return;
  }
  c.stage = Stage::Challenged;
  c.race = race;
  c.riders = h.riders;
  race->reserved += h.riders;
  WireMessage& m = scratch();
  m.kind = WireKind::Challenge;
  m.challenge = c.nonce;
  queueSend(out, peer, true, m);
}

void RaceServer::answer(std::uint32_t peer, Connection& c, const Answer& a, double now, ServerOutbox& out) {
  // startRace and removeRace release challenged connections, so the race here still exists and is
  // still in its lobby.
  ServerRace& race = *c.race;
  if (!answersEqual(a, answerChallenge(race.key, c.nonce))) {
    note(out, race, "a machine gave the wrong code");
    release(c);
    refuse(out, peer, WireRefusal::WrongCode);
    out.disconnects.push_back(peer);
    return;
  }
  const int riders = c.riders;
  // The reservation becomes a machine's riders, so the sum that hello tests against
  // kFieldMaxRiders stays the same.
  race.reserved -= riders;
  c.stage = Stage::Member;
  c.riders = 0;
  ServerMachine& machine = race.machines.emplace_back();
  machine.peer = peer;
  machine.number = race.nextNumber++;
  machine.riders = riders;
  machine.lastHeard = now;
  welcome(out, peer, machine.number);
  sendRoute(out, peer, race.routeText);
  note(out, race,
       "machine " + std::to_string(machine.number) + " joined with " + std::to_string(riders) +
           (riders == 1 ? " rider" : " riders"));
  sendLobby(race, out);
}

void RaceServer::sendLobby(ServerRace& race, ServerOutbox& out) {
  WireMessage& m = scratch();
  m.kind = WireKind::Lobby;
  m.lobby.machines = static_cast<std::uint8_t>(race.machines.size());
  m.lobby.riders = static_cast<std::uint8_t>(ridersIn(race));
  for (const ServerMachine& machine : race.machines) {
    if (machine.connected) queueSend(out, machine.peer, true, m);
  }
}

void RaceServer::member(std::uint32_t peer, Connection& c, const WireMessage& m, double now, ServerOutbox& out) {
  ServerRace& race = *c.race;
  ServerMachine* machine = machineOf(race, peer);
  if (!machine) {
    ++ignored_;
    return;
  }
  const bool opener = machine == &race.machines.front() && machine->number == 1;
  switch (m.kind) {
    case WireKind::Hello:
    case WireKind::Answer:
      // Its welcome was lost: it asks again.
      machine->lastHeard = now;
      welcome(out, peer, machine->number);
      return;
    case WireKind::RouteChunk:
      // Chunks are taken strictly in order: with 1000 bytes gathered, one at offset 1000 is
      // appended and a repeat at offset 0 is ignored.
      if (!opener || race.stage != RaceStage::Gathering || m.chunk.total != race.settings.routeBytes ||
          m.chunk.offset != race.routeText.size()) {
        ++ignored_;
        return;
      }
      machine->lastHeard = now;
      race.routeText.append(m.chunk.bytes.data(), m.chunk.length);
      if (race.routeText.size() == race.settings.routeBytes) {
        race.route = std::make_unique<RouteTable>();
        RouteLoadReport report;
        if (!parseRoute(*race.route, race.routeText, "the opening machine's route", report)) {
          note(out, race, "the route is no route: " + report.error);
          refuse(out, peer, WireRefusal::BadRoute);
          // This destroys the race and its machines, so the note and the refusal come first and
          // nothing after it may touch either.
          removeRace(race, out);
          return;
        }
        race.stage = RaceStage::Lobby;
        note(out, race,
             "open for joining, route of " + std::to_string(static_cast<long>(race.route->endDistance)) + " m");
        sendLobby(race, out);
      }
      return;
    case WireKind::StartNow:
      if (!opener || race.stage != RaceStage::Lobby) {
        ++ignored_;
        return;
      }
      machine->lastHeard = now;
      startRace(race, now, out);
      return;
    case WireKind::Ping: {
      machine->lastHeard = now;
      WireMessage& pong = scratch();
      pong.kind = WireKind::Pong;
      pong.clock.machineTime = m.clock.machineTime;
      pong.clock.serverTime = now;
      // The machine's own time goes back beside the server's, so the server need remember nothing
      // about a ping. A lost pong costs one sample of the clock, while one delivered late by
      // resending would carry an old time.
      queueSend(out, peer, false, pong);
      return;
    }
    case WireKind::Report: {
      // A finished race still takes reports, because their held value tells advance which of the
      // last ticks a machine lacks.
      if (race.stage != RaceStage::Running && race.stage != RaceStage::Finished) {
        ++ignored_;
        return;
      }
      // Powers are indexed by the machine's rider count, so a report with another count would give
      // riders each other's powers.
      if (m.report.riders != machine->riders) {
        ++ignored_;
        return;
      }
      machine->lastHeard = now;
      // held only moves forward, so an older report arriving late cannot take it back.
      if (m.report.held != kNoWireTick && (machine->held == kNoWireTick || m.report.held > machine->held)) {
        machine->held = std::min(m.report.held, race.nextClose == 0 ? kNoWireTick : race.nextClose - 1);
      }
      // The report ends at lastTick: lastTick 12 with 4 ticks begins at 9.
      const std::uint32_t first = m.report.lastTick - (m.report.ticks - 1u);
      for (std::uint32_t k = 0; k < m.report.ticks && race.stage == RaceStage::Running; ++k) {
        const std::uint32_t tick = first + k;
        if (tick < race.nextClose) {
          // Repeats of powers already used are the rule; a power heard for
          // the first time after its tick closed is late, yet the rider's
          // newest word for the ticks to come.
          for (int i = 0; i < machine->riders; ++i) {
            const auto rider = static_cast<std::size_t>(machine->firstRider) + static_cast<std::size_t>(i);
            if (race.heardTick[rider] != kNoWireTick && tick <= race.heardTick[rider]) continue;
            race.heardTick[rider] = tick;
            // Powers lie tick by tick, then rider by rider: with 3 riders, the second rider of the
            // third tick is at 2 * 3 + 1 = 7.
            race.heardPower[rider] =
                m.report.powers[static_cast<std::size_t>(k) * machine->riders + static_cast<std::size_t>(i)];
            ++race.latePowers;
          }
          continue;
        }
        // Within this limit two open ticks never share a slot. The report's remaining ticks lie
        // further ahead still, so the loop ends.
        if (tick - race.nextClose >= kPendingTicks) break;
        PendingTick& slot = race.pending[tick % kPendingTicks];
        if (slot.tick != tick) {
          slot.tick = tick;
          slot.heard.fill(false);
        }
        for (int i = 0; i < machine->riders; ++i) {
          const auto rider = static_cast<std::size_t>(machine->firstRider) + static_cast<std::size_t>(i);
          // The first power heard for a tick stands, so repeats in later reports change nothing.
          if (slot.heard[rider]) continue;
          slot.heard[rider] = true;
          slot.powers[rider] =
              m.report.powers[static_cast<std::size_t>(k) * machine->riders + static_cast<std::size_t>(i)];
        }
      }
      // A machine far behind (back from a partition) is sent the ticks it
      // lacks at once, not one packet a tick.
      const std::uint32_t from = machine->held == kNoWireTick ? 0 : machine->held + 1;
      // from is the first tick the machine lacks, so held 99 and nextClose 120 make 20 missing
      // ticks. The time test allows one burst per tick length, however many reports arrive.
      if (race.nextClose > from && race.nextClose - from > static_cast<std::uint32_t>(kTicksPerPacket) &&
          now - machine->catchUpAt >= race.tickSeconds) {
        machine->catchUpAt = now;
        sendTicks(race, *machine, kCatchUpPackets, out);
      }
      return;
    }
    case WireKind::Leave:
      machine->lastHeard = now;
      if (race.stage == RaceStage::Gathering || race.stage == RaceStage::Lobby) {
        dropMachine(race, peer, out);
      } else {
        // The machine keeps its place in the list because its riders are already in the field;
        // closeTicks makes them stand from the next tick it closes.
        machine->left = true;
      }
      return;
    default:
      ++ignored_;
      return;
  }
}

void RaceServer::startRace(ServerRace& race, double now, ServerOutbox& out) {
  // Riders are numbered from 1 without gaps, in the order of the machines: machines of 3 and 2
  // riders get firstRider 1 and 4, and riderCount is 5.
  int rider = 1;
  for (ServerMachine& m : race.machines) {
    m.firstRider = rider;
    rider += m.riders;
    m.lastHeard = std::max(m.lastHeard, now);
  }
  race.riderCount = rider - 1;
  race.startAt = now + kCountdownSeconds;
  // Pace shortens the real time of a tick, not its simulated time: 5 passes of 0.01 s last 0.05 s
  // at pace 1 and 0.025 s at pace 2.
  race.tickSeconds = race.settings.passesPerTick * race.settings.timeStep / race.settings.pace;
  race.closed.assign(kServerTickRing, ClosedTick{});
  race.pending.assign(kPendingTicks, PendingTick{});
  race.heardTick.fill(kNoWireTick);
  race.field = std::make_unique<Field>();
  startField(*race.field, *race.route, race.riderCount, race.settings.riderMass, race.settings.timeStep);
  race.stage = RaceStage::Running;
  for (const ServerMachine& m : race.machines) sendStart(out, race, m);
  // Machines still answering their challenge are too late.
  for (auto& [peer, c] : connections_) {
    if (c.stage == Stage::Challenged && c.race == &race) {
      // Without this an answer could still add a machine, with no rider numbers of its own, to a
      // running race.
      release(c);
      refuse(out, peer, WireRefusal::Started);
      out.disconnects.push_back(peer);
    }
  }
  note(out, race,
       "starts with " + std::to_string(race.riderCount) + " riders on " + std::to_string(race.machines.size()) +
           " machines");
}

void RaceServer::closeTicks(ServerRace& race, double now, ServerOutbox& out) {
  // A late call closes the overdue ticks one after another, in order, until one is not yet due or
  // the race is over.
  while (race.stage == RaceStage::Running) {
    const std::uint32_t tick = race.nextClose;
    const double closesAt = tickClosesAt(race, tick);
    if (now < closesAt) return;
    for (ServerMachine& m : race.machines) {
      // Silence is measured at the tick's closing time and not at now, so a late call does not
      // make a machine stand from an earlier tick than its silence warrants. stands is not cleared
      // again, even if the machine is heard later.
      if (m.stands || !(m.left || closesAt >= m.lastHeard + kLostSeconds)) continue;
      m.stands = true;
      note(out, race,
           "machine " + std::to_string(m.number) + (m.left ? " left" : " lost") + ": " +
               riderRange(m.firstRider, m.riders) + " stand from tick " + std::to_string(tick));
    }
    const PendingTick& slot = race.pending[tick % kPendingTicks];
    const bool heard = slot.tick == tick;
    ClosedTick& closed = race.closed[tick % kServerTickRing];
    for (const ServerMachine& m : race.machines) {
      for (int i = 0; i < m.riders; ++i) {
        const auto r = static_cast<std::size_t>(m.firstRider) + static_cast<std::size_t>(i);
        if (m.stands) {
          race.stands[r] = true;
          race.lastPower[r] = 0;
        } else if (heard && slot.heard[r]) {
          race.lastPower[r] = slot.powers[r];
          // The power used becomes the fallback for later ticks, and heardTick lets member skip
          // repeats of it.
          race.heardPower[r] = slot.powers[r];
          race.heardTick[r] = tick;
        } else {
          // Late: on the newest power heard, if any came after its tick closed.
          race.lastPower[r] = race.heardPower[r];
        }
      }
    }
    // These are exactly the powers and stands the field is stepped with below, so machines
    // stepping from the closed ticks work on the same input.
    closed.powers = race.lastPower;
    closed.stands = race.stands;
    race.pending[tick % kPendingTicks].tick = kNoWireTick;
    // The tick counts as closed before it is stepped, so the one that ends the race is also sent
    // out by advance.
    race.nextClose = tick + 1;
    for (int pass = 0; pass < race.settings.passesPerTick; ++pass) {
      stepFieldPass(*race.field, *race.route, race.lastPower);
      // Tested after each pass, so a race can end in the middle of a tick, leaving its remaining
      // passes unstepped.
      if (fieldOver(*race.field, race.route->endDistance, race.stands)) {
        race.stage = RaceStage::Finished;
        race.finishedAt = now;
        out.finished.push_back(finishedRace(race, now));
        note(out, race,
             "over after tick " + std::to_string(tick) + " (" +
                 std::to_string(static_cast<long>(race.field->race.elapsed)) + " s raced)");
        return;
      }
    }
  }
}

void RaceServer::sendTicks(ServerRace& race, ServerMachine& machine, int packets, ServerOutbox& out) {
  // Starting after the last tick the machine reported as held repeats whatever was sent since,
  // which is how a lost unreliable packet is made good.
  std::uint32_t from = machine.held == kNoWireTick ? 0 : machine.held + 1;
  // A machine further behind than the ticks kept is beyond help.
  if (race.nextClose - from > kServerTickRing) return;
  WireMessage& m = scratch();
  m.kind = WireKind::Ticks;
  for (int p = 0; p < packets && from < race.nextClose; ++p) {
    m.ticks.firstTick = from;
    m.ticks.count = 0;
    int changes = 0;
    std::size_t changeBytes = 0;
    while (from < race.nextClose && m.ticks.count < kTicksPerPacket) {
      int n = 0;
      const std::size_t bytes = tickChanges(race, from, nullptr, n);
      // A tick is never split: it is measured first, and one that would take the packet over
      // kRaceMaxBytes is left for the next packet.
      if (ticksWireBytes(m.ticks.count + 1, changeBytes + bytes) > kRaceMaxBytes) break;
      tickChanges(race, from, m.ticks.change.data() + changes, n);
      // The changes lie in one flat array, and these counts divide it by tick: 2, 0 and 3 mean
      // entries 0 to 1, none, and 2 to 4.
      m.ticks.changes[m.ticks.count++] = static_cast<std::uint16_t>(n);
      changes += n;
      changeBytes += bytes;
      ++from;
    }
    queueSend(out, machine.peer, false, m);
  }
}

void RaceServer::dropMachine(ServerRace& race, std::uint32_t peer, ServerOutbox& out) {
  const auto at = std::find_if(race.machines.begin(), race.machines.end(),
                               [&](const ServerMachine& m) { return m.peer == peer && m.connected; });
  if (at == race.machines.end()) return;
  // Read before the erase, which invalidates at.
  const bool opener = at == race.machines.begin() && at->number == 1;
  note(out, race, "machine " + std::to_string(at->number) + " left the lobby");
  if (auto c = connections_.find(peer); c != connections_.end())
    c->second = Connection{Stage::New, c->second.connectedAt};
  race.machines.erase(at);
  // No other machine takes over from the opener, and only the opener can start the race, so the
  // race closes with it.
  if (opener) {
    removeRace(race, out);
    return;
  }
  sendLobby(race, out);
}

// Ends a race at whatever stage and destroys it, so the reference passed in is dead on return.
// Connections still pointing at it are set back to New and queued for disconnecting first.
void RaceServer::removeRace(ServerRace& race, ServerOutbox& out) {
  note(out, race, "closed");
  for (auto& [peer, c] : connections_) {
    if (c.race != &race) continue;
    if (c.stage == Stage::Challenged) release(c);
    c.stage = Stage::New;
    c.race = nullptr;
    out.disconnects.push_back(peer);
  }
  races_.erase(std::remove_if(races_.begin(), races_.end(), [&](const auto& r) { return r.get() == &race; }),
               races_.end());
}

void RaceServer::disconnected(std::uint32_t peer, double now, ServerOutbox& out) {
  const auto found = connections_.find(peer);
  if (found == connections_.end()) return;
  // A copy, since the entry goes at once; removeRace then no longer finds this peer and queues no
  // disconnect for it.
  Connection c = found->second;
  connections_.erase(found);
  if (c.stage == Stage::Challenged) {
    c.race->reserved -= c.riders;
    return;
  }
  if (c.stage != Stage::Member) return;
  ServerRace& race = *c.race;
  if (race.stage == RaceStage::Gathering || race.stage == RaceStage::Lobby) {
    dropMachine(race, peer, out);
    return;
  }
  if (ServerMachine* m = machineOf(race, peer)) {
    // Its riders ride on until it has been silent kLostSeconds.
    m->connected = false;
    note(out, race, "machine " + std::to_string(m->number) + " disconnected at " + std::to_string(now) + " s");
  }
}

// Gives the time until the earliest close among the running races, at most maxSeconds, and 0 when
// one is overdue. The join and silence limits that advance also checks are not counted, so
// maxSeconds bounds how long a caller waiting by this overlooks them.
double RaceServer::secondsToNextClose(double now, double maxSeconds) const {
  double wait = maxSeconds;
  for (const auto& race : races_) {
    if (race->stage != RaceStage::Running) continue;
    const double closesAt = tickClosesAt(*race, race->nextClose);
    wait = std::min(wait, closesAt - now);
  }
  return std::max(wait, 0.0);
}

void RaceServer::advance(double now, ServerOutbox& out) {
  for (auto& [peer, c] : connections_) {
    if (c.stage == Stage::Member || now - c.connectedAt < kJoinSeconds) continue;
    // Silent connects give their place back.
    if (c.stage == Stage::Challenged) note(out, *c.race, "a join took too long");
    // release clears c.race, so the note that names the race has to come before it.
    release(c);
    // Puts the deadline out of reach, so the connection is refused once and not again at each call
    // until it is gone.
    c.connectedAt = 1e300;
    refuse(out, peer, WireRefusal::TimedOut);
    out.disconnects.push_back(peer);
  }
  // i moves on only when the race stayed, because erasing one shifts the next into its place.
  for (std::size_t i = 0; i < races_.size();) {
    ServerRace& race = *races_[i];
    bool removed = false;
    if (race.stage == RaceStage::Running || race.stage == RaceStage::Finished) {
      const std::uint32_t before = race.nextClose;
      closeTicks(race, now, out);
      bool anyIn = false;
      for (ServerMachine& m : race.machines) {
        if (!m.connected || m.left) continue;
        anyIn = true;
        // With nextClose 10, a machine holding tick 9 is up to date and one holding tick 8 is
        // behind.
        const bool behind = m.held == kNoWireTick || m.held + 1 < race.nextClose;
        // Each new tick goes out with those not yet held; after the race's
        // end, what a machine still lacks goes out at the pace of the ticks.
        if (race.nextClose != before ||
            (behind && race.stage == RaceStage::Finished && now - m.catchUpAt >= race.tickSeconds)) {
          if (race.stage == RaceStage::Finished) m.catchUpAt = now;
          if (behind) sendTicks(race, m, 1, out);
        }
      }
      // The race outlives its end so that machines can still get its last ticks, until none is in
      // or the keeping time is over.
      if (race.stage == RaceStage::Finished && (!anyIn || now - race.finishedAt >= kKeepFinishedSeconds)) {
        removeRace(race, out);
        removed = true;
      }
    } else {
      for (const ServerMachine& m : race.machines) {
        if (now - m.lastHeard >= kLostSeconds) {
          // Copied, because dropMachine erases the machine that m refers to.
          const std::uint32_t peer = m.peer;
          dropMachine(race, peer, out);
          out.disconnects.push_back(peer);
          // dropMachine takes the whole race along when the opener goes; comparing addresses finds
          // that out without reading the race.
          removed = i >= races_.size() || races_[i].get() != &race;
          // The erase has invalidated this loop, so a call drops at most one silent machine per
          // race and later calls find the others.
          break;
        }
      }
    }
    if (!removed) ++i;
  }
}

}  // namespace korbalin
