#include "net/link.h"

#include <algorithm>
#include <chrono>

namespace korbalin {
namespace {

constexpr int kServiceMilliseconds = 2;
// Powers not newer than the last sent go again after this long (s): a lost
// datagram is made good while the race waits for it.
constexpr double kResendSeconds = 0.1;
// A host that ends waits this long (s) for its joiners to finish and leave.
constexpr double kLingerSeconds = 3;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

NetLink::NetLink(std::FILE* errors) : errors_(errors) {}

NetLink::~NetLink() {
  if (thread_.joinable()) {
    if (isHost_) {
      // The joiners may still need the last powers of the race.
      const double until = steadySeconds() + kLingerSeconds;
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (std::none_of(peers_.begin(), peers_.end(), [](const Peer& p) { return p.id != 0; })) break;
        }
        if (steadySeconds() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      if (peers_[0].id != 0) transport_.disconnect(peers_[0].id);
      transport_.flush();
    }
    stop_ = true;
    thread_.join();
  }
}

bool NetLink::openHost(std::uint16_t port, const char* version, const char* code, std::string& error,
                       const char* bindAddress) {
  isHost_ = true;
  admission_ = makeAdmission(version, code);
  if (!transport_.host(port, error, bindAddress)) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

bool NetLink::openJoin(const std::string& hostName, std::uint16_t port, const Hello& hello,
                       const std::array<std::int16_t, kRiderSlots>& startPowers, std::string& error) {
  isHost_ = false;
  hello_ = hello;
  ownSlot_ = hello.slot;
  startPowers_ = startPowers;
  if (!transport_.join(hostName, port, error)) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

std::uint16_t NetLink::port() const {
  return transport_.boundPort();
}

std::array<bool, kRiderSlots> NetLink::joinerSlots() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::array<bool, kRiderSlots> slots{};
  for (const Peer& peer : peers_) {
    const int slot = slotOf(peer);
    if (peer.id != 0 && slot != 0) slots[static_cast<std::size_t>(slot)] = true;
  }
  return slots;
}

StartRace NetLink::beginRace(const std::string& routeText, StartRace start,
                             const std::array<std::int16_t, kRiderSlots>& startPowers) {
  std::lock_guard<std::mutex> lock(mutex_);
  admission_.started = true;
  // A joiner's power reaches the other joiner through the host: one way
  // over both links, as long as the two round trips together.
  double roundTrip = 0;
  for (const Peer& peer : peers_) {
    if (peer.id != 0 && slotOf(peer) != 0) roundTrip += transport_.roundTripSeconds(peer.id);
  }
  // The delay a rider feels is wall time: a tick lasts its simulated time over the pace.
  const double tickWallSeconds = start.passesPerTick * start.timeStep / start.pace;
  start.inputDelay = static_cast<std::uint8_t>(inputDelayTicks(roundTrip, tickWallSeconds));
  start.routeBytes = static_cast<std::uint32_t>(routeText.size());
  resetBoard(shared_->board, startPowers, start.inputDelay);
  // Machines that connected but never said hello are no part of the race.
  for (Peer& peer : peers_) {
    if (peer.id != 0 && slotOf(peer) == 0) {
      transport_.disconnect(peer.id);
      peer = Peer{};
    }
  }
  Message message;
  message.kind = MessageKind::RouteChunk;
  for (std::uint32_t offset = 0; offset < routeText.size(); offset += kRouteChunkBytes) {
    message.chunk = routeChunkAt(routeText, offset);
    sendAll(message);
  }
  message.kind = MessageKind::Start;
  message.start = start;
  sendAll(message);
  transport_.flush();
  start_ = start;
  raceOn_ = true;
  return start;
}

void NetLink::takeStart(std::string& routeText, StartRace& start) {
  std::lock_guard<std::mutex> lock(mutex_);
  routeText = route_.text;
  start = start_;
}

void NetLink::reportDrops() {
  std::lock_guard<std::mutex> lock(mutex_);
  korbalin::reportDrops(drops_, errors_);
}

std::uint64_t NetLink::bytesSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return transport_.bytesSent();
}

NetLink::Peer* NetLink::peerOf(std::uint32_t id) {
  for (Peer& peer : peers_) {
    if (peer.id == id && id != 0) return &peer;
  }
  return nullptr;
}

void NetLink::sendAll(const Message& message) {
  for (const Peer& peer : peers_) {
    if (peer.id != 0 && (slotOf(peer) != 0 || !isHost_)) transport_.send(peer.id, NetChannel::Control, message);
  }
}

void NetLink::dropSlot(int slot, std::uint32_t fromTick) {
  InputBoard& board = shared_->board;
  if (board.standsFrom[static_cast<std::size_t>(slot)].load(std::memory_order_acquire) != kNoTick) return;
  // From the first tick the host does not hold: every machine holds the same before it.
  const std::uint32_t held = heldThrough(board, slot, board.nextTick.load(std::memory_order_acquire)) + 1;
  fromTick = std::min(fromTick, held);
  standFrom(board, slot, fromTick);
  std::fprintf(errors_, "korbalin: rider %d's machine left the race; the rider stands from tick %u on\n", slot,
               static_cast<unsigned>(fromTick));
  std::fflush(errors_);
  Message drop;
  drop.kind = MessageKind::Drop;
  drop.slotFrom = {static_cast<std::uint8_t>(slot), fromTick};
  sendAll(drop);
}

void NetLink::serviceHost(const NetEvent& event) {
  switch (event.kind) {
    case NetEvent::Kind::Connected: {
      Peer* free = nullptr;
      for (Peer& peer : peers_) {
        if (peer.id == 0 && !free) free = &peer;
      }
      if (admission_.started || !free) {
        // Too late or no room: a hello would be refused, so it is told now.
        Message refusal;
        refusal.kind = MessageKind::Refusal;
        refusal.refusal = admission_.started ? RefusalReason::Started : RefusalReason::Full;
        transport_.send(event.peer, NetChannel::Control, refusal);
        transport_.disconnect(event.peer);
        std::fprintf(errors_, "korbalin: refused a machine: %s\n", refusalText(refusal.refusal));
        std::fflush(errors_);
        return;
      }
      free->id = event.peer;
      return;
    }
    case NetEvent::Kind::Disconnected: {
      Peer* peer = peerOf(event.peer);
      if (!peer) return;
      const int slot = slotOf(*peer);
      if (raceOn_ && slot != 0) dropSlot(slot, kNoTick);
      forgetJoiner(admission_, event.peer);
      *peer = Peer{};
      return;
    }
    case NetEvent::Kind::Received:
      break;
    case NetEvent::Kind::None:
      return;
  }
  Message message;
  Verdict verdict = judgeAtHost(admission_, event.peer, event.data, event.size, message);
  Peer* peer = peerOf(event.peer);
  if (verdict == Verdict::Accept && !peer) verdict = Verdict::Stranger;
  if (verdict == Verdict::Accept && !raceOn_ && message.kind != MessageKind::Hello) verdict = Verdict::WrongKind;
  if (verdict != Verdict::Accept) {
    countDrop(drops_, verdict);
    return;
  }
  switch (message.kind) {
    case MessageKind::Hello: {
      RefusalReason reason{};
      Message answer;
      if (judgeHello(admission_, event.peer, message.hello, reason)) {
        answer.kind = MessageKind::Welcome;
        answer.welcomeSlot = message.hello.slot;
        transport_.send(event.peer, NetChannel::Control, answer);
        std::fprintf(errors_, "korbalin: a machine joined for rider %d\n", message.hello.slot);
      } else {
        answer.kind = MessageKind::Refusal;
        answer.refusal = reason;
        transport_.send(event.peer, NetChannel::Control, answer);
        transport_.disconnect(event.peer);
        std::fprintf(errors_, "korbalin: refused a machine: %s\n", refusalText(reason));
      }
      std::fflush(errors_);
      return;
    }
    case MessageKind::Inputs:
      if (storeInputs(shared_->board, message.inputs) == StoreResult::OutOfWindow) {
        countDrop(drops_, Verdict::OutOfWindow);
      }
      return;
    case MessageKind::StateHash:
      if (notePeerHash(peer->book, message.stateHash.tick, message.stateHash.hash) == HashCheck::Differ) {
        shared_->mismatch = true;
      }
      return;
    case MessageKind::Leave:
      dropSlot(slotOf(*peer), message.slotFrom.fromTick);
      return;
    default:
      return;
  }
}

void NetLink::serviceJoiner(const NetEvent& event) {
  Peer& host = peers_[0];
  switch (event.kind) {
    case NetEvent::Kind::Connected: {
      host.id = event.peer;
      Message hello;
      hello.kind = MessageKind::Hello;
      hello.hello = hello_;
      transport_.send(event.peer, NetChannel::Control, hello);
      return;
    }
    case NetEvent::Kind::Disconnected:
      host = Peer{};
      if (joinState_ != JoinState::Refused) {
        shared_->lost = true;
        joinState_ = JoinState::Lost;
      }
      return;
    case NetEvent::Kind::Received:
      break;
    case NetEvent::Kind::None:
      return;
  }
  Message message;
  Verdict verdict = judgeAtJoiner(event.data, event.size, message);
  if (verdict == Verdict::Accept && event.peer != host.id) verdict = Verdict::Stranger;
  if (verdict != Verdict::Accept) {
    countDrop(drops_, verdict);
    return;
  }
  switch (message.kind) {
    case MessageKind::Welcome:
      if (joinState_ == JoinState::Connecting) joinState_ = JoinState::Welcomed;
      return;
    case MessageKind::Refusal:
      refusal_ = message.refusal;
      joinState_ = JoinState::Refused;
      return;
    case MessageKind::RouteChunk:
      if (raceOn_ || !addRouteChunk(route_, message.chunk)) countDrop(drops_, Verdict::WrongKind);
      return;
    case MessageKind::Start:
      if (raceOn_ || message.start.routeBytes != route_.text.size() || route_.text.size() != route_.total) {
        countDrop(drops_, Verdict::WrongKind);
        return;
      }
      start_ = message.start;
      resetBoard(shared_->board, startPowers_, start_.inputDelay);
      raceOn_ = true;
      joinState_ = JoinState::Started;
      return;
    case MessageKind::Inputs:
      if (!raceOn_ || message.inputs.slot == ownSlot_) {
        countDrop(drops_, Verdict::WrongKind);
      } else if (storeInputs(shared_->board, message.inputs) == StoreResult::OutOfWindow) {
        countDrop(drops_, Verdict::OutOfWindow);
      }
      return;
    case MessageKind::StateHash:
      if (notePeerHash(host.book, message.stateHash.tick, message.stateHash.hash) == HashCheck::Differ) {
        shared_->mismatch = true;
      }
      return;
    case MessageKind::Drop:
      standFrom(shared_->board, message.slotFrom.slot, message.slotFrom.fromTick);
      return;
    case MessageKind::End:
      if (message.end.reason == EndReason::Mismatch) shared_->mismatch = true;
      endRaceAt(*shared_, message.end.atTick);
      return;
    default:
      countDrop(drops_, Verdict::WrongKind);
      return;
  }
}

void NetLink::sendPowers(Peer& peer, double now) {
  const InputBoard& board = shared_->board;
  // What the peer can still be short of, from the powers it sent: its own
  // slot's for a joiner; for the host, the least of every other slot's.
  const int peerSlot = slotOf(peer);
  std::uint32_t needsFrom = kNoTick;
  for (int slot = 1; slot <= kRiderCount; ++slot) {
    if (isHost_ ? slot == peerSlot : slot != static_cast<int>(ownSlot_)) {
      needsFrom = std::min(needsFrom, peerNeedsFrom(board, slot, start_.inputDelay));
    }
  }
  for (int slot = 1; slot <= kRiderCount; ++slot) {
    // A joiner sends its own slot; the host every slot but the joiner's own.
    if (isHost_ ? slot == peerSlot : slot != static_cast<int>(ownSlot_)) continue;
    Message message;
    message.kind = MessageKind::Inputs;
    if (!inputsForPeer(board, slot, needsFrom, message.inputs)) continue;
    auto& sent = peer.lastSent[static_cast<std::size_t>(slot)];
    auto& at = peer.sentAt[static_cast<std::size_t>(slot)];
    if (sent == message.inputs.lastTick + 1 && now - at < kResendSeconds) continue;
    transport_.send(peer.id, NetChannel::Powers, message);
    sent = message.inputs.lastTick + 1;
    at = now;
  }
}

void NetLink::run() {
  while (!stop_.load(std::memory_order_acquire)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < 64; ++i) {
        const NetEvent event = transport_.service(0);
        if (event.kind == NetEvent::Kind::None) break;
        if (isHost_) {
          serviceHost(event);
        } else {
          serviceJoiner(event);
        }
      }
      if (raceOn_) {
        const double now = steadySeconds();
        NetShared& shared = *shared_;
        // This machine's hashes go to every peer and are checked against theirs.
        const std::uint32_t count = shared.hashCount.load(std::memory_order_acquire);
        if (count - hashesSeen_ > kOwnHashRing) hashesSeen_ = count - kOwnHashRing;
        for (; hashesSeen_ != count; ++hashesSeen_) {
          Message hash;
          hash.kind = MessageKind::StateHash;
          hash.stateHash.tick = shared.hashTick[hashesSeen_ % kOwnHashRing].load(std::memory_order_relaxed);
          hash.stateHash.hash = shared.hashValue[hashesSeen_ % kOwnHashRing].load(std::memory_order_relaxed);
          for (Peer& peer : peers_) {
            if (peer.id == 0) continue;
            if (noteOwnHash(peer.book, hash.stateHash.tick, hash.stateHash.hash) == HashCheck::Differ) {
              shared.mismatch = true;
            }
            transport_.send(peer.id, NetChannel::Control, hash);
          }
        }
        for (Peer& peer : peers_) {
          if (peer.id != 0 && (slotOf(peer) != 0 || !isHost_)) sendPowers(peer, now);
        }
        if (isHost_) {
          if (shared.mismatch) endRaceAt(shared, shared.board.nextTick.load(std::memory_order_acquire));
          const std::uint32_t end = shared.endAtTick.load(std::memory_order_acquire);
          if (end != kNoTick && !endSent_) {
            Message message;
            message.kind = MessageKind::End;
            message.end = {shared.mismatch ? EndReason::Mismatch : EndReason::HostEnded, end};
            sendAll(message);
            endSent_ = true;
          }
        } else {
          const std::uint32_t leave = shared.leaveFrom.load(std::memory_order_acquire);
          if (leave != kNoTick && !leaveSent_ && peers_[0].id != 0) {
            Message message;
            message.kind = MessageKind::Leave;
            message.slotFrom.fromTick = leave;
            transport_.send(peers_[0].id, NetChannel::Control, message);
            leaveSent_ = true;
          }
        }
      }
      transport_.flush();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kServiceMilliseconds));
  }
}

}  // namespace korbalin
