#include "net/race_client.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace korbalin {

RaceClient::RaceClient(ClientSetup setup)
    : setup_(std::move(setup)), ring_(std::make_unique<std::array<HeldTick, kClientTickRing>>()) {
  assert(setup_.riders >= 1 && setup_.riders <= kMachineMaxRiders);
  key_ = raceKey(setup_.code);
  if (setup_.mode == HelloMode::Open) setup_.settings.routeBytes = static_cast<std::uint32_t>(setup_.routeText.size());
}

void RaceClient::send(bool reliable, const WireMessage& m, ClientOutbox& out) {
  ClientSend& s = out.sends.emplace_back();
  s.reliable = reliable;
  s.size = static_cast<std::uint16_t>(encodeWire(m, s.bytes));
}

void RaceClient::sendHello(double now, ClientOutbox& out) {
  WireMessage& m = message_;
  m.kind = WireKind::Hello;
  m.hello = WireHello{};
  m.hello.mode = setup_.mode;
  m.hello.name = setup_.name;
  m.hello.version = wireVersion(setup_.version);
  m.hello.riders = static_cast<std::uint8_t>(setup_.riders);
  if (setup_.mode == HelloMode::Open) {
    m.hello.key = key_;
    m.hello.settings = setup_.settings;
  }
  send(true, m, out);
  askedAt_ = now;
}

void RaceClient::connected(double now, ClientOutbox& out) {
  if (stage_ != ClientStage::Connecting) return;
  lastHeard_ = now;
  stage_ = ClientStage::Asking;
  sendHello(now, out);
}

void RaceClient::disconnected(double, ClientOutbox& out) {
  if (stage_ == ClientStage::Refused || stage_ == ClientStage::Left) return;
  stage_ = ClientStage::Lost;
  out.notes.push_back("the server is gone");
}

void RaceClient::received(const std::uint8_t* data, std::size_t size, double now, ClientOutbox& out) {
  if (stage_ == ClientStage::Refused || stage_ == ClientStage::Left || stage_ == ClientStage::Lost) return;
  if (!decodeWire(data, size, message_)) return;
  const WireMessage& m = message_;
  lastHeard_ = now;
  switch (m.kind) {
    case WireKind::Challenge:
      if (stage_ != ClientStage::Asking && stage_ != ClientStage::Answered) return;
      answer_ = answerChallenge(key_, m.challenge);
      message_.kind = WireKind::Answer;
      message_.answer = answer_;
      send(true, message_, out);
      stage_ = ClientStage::Answered;
      askedAt_ = now;
      return;
    case WireKind::Welcome:
      if (stage_ != ClientStage::Asking && stage_ != ClientStage::Answered) return;
      stage_ = ClientStage::Lobby;
      out.notes.push_back("in the race as machine " + std::to_string(m.welcomeMachine));
      if (setup_.mode == HelloMode::Open) {
        // The route goes to the server once, in order, on the reliable way.
        routeText_ = setup_.routeText;
        routeTotal_ = static_cast<std::uint32_t>(routeText_.size());
        WireMessage& c = message_;
        c.kind = WireKind::RouteChunk;
        for (std::size_t at = 0; at < routeText_.size(); at += kWireChunkBytes) {
          const std::size_t length = std::min(kWireChunkBytes, routeText_.size() - at);
          c.chunk.offset = static_cast<std::uint32_t>(at);
          c.chunk.total = routeTotal_;
          c.chunk.length = static_cast<std::uint16_t>(length);
          std::memcpy(c.chunk.bytes.data(), routeText_.data() + at, length);
          send(true, c, out);
        }
      }
      return;
    case WireKind::Refusal:
      // A race not open yet may be opened in a moment: the join asks on.
      if (m.refusal == WireRefusal::NoRace && stage_ == ClientStage::Asking) return;
      if (stage_ != ClientStage::Asking && stage_ != ClientStage::Answered && m.refusal != WireRefusal::BadRoute) {
        return;
      }
      stage_ = ClientStage::Refused;
      refusal_ = m.refusal;
      out.notes.push_back(std::string("refused: ") + wireRefusalText(m.refusal));
      return;
    case WireKind::RouteChunk:
      if (stage_ != ClientStage::Lobby || setup_.mode == HelloMode::Open) return;
      if (routeTotal_ == 0) {
        routeTotal_ = m.chunk.total;
        routeText_.reserve(routeTotal_);
      }
      if (m.chunk.total != routeTotal_ || m.chunk.offset != routeText_.size()) return;
      routeText_.append(m.chunk.bytes.data(), m.chunk.length);
      return;
    case WireKind::Lobby:
      if (stage_ == ClientStage::Lobby) lobby_ = m.lobby;
      return;
    case WireKind::Start:
      if (stage_ != ClientStage::Lobby) return;
      start_ = m.start;
      tickSeconds_ = start_.settings.passesPerTick * start_.settings.timeStep / start_.settings.pace;
      if (start_.ownRiders != setup_.riders) return;
      stage_ = ClientStage::Racing;
      out.notes.push_back("the race starts: " + std::to_string(start_.riderCount) + " riders, this machine's from " +
                          std::to_string(start_.firstRider));
      return;
    case WireKind::Pong: {
      const double roundTrip = now - m.clock.machineTime;
      if (roundTrip < 0) return;
      const std::size_t at = static_cast<std::size_t>(samples_ % kClockSamples);
      roundTrips_[at] = roundTrip;
      offsets_[at] = m.clock.serverTime - (m.clock.machineTime + now) / 2;
      ++samples_;
      // The ping of the shortest round trip says the most.
      const int count = std::min(samples_, kClockSamples);
      std::size_t best = 0;
      for (std::size_t i = 1; i < static_cast<std::size_t>(count); ++i) {
        if (roundTrips_[i] < roundTrips_[best]) best = i;
      }
      offset_ = offsets_[best];
      clockKnown_ = true;
      return;
    }
    case WireKind::Ticks:
      if (stage_ == ClientStage::Racing) takeTicks(m.ticks);
      return;
    default:
      return;
  }
}

