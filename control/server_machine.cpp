#include "control/server_machine.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>

#include "control/constants.h"
#include "control/sensor_start.h"
#include "display/display.h"
#include "net/lockstep.h"
#include "net/race_client.h"
#include "net/route_text.h"
#include "net/transport.h"
#include "riding/feeds.h"
#include "riding/field.h"
#include "sensors/hub.h"

namespace korbalin {
namespace {

// The machine's transport gives the server up after this much silence (ms):
// as long as the race's own rule, so a machine back from a partition is
// still connected and catches up.
constexpr std::uint32_t kMachinePeerTimeoutMs = static_cast<std::uint32_t>(kServerSilenceSeconds * 1000);
// A machine not in the race this long after it started connecting gives up (s).
constexpr double kGiveUpJoinSeconds = 20;
// Left after the results, so that the leave reaches the server (ms).
constexpr int kLeaveMilliseconds = 200;
// The longest wait for a packet (ms): half a tick, so that samples and steps
// keep to the ticks, within these bounds.
constexpr int kMinServiceWaitMs = 1;
constexpr int kMaxServiceWaitMs = 10;

volatile std::sig_atomic_t stopAsked = 0;

extern "C" void askStop(int) {
  stopAsked = 1;
}

void report(std::FILE* errors, const std::string& line) {
  std::fprintf(errors, "korbalin: %s\n", line.c_str());
  std::fflush(errors);
}

void carryOut(Transport& transport, std::uint32_t server, ClientOutbox& out, std::FILE* errors) {
  for (const ClientSend& s : out.sends) {
    transport.sendBytes(server, s.reliable ? NetChannel::Control : NetChannel::Powers, s.bytes.data(), s.size);
  }
  for (const std::string& note : out.notes) report(errors, note);
  out.clear();
}

// One line a rider, in rider order, as the windowed game writes them.
int writeFieldResults(const Field& field, std::FILE* out) {
  for (int r = 1; r <= field.riderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    char text[kStatusTextCapacity];
    const std::size_t length = statusLineText(field.riders[slot], field.shownSpeed[slot], text, sizeof text);
    if (std::fprintf(out, "%d: %.*s\n", r, static_cast<int>(length), text) < 0) return 1;
  }
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace

int runServerMachine(const CommandLine& commandLine, const std::vector<std::string>& routeFolders, std::FILE* results,
                     std::FILE* errors) {
  ClientSetup setup;
  setup.mode = commandLine.openRace ? HelloMode::Open : HelloMode::Join;
  if (!makeRaceName(commandLine.raceName.c_str(), setup.name)) {
    report(errors, "no race name");
    return 1;
  }
  setup.version = KORBALIN_VERSION;
  setup.riders = 1;
  setup.code = commandLine.code;
  if (commandLine.openRace) {
    auto route = std::make_unique<RouteTable>();
    RouteLoadReport loaded;
    if (!loadRoute(*route, commandLine.route, routeFolders, loaded)) {
      report(errors, loaded.error);
      return 1;
    }
    setup.routeText = routeText(*route);
    setup.settings.riderMass = kDefaultMass;
    setup.settings.timeStep = kDefaultTimeStep;
    setup.settings.pace = commandLine.pace > 0 ? commandLine.pace : 1;
    setup.settings.passesPerTick = static_cast<std::uint16_t>(passesPerTick(kDefaultTimeStep));
  }

  Transport transport;
  std::string error;
  if (!transport.join(commandLine.serverHost, commandLine.serverPort, error, kMachinePeerTimeoutMs)) {
    report(errors, error);
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = askStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  // The machine's one rider on its device: its power is the device's, and a trainer rides the gradient under it.
  SensorHub hub(errors);
  const std::atomic<std::int16_t>* deviceWatts = nullptr;
  std::atomic<double>* deviceGrade = nullptr;
  if (!commandLine.sensors.empty()) {
    const SensorRequest& request = commandLine.sensors.front();
    if (!connectSensorWithoutWindow(hub, request, errors)) return 1;
    deviceWatts = &hub.channel(request).watts;
    deviceGrade = &hub.channel(request).gradePercent;
  }

  RaceClient client(std::move(setup));
  ClientOutbox out;
  std::uint32_t server = 0;
  const auto begun = std::chrono::steady_clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(); };
  std::array<std::int16_t, kMachineMaxRiders> powers{static_cast<std::int16_t>(commandLine.power), 0, 0};
  bool startAsked = false;
  std::unique_ptr<RouteTable> route;
  std::unique_ptr<Field> field;
  HeldTick tick;
  for (;;) {
    if (stopAsked) {
      client.leave(out);
      carryOut(transport, server, out, errors);
      transport.flush();
      report(errors, "ended before the race's end");
      return 1;
    }
    const int halfTick = client.tickSeconds() > 0 ? static_cast<int>(client.tickSeconds() * 500) : kMaxServiceWaitMs;
    for (int wait = std::clamp(halfTick, kMinServiceWaitMs, kMaxServiceWaitMs);; wait = 0) {
      const NetEvent event = transport.service(wait);
      if (event.kind == NetEvent::Kind::None) break;
      const double now = seconds();
      if (event.kind == NetEvent::Kind::Connected) {
        server = event.peer;
        client.connected(now, out);
      } else if (event.kind == NetEvent::Kind::Received) {
        client.received(event.data, event.size, now, out);
      } else if (event.kind == NetEvent::Kind::Disconnected) {
        client.disconnected(now, out);
      }
    }
    const double now = seconds();
    if (deviceWatts != nullptr) powers[0] = deviceWatts->load(std::memory_order_relaxed);
    client.advance(now, powers, out);
    if (commandLine.openRace && !startAsked && client.stage() == ClientStage::Lobby &&
        client.lobby().riders >= commandLine.startRiders) {
      client.startNow(out);
      startAsked = true;
    }
    if (client.ready() && !field) {
      route = std::make_unique<RouteTable>();
      RouteLoadReport parsed;
      if (!parseRoute(*route, client.routeText(), "the server's route", parsed)) {
        report(errors, parsed.error);
        return 1;
      }
      field = std::make_unique<Field>();
      const WireStart& start = client.start();
      startField(*field, *route, start.riderCount, start.settings.riderMass, start.settings.timeStep);
    }
    // Every tick due is stepped at once: a machine behind jumps to the present.
    while (field && client.nextTick(now, tick)) {
      for (int pass = 0; pass < client.start().settings.passesPerTick; ++pass) {
        stepFieldPass(*field, *route, tick.powers);
        if (deviceGrade != nullptr) {
          const Rider& own = field->riders[client.start().firstRider];
          deviceGrade->store(segmentGradePercent(own.dirSin, own.dirCos), std::memory_order_relaxed);
        }
        if (!fieldOver(*field, route->endDistance, tick.stands)) continue;
        // The trainer rides a flat road after the race.
        if (deviceGrade != nullptr) deviceGrade->store(0, std::memory_order_relaxed);
        client.leave(out);
        carryOut(transport, server, out, errors);
        transport.flush();
        const int status = writeFieldResults(*field, results);
        if (status != 0) report(errors, "the race results could not be written");
        // The race's time against the wall's from its start on the server's clock: the pace kept here.
        const double wall = client.serverNow(seconds()) - client.start().startAt;
        char figures[192];
        std::snprintf(figures, sizeof figures,
                      "%llu bytes sent, %llu received in %.1f s; %.2f s raced in %.2f s from the start, pace %.4f",
                      static_cast<unsigned long long>(transport.bytesSent()),
                      static_cast<unsigned long long>(transport.bytesReceived()), seconds(), field->race.elapsed, wall,
                      field->race.elapsed / wall);
        report(errors, figures);
        transport.service(kLeaveMilliseconds);
        return status;
      }
    }
    carryOut(transport, server, out, errors);
    switch (client.stage()) {
      case ClientStage::Refused:
        report(errors, std::string("the server refused this machine: ") + wireRefusalText(client.refusal()));
        return 1;
      case ClientStage::Lost:
        // The ticks held are stepped to the end first: the race may be over in them.
        if (field && client.stepped() <= client.held() && client.held() != kNoWireTick) break;
        report(errors, "the server is gone: the race ends here");
        return 1;
      case ClientStage::Connecting:
      case ClientStage::Asking:
      case ClientStage::Answered:
        if (now > kGiveUpJoinSeconds) {
          report(errors, "no answer from the server");
          return 1;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace korbalin
