#include "control/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <ostream>
#include <string>

#include "net/address.h"
#include "net/message.h"
#include "net/race_wire.h"

#ifndef KORBALIN_VERSION
#define KORBALIN_VERSION "0"
#endif

namespace korbalin {
namespace {

// A pace must be a number of simulated seconds per second that moves the
// race forward at a rate a player can follow and a machine can keep.
std::string checkPace(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || !(value >= kMinPace && value <= kMaxPace)) {
    return "the pace must be a number from 0.01 to 1000000, not " + text;
  }
  return {};
}

std::string checkSensor(const std::string& text) {
  SensorRequest request;
  std::string why;
  return parseSensorRequest(text, request, why) ? std::string() : why;
}

// Each rider rides on one device at most (and wears one strap at most), and
// each device serves one rider in one way: taken is what the other option gave.
std::string pairSensors(const std::vector<std::string>& texts, bool straps, const std::vector<SensorRequest>& taken,
                        std::vector<SensorRequest>& sensors) {
  sensors.clear();
  for (const std::string& text : texts) {
    SensorRequest request;
    std::string why;
    if (!parseSensorRequest(text, request, why)) return why;
    request.heartRate = straps;
    for (const SensorRequest& other : sensors) {
      if (other.rider == request.rider) {
        return "rider " + std::to_string(request.rider) + (straps ? " has two heart-rate straps" : " has two devices");
      }
      if (other.address == request.address) {
        return request.address + " is given for riders " + std::to_string(other.rider) + " and " +
               std::to_string(request.rider);
      }
    }
    for (const SensorRequest& other : taken) {
      if (other.address == request.address) {
        return request.address + " is given for both --sensor and --hr";
      }
    }
    sensors.push_back(request);
  }
  return {};
}

std::string checkGhost(const std::string& text) {
  GhostRequest request;
  std::string why;
  return parseGhostRequest(text, request, why) ? std::string() : why;
}

// The riders on devices leave the other slots to ghosts; more ghosts than
// those, or than three, is a wrong command line.
std::string readGhosts(const std::vector<std::string>& texts, const std::vector<SensorRequest>& sensors,
                       std::vector<GhostRequest>& ghosts) {
  ghosts.clear();
  for (const std::string& text : texts) {
    GhostRequest request;
    std::string why;
    if (!parseGhostRequest(text, request, why)) return why;
    ghosts.push_back(request);
  }
  HumanSlots onDevice{};
  for (const SensorRequest& sensor : sensors) onDevice[static_cast<std::size_t>(sensor.rider)] = true;
  return ghostCountProblem(static_cast<int>(ghosts.size()), onDevice);
}

}  // namespace