void RaceClient::takeTicks(const WireTicks& ticks) {
  const std::uint32_t next = held_ == kNoWireTick ? 0 : held_ + 1;
  // Ticks before the next held are repeats; ticks after a gap wait for it.
  if (ticks.firstTick > next) return;
  std::size_t at = 0;
  bool any = false;
  for (std::size_t k = 0; k < ticks.count; ++k) {
    const std::uint32_t tick = ticks.firstTick + static_cast<std::uint32_t>(k);
    const std::size_t n = ticks.changes[k];
    if (tick >= next) {
      if (tick - stepped_ >= kClientTickRing) break;
      for (std::size_t i = 0; i < n; ++i) {
        const TickChange& c = ticks.change[at + i];
        std::int16_t& power = after_.powers[c.rider];
        switch (c.form) {
          case ChangeForm::Step:
            // The server's steps stay in range; the clamp keeps any packet's arithmetic in it.
            power = static_cast<std::int16_t>(std::clamp(power + c.value, 0, static_cast<int>(kMaxWirePower)));
            break;
          case ChangeForm::Power:
            power = c.value;
            break;
          case ChangeForm::Stands:
            power = 0;
            after_.stands[c.rider] = true;
            break;
        }
      }
      (*ring_)[tick % kClientTickRing] = after_;
      held_ = tick;
      any = true;
    }
    at += n;
  }
  // Said with the next powers, at most a tick later: one report a tick.
  if (any) ackDue_ = true;
}

void RaceClient::sendReport(ClientOutbox& out) {
  WireMessage& m = message_;
  m.kind = WireKind::Report;
  m.report.held = held_;
  m.report.riders = static_cast<std::uint8_t>(setup_.riders);
  if (nextSample_ == 0) {
    // Nothing sampled yet: the ticks held go back with tick 0's powers unsaid.
    return;
  }
  m.report.lastTick = nextSample_ - 1;
  m.report.ticks = static_cast<std::uint8_t>(std::min<std::uint32_t>(nextSample_, kReportTicks));
  const std::uint32_t first = nextSample_ - m.report.ticks;
  for (std::uint32_t k = 0; k < m.report.ticks; ++k) {
    for (int i = 0; i < setup_.riders; ++i) {
      m.report.powers[k * static_cast<std::uint32_t>(setup_.riders) + static_cast<std::uint32_t>(i)] =
          sampled_[(first + k) % kReportTicks][static_cast<std::size_t>(i)];
    }
  }
  send(false, m, out);
}

void RaceClient::advance(double now, const std::array<std::int16_t, kMachineMaxRiders>& ownPowers, ClientOutbox& out) {
  switch (stage_) {
    case ClientStage::Connecting:
    case ClientStage::Refused:
    case ClientStage::Left:
    case ClientStage::Lost:
      return;
    default:
      break;
  }
  if (now - lastHeard_ >= kServerSilenceSeconds) {
    stage_ = ClientStage::Lost;
    out.notes.push_back("no word from the server: lost");
    return;
  }
  if (stage_ == ClientStage::Asking && now - askedAt_ >= kAskSeconds) sendHello(now, out);
  if (stage_ == ClientStage::Answered && now - askedAt_ >= kAskSeconds) {
    message_.kind = WireKind::Answer;
    message_.answer = answer_;
    send(true, message_, out);
    askedAt_ = now;
  }
  if (stage_ != ClientStage::Lobby && stage_ != ClientStage::Racing) return;
  if (now - pingedAt_ >= kPingSeconds) {
    message_.kind = WireKind::Ping;
    message_.clock.machineTime = now;
    message_.clock.serverTime = 0;
    send(false, message_, out);
    pingedAt_ = now;
  }
  if (stage_ != ClientStage::Racing || !clockKnown_) return;
  const double serverTime = serverNow(now);
  bool sampled = false;
  while (serverTime >= start_.startAt + nextSample_ * tickSeconds_) {
    auto& powers = sampled_[nextSample_ % kReportTicks];
    // The wire carries 0 to kMaxWirePower W; a source beyond is held there.
    for (int i = 0; i < kMachineMaxRiders; ++i) {
      const std::int16_t power = i < setup_.riders ? ownPowers[static_cast<std::size_t>(i)] : 0;
      powers[static_cast<std::size_t>(i)] = std::clamp<std::int16_t>(power, 0, kMaxWirePower);
    }
    ++nextSample_;
    sampled = true;
  }
  if (sampled || ackDue_) sendReport(out);
  ackDue_ = false;
}

bool RaceClient::nextTick(double now, HeldTick& tick) {
  if (held_ == kNoWireTick || stepped_ > held_ || !clockKnown_) return false;
  if (serverNow(now) < start_.startAt + (stepped_ + 1.0) * tickSeconds_) return false;
  tick = (*ring_)[stepped_ % kClientTickRing];
  ++stepped_;
  return true;
}

void RaceClient::startNow(ClientOutbox& out) {
  if (setup_.mode != HelloMode::Open || stage_ != ClientStage::Lobby) return;
  message_.kind = WireKind::StartNow;
  send(true, message_, out);
}

void RaceClient::leave(ClientOutbox& out) {
  if (stage_ == ClientStage::Lost || stage_ == ClientStage::Left || stage_ == ClientStage::Refused) return;
  message_.kind = WireKind::Leave;
  send(true, message_, out);
  stage_ = ClientStage::Left;
}

}  // namespace korbalin
