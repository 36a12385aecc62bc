#include "control/net_lobby.h"

#include <string>

#include "net/admission.h"

namespace korbalin {

const char* refusalScreenText(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::Version:
      return "ODMOWA: INNA WERSJA PROGRAMU";
    case RefusalReason::Full:
      return "ODMOWA: WYSCIG JEST PELNY";
    case RefusalReason::SlotTaken:
      return "ODMOWA: TEN ZAWODNIK JEST ZAJETY";
    case RefusalReason::WrongCode:
      return "ODMOWA: ZLY KOD ALBO BRAK KODU";
    case RefusalReason::Started:
      return "ODMOWA: WYSCIG JUZ RUSZYL";
  }
  return "ODMOWA";
}

LobbyView lobbyOf(NetSession& session) {
  LobbyView view;
  const NetAddress address = session.address();
  view.host = session.isHost();
  setLobbyAddress(view, address.host);
  view.port = address.port;
  view.code = address.code;
  view.everyAddress = address.everyAddress;
  if (view.host) {
    view.step = LobbyStep::Hosting;
    const std::array<bool, kRiderSlots> joiners = session.joinerSlots();
    for (int r = 1; r <= kRiderCount; ++r) {
      const auto slot = static_cast<std::size_t>(r);
      view.slots[slot] = joiners[slot] ? SlotRider::Joiner : SlotRider::Open;
    }
  } else {
    for (int r = 1; r <= kRiderCount; ++r) {
      view.slots[static_cast<std::size_t>(r)] = r == session.ownSlot() ? SlotRider::Own : SlotRider::Elsewhere;
    }
  }
  return view;
}

void HostLobby::idle(Console& console) {
  const LobbyView view = lobbyOf(session_);
  if (everDrawn_ && view == drawn_) return;
  drawLobby(view, console);
  drawn_ = view;
  everDrawn_ = true;
}

JoinWaitEnd waitForStart(Console& console, const ProgramOptions& options, NetSession& session, LobbyView& view) {
  view = lobbyOf(session);
  view.step = LobbyStep::Connecting;
  drawLobby(view, console);
  LobbyView drawn = view;
  const double until = console.clockDays() + kJoinSeconds / kSecondsPerDay;
  bool noAnswerSaid = false;
  bool everWelcomed = false;
  for (;;) {
    const JoinState state = session.joinState();
    if (state == JoinState::Started) return JoinWaitEnd::Started;
    if (state == JoinState::Refused) {
      writeReport(options, std::string("the host refused this machine: ") + refusalText(session.refusal()));
      console.showError(refusalScreenText(session.refusal()));
      return JoinWaitEnd::Failed;
    }
    if (state == JoinState::Welcomed) {
      view.step = LobbyStep::Welcomed;
      everWelcomed = true;
    } else if (state == JoinState::Lost) {
      if (view.step == LobbyStep::Welcomed) writeReport(options, "the host is gone before the start: trying again");
      std::string error;
      if (!session.retryJoin(error)) {
        writeReport(options, error);
        console.showError(error);
        return JoinWaitEnd::Failed;
      }
      ++view.attempt;
      view.step = LobbyStep::Retrying;
    }
    if (!noAnswerSaid && !everWelcomed && console.clockDays() > until) {
      writeReport(options, "no answer from the host: still trying until Esc");
      noAnswerSaid = true;
      view.step = LobbyStep::Retrying;
    }
    if (!(view == drawn)) {
      drawLobby(view, console);
      drawn = view;
    }
    if ((console.pollKey() & 0xFF) == kCharEsc) return JoinWaitEnd::Esc;
    console.pause(kJoinPauseMilliseconds);
  }
}

}  // namespace korbalin
