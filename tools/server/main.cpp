// korbalin-server: holds races of many riders for machines that only send to it and answer it; no window, one log
// line per race event on the error stream, a clean end on SIGTERM or SIGINT.
#include <sys/random.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "net/address.h"
#include "net/race_server.h"
#include "net/transport.h"
#include "tools/server/server_history.h"

namespace {

// Exit statuses: 0 for a clean end, --help or --version; 1 when the transport cannot listen or an
// exception ends the server; 2 for a command line that does not parse.
constexpr int kExitUsage = 2;
// Connections the server takes at once: ten full races. ENet allows 4095, and
// looks at every place at each service.
constexpr std::size_t kServerConnections = 1024;
// A machine's transport gives up on it after this much silence (ms): past the
// race's own kLostSeconds, so that a machine back from a partition is still
// connected and catches up.
constexpr std::uint32_t kServerPeerTimeoutMs = 30000;
// The longest wait for a packet (s): ticks are closed on time between
// packets, and the joins that take too long are ended about on time.
constexpr double kMaxServiceWait = 0.01;

// The handler only sets this flag, since little else is allowed in a signal handler. The loop in
// serve reads it once a round, and a round's wait for packets is short, so a signal is noticed
// soon.
volatile std::sig_atomic_t stopAsked = 0;

extern "C" void askStop(int) {
  stopAsked = 1;
}

// Called from the main loop and, through the warn callback, from the history's thread. The whole
// line goes out in one fprintf, which locks the stream, so two lines do not mix.
void log(const std::string& line) {
  std::fprintf(stderr, "korbalin-server: %s\n", line.c_str());
  std::fflush(stderr);
}

korbalin::Challenge freshNonce() {
  korbalin::Challenge nonce{};
  std::size_t got = 0;
  while (got < nonce.size()) {
    // getrandom may be interrupted or give fewer bytes than asked; only what arrived is counted,
    // and the next call goes on from there.
    const ssize_t n = getrandom(nonce.data() + got, nonce.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return nonce;
}

// The row kept of a race that is over; now is the server's clock (s) and the wall clock at the same moment.
korbalin::ServerRaceRow historyRow(const korbalin::FinishedRace& f, double now, std::time_t wallNow) {
  korbalin::ServerRaceRow row;
  row.name = f.name;
  // The start is known on the server's own clock only, so the race's age is taken off the wall
  // clock: with now 125.4, startAt 5.0 and wallNow 1000000, the age rounds to 120 s and startUtc
  // is 999880.
  row.startUtc = static_cast<std::int64_t>(wallNow) - static_cast<std::int64_t>(std::lround(now - f.startAt));
  row.routeText = f.routeText;
  row.routeSha256 = korbalin::sha256Hex(f.routeText);
  row.routeLength = f.routeLength;
  row.timeStep = f.settings.timeStep;
  row.pace = f.settings.pace;
  row.raced = f.raced;
  row.machines = f.machines;
  for (const korbalin::FinishedRider& r : f.riders) {
    korbalin::ServerRiderRow rider;
    rider.number = r.number;
    rider.machine = r.machine;
    rider.distance = r.distance;
    rider.raceTime = r.raceTime;
    rider.energy = r.energy;
    // Metres per second times 3.6 gives km/h: 36000 m in 3600 s is 36. With no race time the
    // answer is 0, not a division by zero.
    rider.averageSpeed = r.raceTime > 0 ? r.distance / r.raceTime * 3.6 : 0;
    rider.power = r.power;
    rider.finished = r.finished;
    rider.stood = r.stood;
    row.riders.push_back(rider);
  }
  korbalin::placeRiders(row.riders);
  return row;
}

// Applies what the server put in out, then empties it so that the next call repeats nothing. Sends
// go to the transport before disconnects, so a peer's last bytes are handed over before it is
// dropped. With a null history, finished races are not kept. now must be fresh, as historyRow
// pairs it with the wall clock read here.
void carryOut(korbalin::Transport& transport, korbalin::ServerOutbox& out, korbalin::ServerHistoryWriter* history,
              double now) {
  if (history != nullptr) {
    for (const korbalin::FinishedRace& f : out.finished) history->keep(historyRow(f, now, std::time(nullptr)));
  }
  for (const korbalin::ServerSend& s : out.sends) {
    transport.sendBytes(s.peer, s.reliable ? korbalin::NetChannel::Control : korbalin::NetChannel::Powers,
                        s.bytes.data(), s.size);
  }
  for (std::uint32_t peer : out.disconnects) transport.disconnect(peer);
  for (const std::string& note : out.notes) log(note);
  out.clear();
}

int serve(int argc, char** argv) {
  std::uint16_t port = korbalin::kDefaultPort;
  std::string listen;
  std::string historyPath;
  bool noHistory = false;
  CLI::App app{"Holds races of many riders for korbalin machines (korbalin --server HOST --open NAME / --race NAME).",
               "korbalin-server"};
  app.add_option("--port", port, "The UDP port (default 4741; 0: any free one, said in the log)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--listen", listen, "The address to listen on (default: every address)")->type_name("ADDRESS");
  app.add_option("--history", historyPath,
                 "The SQLite file every race held is kept in (default $XDG_DATA_HOME/korbalin/server.sqlite)")
      ->type_name("FILE");
  app.add_flag("--no-history", noHistory, "Keep no race")->excludes("--history");
  app.set_version_flag("--version", KORBALIN_VERSION);
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "korbalin-server: " + std::string(error.what()) + "\n" + failed->help();
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 raises --help and --version as parse errors too, but exit answers 0 for them; each
    // other status becomes kExitUsage.
    const int status = app.exit(error, std::cout, std::cerr);
    return status == 0 ? 0 : kExitUsage;
  }

  korbalin::Transport transport;
  std::string error;
  if (!transport.host(port, error, listen.empty() ? nullptr : listen.c_str(), kServerConnections,
                      kServerPeerTimeoutMs)) {
    log(error);
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = askStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  log("listening on UDP port " + std::to_string(transport.boundPort()));
  if (!noHistory && historyPath.empty()) {
    historyPath = korbalin::defaultServerHistoryPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (historyPath.empty()) log("no race is kept: neither XDG_DATA_HOME nor HOME is set (--history FILE)");
  }
  // When serve returns or throws, the writer's destructor stores what is still queued, so a
  // warning from it can follow the last line logged below.
  std::unique_ptr<korbalin::ServerHistoryWriter> history;
  if (!noHistory && !historyPath.empty()) {
    history = std::make_unique<korbalin::ServerHistoryWriter>(historyPath, [](const std::string& line) { log(line); });
    log("keeping the races in " + historyPath);
  }

  korbalin::RaceServer server(KORBALIN_VERSION);
  korbalin::ServerOutbox out;
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  while (!stopAsked) {
    // Rounded up to whole milliseconds, so that the wait does not end just short of the tick:
    // 0.0032 s becomes 4 ms, where 3 ms would wake too early and cost another round.
    const int due = static_cast<int>(std::ceil(server.secondsToNextClose(seconds(), kMaxServiceWait) * 1000));
    // Only the first call waits. After an event the wait is 0, which takes in the packets already
    // here without sleeping, until None ends the round.
    for (int wait = due;; wait = 0) {
      const korbalin::NetEvent event = transport.service(wait);
      if (event.kind == korbalin::NetEvent::Kind::None) break;
      const double now = seconds();
      switch (event.kind) {
        case korbalin::NetEvent::Kind::Connected:
          server.connected(event.peer, now, freshNonce(), out);
          break;
        case korbalin::NetEvent::Kind::Received:
          server.received(event.peer, event.data, event.size, now, out);
          break;
        case korbalin::NetEvent::Kind::Disconnected:
          server.disconnected(event.peer, now, out);
          break;
        case korbalin::NetEvent::Kind::None:
          break;
      }
      carryOut(transport, out, history.get(), now);
    }
    const double now = seconds();
    // Runs each round, packets or not, and after the waiting ones were taken in, so that the
    // server knows of them before it closes a tick.
    server.advance(now, out);
    carryOut(transport, out, history.get(), now);
    transport.flush();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User and system time of the whole process, the history's thread included: 2 s and 1 s with
  // 300000 and 400000 microseconds give 3.7 s.
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  char figures[160];
  std::snprintf(figures, sizeof figures, "%.1f s up, %.2f s of CPU, %llu bytes sent, %llu received", seconds(), cpu,
                static_cast<unsigned long long>(transport.bytesSent()),
                static_cast<unsigned long long>(transport.bytesReceived()));
  log("ending: " + std::to_string(server.raceCount()) + " races open, " + std::to_string(server.ignored()) +
      " packets changed nothing; " + figures);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Catching here makes the stack unwind, so the history's destructor still writes its queue when
  // a fault ends the server.
  try {
    return serve(argc, argv);
  } catch (const std::exception& error) {
    log(std::string("ending on a fault: ") + error.what());
    return 1;
  }
}
