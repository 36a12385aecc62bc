#include "control/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <ostream>
#include <string>
#include <string_view>

#include "net/address.h"
#include "net/message.h"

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

// The option of each kind of device.
const char* sensorOption(SensorKind kind) {
  switch (kind) {
    case SensorKind::HeartRate:
      return "--hr";
    case SensorKind::Cadence:
      return "--cadence";
    case SensorKind::Power:
      break;
  }
  return "--sensor";
}

// Each rider rides on one device at most (wears one strap, has one crank
// sensor at most), and each device serves one rider in one way: taken is
// what the other options gave.
std::string pairSensors(const std::vector<std::string>& texts, SensorKind kind, const std::vector<SensorRequest>& taken,
                        std::vector<SensorRequest>& sensors) {
  const char* two = kind == SensorKind::HeartRate ? " has two heart-rate straps"
                    : kind == SensorKind::Cadence ? " has two crank sensors"
                                                  : " has two devices";
  sensors.clear();
  for (const std::string& text : texts) {
    SensorRequest request;
    std::string why;
    if (!parseSensorRequest(text, request, why)) return why;
    request.kind = kind;
    for (const SensorRequest& other : sensors) {
      if (other.rider == request.rider) {
        return "rider " + std::to_string(request.rider) + two;
      }
      if (other.address == request.address) {
        return request.address + " is given for riders " + std::to_string(other.rider) + " and " +
               std::to_string(request.rider);
      }
    }
    for (const SensorRequest& other : taken) {
      if (other.address == request.address) {
        return request.address + " is given for both " + sensorOption(other.kind) + " and " + sensorOption(kind);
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

std::string checkFtp(const std::string& text) {
  int rider = 0;
  double watts = 0;
  std::string why;
  return parseFtpRequest(text, rider, watts, why) ? std::string() : why;
}

// Each rider has one FTP at most.
std::string readFtps(const std::vector<std::string>& texts, std::array<double, kRiderSlots>& ftps) {
  ftps = {};
  for (const std::string& text : texts) {
    int rider = 0;
    double watts = 0;
    std::string why;
    if (!parseFtpRequest(text, rider, watts, why)) return why;
    if (ftps[static_cast<std::size_t>(rider)] > 0) return "rider " + std::to_string(rider) + " has two FTPs";
    ftps[static_cast<std::size_t>(rider)] = watts;
  }
  return {};
}

}  // namespace

bool parseFtpRequest(const std::string& text, int& rider, double& watts, std::string& why) {
  const std::size_t equals = text.find('=');
  const auto wholeNumber = [](std::string_view digits, int& value) {
    if (digits.empty() || digits.size() > 6) return false;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
    }
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && stop == digits.data() + digits.size();
  };
  int number = 0;
  int value = 0;
  if (equals == std::string::npos || !wholeNumber(std::string_view(text).substr(0, equals), number) || number < 1 ||
      number > kRiderCount) {
    why = "--ftp takes R=W with a rider R from 1 to 3, not " + text;
    return false;
  }
  if (!wholeNumber(std::string_view(text).substr(equals + 1), value) || value < kMinFtpWatts || value > kMaxFtpWatts) {
    why = "the FTP must be a whole number of watts from " + std::to_string(kMinFtpWatts) + " to " +
          std::to_string(kMaxFtpWatts) + ", not " + text.substr(equals + 1);
    return false;
  }
  rider = number;
  watts = value;
  return true;
}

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
  std::vector<std::string> cadenceTexts;
  app.add_option("--cadence", cadenceTexts,
                 "Rider R (1 to 3) pedals with the Bluetooth speed and cadence sensor at ADDRESS on the crank, for "
                 "its cadence; repeat it for more riders")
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
  app.add_option("--workout", options.workoutPath,
                 "Ride the structured workout in FILE (.zwo, .erg, .mrc or a FIT workout) in real time along the "
                 "route: every rider sees its targets, a smart trainer holds them; the ride ends with the workout "
                 "or at the route's end")
      ->type_name("FILE");
  std::vector<std::string> ftpTexts;
  app.add_option("--ftp", ftpTexts,
                 "Rider R's FTP is W watts: the workout's targets given as a share of FTP are scaled by it "
                 "(200 W without it); repeat it for more riders")
      ->type_name("R=W")
      ->check(CLI::Validator(checkFtp, ""));
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "korbalin: " + std::string(error.what()) + "\n" + failed->help();
  });
  try {
    app.parse(argc, argv);
    const std::string unpaired = pairSensors(sensorTexts, SensorKind::Power, {}, options.sensors);
    if (!unpaired.empty()) throw CLI::ValidationError("--sensor", unpaired);
    const std::string unpairedStraps = pairSensors(strapTexts, SensorKind::HeartRate, options.sensors, options.straps);
    if (!unpairedStraps.empty()) throw CLI::ValidationError("--hr", unpairedStraps);
    std::vector<SensorRequest> taken = options.sensors;
    taken.insert(taken.end(), options.straps.begin(), options.straps.end());
    const std::string unpairedCranks = pairSensors(cadenceTexts, SensorKind::Cadence, taken, options.cadenceSensors);
    if (!unpairedCranks.empty()) throw CLI::ValidationError("--cadence", unpairedCranks);
    const std::string ghostProblem = readGhosts(ghostTexts, options.sensors, options.ghosts);
    if (!ghostProblem.empty()) throw CLI::ValidationError("--ghost", ghostProblem);
    if (options.scan && !options.sensors.empty())
      throw CLI::ValidationError("--scan", "cannot go with --sensor: scan first, then ride with --sensor");
    if (options.scan && !options.straps.empty())
      throw CLI::ValidationError("--scan", "cannot go with --hr: scan first, then ride with --hr");
    if (options.scan && !options.cadenceSensors.empty())
      throw CLI::ValidationError("--scan", "cannot go with --cadence: scan first, then ride with --cadence");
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
    if (!options.code.empty() && !options.host && join.empty())
      throw CLI::ValidationError("--code", "goes with --host or --join");
    if ((options.host || !join.empty()) && options.scan)
      throw CLI::ValidationError("--scan", "cannot go with a race over the network");
    // A race over the network is not kept, so it has no ride for a ghost to come from nor any to write.
    if ((options.host || !join.empty()) && !ghostTexts.empty())
      throw CLI::ValidationError("--ghost", "cannot go with a race over the network");
    if ((options.host || !join.empty()) && history->count() > 0)
      throw CLI::ValidationError("--history", "cannot go with a race over the network, which is not kept");
    if ((options.host || !join.empty()) && app.count("--fit-dir") > 0)
      throw CLI::ValidationError("--fit-dir", "cannot go with a race over the network, which is not kept");
    const std::string ftpProblem = readFtps(ftpTexts, options.ftpWatts);
    if (!ftpProblem.empty()) throw CLI::ValidationError("--ftp", ftpProblem);
    if (!ftpTexts.empty() && options.workoutPath.empty()) throw CLI::ValidationError("--ftp", "goes with --workout");
    if (!options.workoutPath.empty()) {
      // A workout follows the wall clock: its steps last real seconds.
      if (app.count("--pace") > 0 && options.pace != 1)
        throw CLI::ValidationError("--pace", "cannot go with --workout, which rides in real time (pace 1)");
      options.pace = 1;
      if (options.scan) throw CLI::ValidationError("--scan", "cannot go with --workout");
      if (options.host || !join.empty())
        throw CLI::ValidationError("--workout", "cannot go with a race over the network");
    }
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error, out, err);
    return status == 0 ? 0 : kExitUsage;
  }
  // A bad workout file is bad data, not a wrong command line: its own message names the file, the line or step
  // and the field, without the usage after it.
  if (!options.workoutPath.empty()) {
    WorkoutReport report;
    if (!loadWorkout(options.workout, options.workoutPath, report)) {
      err << "korbalin: " << report.error << "\n";
      return kExitUsage;
    }
  }
  return kCommandLineGoOn;
}

}  // namespace korbalin