int parseCommandLine(int argc, const char* const* argv, CommandLine& options, std::ostream& out, std::ostream& err) {
  CLI::App app{"KORBALIN: a bicycle race for three riders along the profile of a real route.", "korbalin"};
  app.set_version_flag("--version", "korbalin " KORBALIN_VERSION);
  app.add_option("--pace", options.pace,
                 "Simulated seconds per real second in every race, from 0.01 to 1000000 (1: real time); "
                 "without it races run flat out")
      ->type_name("PACE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(CLI::Validator(checkPace, ""));
  std::vector<std::string> sensorTexts;
  app.add_option("--sensor", sensorTexts,
                 "Rider R (1 to 3) rides on the Bluetooth power meter or smart trainer at ADDRESS; "
                 "repeat it for more riders")
      ->type_name("R=ADDRESS")
      ->check(CLI::Validator(checkSensor, ""));
  std::vector<std::string> strapTexts;
  app.add_option("--hr", strapTexts,
                 "Rider R (1 to 3) wears the Bluetooth heart-rate strap at ADDRESS; repeat it for more riders")
      ->type_name("R=ADDRESS")
      ->check(CLI::Validator(checkSensor, ""));
  std::vector<std::string> ghostTexts;
  app.add_option("--ghost", ghostTexts,
                 "Race a stored ride as a ghost in a rider's place without a human, from rider 3 down: best (the "
                 "fastest finished ride on the route), last (the latest ride on it) or ID:R (rider R of stored race "
                 "ID); up to three times")
      ->type_name("WHICH")
      ->check(CLI::Validator(checkGhost, ""));
  app.add_flag("--scan", options.scan,
               "List the Bluetooth power meters and smart trainers in range (about 10 s) and end");
  CLI::Option* history =
      app.add_option("--history", options.historyPath,
                     "Keep the races in this SQLite file (default $XDG_DATA_HOME/korbalin/history.sqlite)")
          ->type_name("FILE");
  app.add_flag("--no-history", options.noHistory, "Keep no race: no history file is opened or made")->excludes(history);
  app.add_option("--fit-dir", options.rideFolder,
                 "After every race write each human rider's ride as a FIT file into this folder")
      ->type_name("DIR");
  app.add_flag("--host", options.host, "Open a race over the network for up to two more machines to join");
  app.add_option("--port", options.port, "The UDP port of the race --host opens (default 4741)")
      ->type_name("P")
      ->check(CLI::Range(1, 65535));
  app.add_option("--listen", options.listen, "The address --host listens on (default: every address)")
      ->type_name("ADDRESS")
      ->check(CLI::ValidIPV4);
  std::string join;
  app.add_option("--join", join, "Join the race opened at HOST (and PORT, 4741 by default) with --ride R")
      ->type_name("HOST[:PORT]")
      ->excludes("--host");
  app.add_option("--ride", options.ride, "The rider slot (1 to 3) this machine rides in the race it joins")
      ->type_name("R")
      ->check(CLI::Range(1, 3));
  app.add_option("--code", options.code, "A word that every machine joining the race must give")
      ->type_name("WORD")
      ->check(CLI::Validator(
          [](const std::string& word) {
            return word.empty() || word.size() > kCodeBytes ? "the code must be 1 to 32 characters" : std::string();
          },
          ""));
  std::string server;
  app.add_option(
         "--server", server,
         "Race through the race server at HOST (and PORT, 4741 by default): --open a race or join one with --race")
      ->type_name("HOST[:PORT]")
      ->excludes("--host")
      ->excludes("--join");
  CLI::Option* open =
      app.add_option("--open", options.raceName, "Open the race of this name on the --server")->type_name("NAME");
  CLI::Option* race = app.add_option("--race", options.raceName, "Join the race of this name on the --server")
                          ->type_name("NAME")
                          ->excludes(open);
  app.add_flag("--no-window", options.noWindow,
               "Race through the --server without a window: one rider at --power W, the results lines on standard "
               "output");
  app.add_option("--power", options.power, "The power of the rider of a machine without a window (default 200 W)")
      ->type_name("W")
      ->check(CLI::Range(0, kMaxServerPower));
  app.add_option("--route", options.route,
                 "The route the race --open opens without a window, as typed at the route prompt (e.g. 4)")
      ->type_name("ROUTE");
  app.add_option("--start-riders", options.startRiders,
                 "The race --open opens without a window starts once it holds this many riders (default 1: at once)")
      ->type_name("N")
      ->check(CLI::Range(1, kFieldMaxRiders));
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "korbalin: " + std::string(error.what()) + "\n" + failed->help();
  });
  try {
    app.parse(argc, argv);
    const std::string unpaired = pairSensors(sensorTexts, false, {}, options.sensors);
    if (!unpaired.empty()) throw CLI::ValidationError("--sensor", unpaired);
    const std::string unpairedStraps = pairSensors(strapTexts, true, options.sensors, options.straps);
    if (!unpairedStraps.empty()) throw CLI::ValidationError("--hr", unpairedStraps);
    const std::string ghostProblem = readGhosts(ghostTexts, options.sensors, options.ghosts);
    if (!ghostProblem.empty()) throw CLI::ValidationError("--ghost", ghostProblem);
    if (options.scan && !options.sensors.empty())
      throw CLI::ValidationError("--scan", "cannot go with --sensor: scan first, then ride with --sensor");
    if (options.scan && !options.straps.empty())
      throw CLI::ValidationError("--scan", "cannot go with --hr: scan first, then ride with --hr");
    if (!join.empty()) {
      std::string why;
      if (!splitHostPort(join, options.joinHost, options.joinPort, why)) throw CLI::ValidationError("--join", why);
      if (options.ride == 0) throw CLI::ValidationError("--join", "needs --ride R, the slot this machine rides");
      for (const SensorRequest& sensor : options.sensors) {
        if (sensor.rider != options.ride) {
          throw CLI::ValidationError("--sensor", "a joiner rides rider " + std::to_string(options.ride) +
                                                     " only, not rider " + std::to_string(sensor.rider));
        }
      }
    }
    if (options.ride != 0 && join.empty()) throw CLI::ValidationError("--ride", "goes with --join");
    if (app.count("--port") > 0 && !options.host) throw CLI::ValidationError("--port", "goes with --host");
    if (!options.listen.empty() && !options.host) throw CLI::ValidationError("--listen", "goes with --host");
    if (!server.empty()) {
      std::string why;
      if (!splitHostPort(server, options.serverHost, options.serverPort, why))
        throw CLI::ValidationError("--server", why);
      if (open->count() == 0 && race->count() == 0)
        throw CLI::ValidationError("--server", "needs --open NAME or --race NAME");
      RaceName name;
      if (!makeRaceName(options.raceName.c_str(), name))
        throw CLI::ValidationError(open->count() > 0 ? "--open" : "--race",
                                   "a race's name is 1 to 32 letters, digits or signs, without spaces");
      options.openRace = open->count() > 0;
      if (!options.noWindow) throw CLI::ValidationError("--server", "races through a server need --no-window for now");
      if (options.openRace && options.route.empty())
        throw CLI::ValidationError("--open", "needs --route ROUTE without a window, which asks for no route");
      if (!options.sensors.empty() || !options.straps.empty())
        throw CLI::ValidationError("--server", "cannot go with --sensor or --hr for now");
    } else {
      if (open->count() > 0 || race->count() > 0)
        throw CLI::ValidationError(open->count() > 0 ? "--open" : "--race", "goes with --server");
      if (options.noWindow) throw CLI::ValidationError("--no-window", "goes with --server");
    }
    if (app.count("--power") > 0 && !options.noWindow) throw CLI::ValidationError("--power", "goes with --no-window");
    if (app.count("--route") > 0 && !options.openRace) throw CLI::ValidationError("--route", "goes with --open");
    if (app.count("--start-riders") > 0 && !options.openRace)
      throw CLI::ValidationError("--start-riders", "goes with --open");
    if (!options.code.empty() && !options.host && join.empty() && server.empty())
      throw CLI::ValidationError("--code", "goes with --host, --join or --server");
    const bool networked = options.host || !join.empty() || !server.empty();
    if (networked && options.scan) throw CLI::ValidationError("--scan", "cannot go with a race over the network");
    // A race over the network is not kept, so it has no ride for a ghost to come from nor any to write.
    if (networked && !ghostTexts.empty())
      throw CLI::ValidationError("--ghost", "cannot go with a race over the network");
    if (networked && history->count() > 0)
      throw CLI::ValidationError("--history", "cannot go with a race over the network, which is not kept");
    if (networked && app.count("--fit-dir") > 0)
      throw CLI::ValidationError("--fit-dir", "cannot go with a race over the network, which is not kept");
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error, out, err);
    return status == 0 ? 0 : kExitUsage;
  }
  return kCommandLineGoOn;
}

}  // namespace korbalin
