#include "control/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "net/address.h"
#include "net/message.h"
#include "net/race_wire.h"
#include "settings/settings.h"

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

// The pairing option of each kind of device.
const char* pairOption(SensorKind kind) {
  switch (kind) {
    case SensorKind::HeartRate:
      return "--pair-hr";
    case SensorKind::Cadence:
      return "--pair-cadence";
    case SensorKind::Power:
      break;
  }
  return "--pair";
}

// Riders named for pairing each come once per kind of device, and a device once.
std::string checkPairs(const std::vector<SensorRequest>& pairs) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (pairs[j].rider == pairs[i].rider && pairs[j].kind == pairs[i].kind) {
        return "rider " + std::to_string(pairs[i].rider) + " is paired twice";
      }
      if (pairs[j].address == pairs[i].address) return pairs[i].address + " is paired twice";
    }
  }
  return {};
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

// The game's options on one CLI11 app, parsed and checked in parse. An app is parsed once: a second look at the
// settings file (for the line at fault) takes a parser of its own.
class Parser {
 public:
  Parser(CommandLine& options, const std::string& settingsPath, std::size_t settingsLines) : options_(options) {
    CLI::App& app = app_;
    app.set_version_flag("--version", "korbalin " KORBALIN_VERSION);
    app.add_option("--pace", options.pace,
                   "Simulated seconds per real second in every race, from 0.01 to 1000000 (1: real time); "
                   "without it races run flat out, or in real time with a rider on a device")
        ->type_name("PACE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->check(CLI::Validator(checkPace, ""));
    app.add_option("--default-pace", options.defaultPace,
                   "The pace when neither the command line nor the settings file sets one and no rider is on a "
                   "device")
        ->type_name("PACE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->check(CLI::Validator(checkPace, ""));
    app.add_option("--sensor", sensorTexts_,
                   "Rider R (1 to 3) rides on the Bluetooth power meter or smart trainer at ADDRESS; "
                   "repeat it for more riders")
        ->type_name("R=ADDRESS")
        ->check(CLI::Validator(checkSensor, ""));
    app.add_option("--hr", strapTexts_,
                   "Rider R (1 to 3) wears the Bluetooth heart-rate strap at ADDRESS; repeat it for more riders")
        ->type_name("R=ADDRESS")
        ->check(CLI::Validator(checkSensor, ""));
    app.add_option("--cadence", cadenceTexts_,
                   "Rider R (1 to 3) pedals with the Bluetooth speed and cadence sensor at ADDRESS on the crank, "
                   "for its cadence; repeat it for more riders")
        ->type_name("R=ADDRESS")
        ->check(CLI::Validator(checkSensor, ""));
    app.add_option("--ghost", ghostTexts_,
                   "Race a stored ride as a ghost in a rider's place without a human, from rider 3 down: best (the "
                   "fastest finished ride on the route), last (the latest ride on it) or ID:R (rider R of stored "
                   "race ID); up to three times")
        ->type_name("WHICH")
        ->check(CLI::Validator(checkGhost, ""));
    // Scanning is for finding devices before riding on them: the devices of the settings file give way to it.
    app.add_flag("--scan", options.scan,
                 "List the Bluetooth power meters and smart trainers in range (about 10 s) and end")
        ->excludes("--sensor")
        ->excludes("--hr")
        ->excludes("--cadence");
    pair_ = app.add_option("--pair", pairTexts_,
                           "Write into the settings file that rider R (1 to 3) rides on the device at ADDRESS, "
                           "and end")
                ->type_name("R=ADDRESS")
                ->configurable(false)
                ->check(CLI::Validator(checkSensor, ""));
    pairStrap_ = app.add_option("--pair-hr", pairStrapTexts_,
                                "Write into the settings file that rider R wears the heart-rate strap at ADDRESS, "
                                "and end")
                     ->type_name("R=ADDRESS")
                     ->configurable(false)
                     ->check(CLI::Validator(checkSensor, ""));
    pairCrank_ = app.add_option("--pair-cadence", pairCrankTexts_,
                                "Write into the settings file that rider R pedals with the crank sensor at ADDRESS, "
                                "and end")
                     ->type_name("R=ADDRESS")
                     ->configurable(false)
                     ->check(CLI::Validator(checkSensor, ""));
    unpair_ = app.add_option("--unpair", options.unpairs, "Take rider R's devices out of the settings file, and end")
                  ->type_name("R")
                  ->configurable(false)
                  ->check(CLI::Range(1, kSensorRiders));
    history_ = app.add_option("--history", options.historyPath,
                              "Keep the races in this SQLite file (default $XDG_DATA_HOME/korbalin/history.sqlite)")
                   ->type_name("FILE");
    app.add_flag("--no-history", options.noHistory, "Keep no race: no history file is opened or made")
        ->excludes(history_);
    app.add_option("--fit-dir", options.rideFolder,
                   "After every race write each human rider's ride as a FIT file into this folder")
        ->type_name("DIR");
    const std::map<std::string, LapSplit> lapSplits = {{"km", LapSplit::Kilometre}, {"none", LapSplit::Whole}};
    app.add_option(
           "--laps", options.laps,
           "The ride files' laps: km, one a kilometre (one a step for a workout's ride; the default), or none, one "
           "for the whole ride")
        ->type_name("km|none")
        ->transform(CLI::CheckedTransformer(lapSplits));
    app.add_flag("--simulated", options.simulated,
                 "With --fit-dir, also write the rides of races not run in real time (a pace other than 1), as "
                 "simulated rides");
    app.add_flag("--host", options.host, "Open a race over the network for up to two more machines to join");
    app.add_option("--port", options.port, "The UDP port of the race --host opens (default 4741)")
        ->type_name("P")
        ->check(CLI::Range(1, 65535));
    app.add_option("--listen", options.listen, "The address --host listens on (default: every address)")
        ->type_name("ADDRESS")
        ->check(CLI::ValidIPV4);
    app.add_option("--join", join_, "Join the race opened at HOST (and PORT, 4741 by default) with --ride R")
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
    app.add_option("--server", server_,
                   "Race through the race server at HOST (and PORT, 4741 by default): --open a race or join one with "
                   "--race")
        ->type_name("HOST[:PORT]")
        ->excludes("--host")
        ->excludes("--join");
    open_ = app.add_option("--open", options.raceName, "Open the race of this name on the --server")->type_name("NAME");
    race_ = app.add_option("--race", options.raceName, "Join the race of this name on the --server")
                ->type_name("NAME")
                ->excludes(open_);
    app.add_flag("--no-window", options.noWindow,
                 "Race through the --server without a window: one rider at --power W or on its --sensor 1=ADDRESS, the "
                 "results lines on standard output");
    app.add_option("--power", options.power, "The power of the rider of a machine without a window (default 200 W)")
        ->type_name("W")
        ->check(CLI::Range(0, kMaxServerPower));
    app.add_option("--route", options.route,
                   "The route the race --open opens without a window, as typed at the route prompt (e.g. 4)")
        ->type_name("ROUTE");
    app.add_option("--start-riders", options.startRiders,
                   "The race --open opens without a window starts once it holds this many riders (default 1: at "
                   "once)")
        ->type_name("N")
        ->check(CLI::Range(1, kFieldMaxRiders));
    app.add_option("--workout", options.workoutPath,
                   "Ride the structured workout in FILE (.zwo, .erg, .mrc or a FIT workout) in real time along the "
                   "route: every rider sees its targets, a smart trainer holds them; the ride ends with the workout "
                   "or at the route's end")
        ->type_name("FILE");
    app.add_option("--ftp", ftpTexts_,
                   "Rider R's FTP is W watts: the workout's targets given as a share of FTP are scaled by it "
                   "(200 W without it); repeat it for more riders")
        ->type_name("R=W")
        ->check(CLI::Validator(checkFtp, ""));
    addSettingsFile(app, settingsPath, OtherSettings::Refused, settingsLines);
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
      return "korbalin: " + std::string(error.what()) + "\n" + failed->help();
    });
  }

  CLI::App& app() { return app_; }

  // Throws CLI::ParseError for anything wrong, on the command line or in the settings file.
  void parse(int argc, const char* const* argv) {
    CommandLine& options = options_;
    try {
      app_.parse(argc, argv);
    } catch (const CLI::ExcludesError&) {
      // Said as what to do instead.
      if (options.scan && !sensorTexts_.empty())
        throw CLI::ValidationError("--scan", "cannot go with --sensor: scan first, then ride with --sensor");
      if (options.scan && !strapTexts_.empty())
        throw CLI::ValidationError("--scan", "cannot go with --hr: scan first, then ride with --hr");
      if (options.scan && !cadenceTexts_.empty())
        throw CLI::ValidationError("--scan", "cannot go with --cadence: scan first, then ride with --cadence");
      throw;
    }
    const std::string unpaired = pairSensors(sensorTexts_, SensorKind::Power, {}, options.sensors);
    if (!unpaired.empty()) throw CLI::ValidationError("--sensor", unpaired);
    const std::string unpairedStraps = pairSensors(strapTexts_, SensorKind::HeartRate, options.sensors, options.straps);
    if (!unpairedStraps.empty()) throw CLI::ValidationError("--hr", unpairedStraps);
    std::vector<SensorRequest> taken = options.sensors;
    taken.insert(taken.end(), options.straps.begin(), options.straps.end());
    const std::string unpairedCranks = pairSensors(cadenceTexts_, SensorKind::Cadence, taken, options.cadenceSensors);
    if (!unpairedCranks.empty()) throw CLI::ValidationError("--cadence", unpairedCranks);
    const std::string ghostProblem = readGhosts(ghostTexts_, options.sensors, options.ghosts);
    if (!ghostProblem.empty()) throw CLI::ValidationError("--ghost", ghostProblem);
    readPairs();
    if (!join_.empty()) {
      std::string why;
      if (!splitHostPort(join_, options.joinHost, options.joinPort, why)) throw CLI::ValidationError("--join", why);
      if (options.ride == 0) throw CLI::ValidationError("--join", "needs --ride R, the slot this machine rides");
      for (const SensorRequest& sensor : options.sensors) {
        if (sensor.rider != options.ride) {
          throw CLI::ValidationError("--sensor", "a joiner rides rider " + std::to_string(options.ride) +
                                                     " only, not rider " + std::to_string(sensor.rider));
        }
      }
    }
    if (options.ride != 0 && join_.empty()) throw CLI::ValidationError("--ride", "goes with --join");
    if (app_.count("--port") > 0 && !options.host) throw CLI::ValidationError("--port", "goes with --host");
    if (!options.listen.empty() && !options.host) throw CLI::ValidationError("--listen", "goes with --host");
    readServerRace();
    if (!options.code.empty() && !options.host && join_.empty() && server_.empty())
      throw CLI::ValidationError("--code", "goes with --host, --join or --server");
    const bool networked = options.host || !join_.empty() || !server_.empty();
    if (networked && options.scan) throw CLI::ValidationError("--scan", "cannot go with a race over the network");
    // A race over the network is not kept, so it has no ride for a ghost to come from nor any to write.
    if (networked && !ghostTexts_.empty())
      throw CLI::ValidationError("--ghost", "cannot go with a race over the network");
    if (networked && history_->count() > 0)
      throw CLI::ValidationError("--history", "cannot go with a race over the network, which is not kept");
    if (networked && app_.count("--fit-dir") > 0)
      throw CLI::ValidationError("--fit-dir", "cannot go with a race over the network, which is not kept");
    const std::string ftpProblem = readFtps(ftpTexts_, options.ftpWatts);
    if (!ftpProblem.empty()) throw CLI::ValidationError("--ftp", ftpProblem);
    if (!options.workoutPath.empty()) {
      // A workout follows the wall clock: its steps last real seconds.
      if (app_.count("--pace") > 0 && options.pace != 1)
        throw CLI::ValidationError("--pace", "cannot go with --workout, which rides in real time (pace 1)");
      options.pace = 1;
      if (options.scan) throw CLI::ValidationError("--scan", "cannot go with --workout");
      if (options.host || !join_.empty() || !server_.empty())
        throw CLI::ValidationError("--workout", "cannot go with a race over the network");
    }
  }

 private:
  // A race through a server: for now only without a window, on one rider at constant power.
  void readServerRace() {
    CommandLine& options = options_;
    if (!server_.empty()) {
      std::string why;
      if (!splitHostPort(server_, options.serverHost, options.serverPort, why))
        throw CLI::ValidationError("--server", why);
      if (open_->count() == 0 && race_->count() == 0)
        throw CLI::ValidationError("--server", "needs --open NAME or --race NAME");
      RaceName name;
      if (!makeRaceName(options.raceName.c_str(), name)) {
        throw CLI::ValidationError(open_->count() > 0 ? "--open" : "--race",
                                   "a race's name is 1 to 32 letters, digits or signs, without spaces");
      }
      options.openRace = open_->count() > 0;
      if (!options.noWindow) throw CLI::ValidationError("--server", "races through a server need --no-window for now");
      if (options.openRace && options.route.empty())
        throw CLI::ValidationError("--open", "needs --route ROUTE without a window, which asks for no route");
      if (!options.straps.empty() || !options.cadenceSensors.empty())
        throw CLI::ValidationError("--server", "cannot go with --hr or --cadence for now");
      if (!options.sensors.empty() && app_.count("--power") > 0)
        throw CLI::ValidationError("--power", "cannot go with --sensor: the rider rides at its device's power");
      for (const SensorRequest& sensor : options.sensors) {
        if (sensor.rider != 1)
          throw CLI::ValidationError("--sensor", "a machine without a window has one rider: rider 1, not rider " +
                                                     std::to_string(sensor.rider));
      }
    } else {
      if (open_->count() > 0 || race_->count() > 0)
        throw CLI::ValidationError(open_->count() > 0 ? "--open" : "--race", "goes with --server");
      if (options.noWindow) throw CLI::ValidationError("--no-window", "goes with --server");
    }
    if (app_.count("--power") > 0 && !options.noWindow) throw CLI::ValidationError("--power", "goes with --no-window");
    if (app_.count("--route") > 0 && !options.openRace) throw CLI::ValidationError("--route", "goes with --open");
    if (app_.count("--start-riders") > 0 && !options.openRace)
      throw CLI::ValidationError("--start-riders", "goes with --open");
  }

  // --pair, --pair-hr, --pair-cadence and --unpair write the settings file and end; with nothing else to do.
  void readPairs() {
    CommandLine& options = options_;
    options.pairs.clear();
    const std::pair<SensorKind, const std::vector<std::string>*> kinds[] = {{SensorKind::Power, &pairTexts_},
                                                                            {SensorKind::HeartRate, &pairStrapTexts_},
                                                                            {SensorKind::Cadence, &pairCrankTexts_}};
    for (const auto& [kind, texts] : kinds) {
      for (const std::string& text : *texts) {
        SensorRequest request;
        std::string why;
        if (!parseSensorRequest(text, request, why)) throw CLI::ValidationError(pairOption(kind), why);
        request.kind = kind;
        options.pairs.push_back(request);
      }
    }
    const std::string twice = checkPairs(options.pairs);
    if (!twice.empty()) throw CLI::ValidationError("--pair", twice);
    const CLI::Option* config = app_.get_config_ptr();
    const bool noConfig = app_.count("--no-config") > 0;
    options.settingsPath = noConfig ? std::string() : config->as<std::string>();
    const bool pairing = pair_->count() + pairStrap_->count() + pairCrank_->count() + unpair_->count() > 0;
    if (!pairing) return;
    if (noConfig) throw CLI::ValidationError("--pair", "needs a settings file, not --no-config");
    if (options.settingsPath.empty()) {
      throw CLI::ValidationError("--pair",
                                 "no settings file: neither XDG_CONFIG_HOME nor HOME is set (give --config FILE)");
    }
    if (options.scan || options.host || !join_.empty() || !server_.empty())
      throw CLI::ValidationError("--pair", "cannot go with --scan or a race over the network");
  }

  CLI::App app_{"KORBALIN: a bicycle race for three riders along the profile of a real route.", "korbalin"};
  CommandLine& options_;
  std::vector<std::string> sensorTexts_;
  std::vector<std::string> strapTexts_;
  std::vector<std::string> cadenceTexts_;
  std::vector<std::string> ghostTexts_;
  std::vector<std::string> pairTexts_;
  std::vector<std::string> pairStrapTexts_;
  std::vector<std::string> pairCrankTexts_;
  std::vector<std::string> ftpTexts_;
  std::string join_;
  std::string server_;
  CLI::Option* open_ = nullptr;
  CLI::Option* race_ = nullptr;
  CLI::Option* pair_ = nullptr;
  CLI::Option* pairStrap_ = nullptr;
  CLI::Option* pairCrank_ = nullptr;
  CLI::Option* unpair_ = nullptr;
  CLI::Option* history_ = nullptr;
};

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

int parseCommandLine(int argc, const char* const* argv, const std::string& settingsPath, CommandLine& options,
                     std::ostream& out, std::ostream& err) {
  Parser parser(options, settingsPath, kAllSettingsLines);
  try {
    parser.parse(argc, argv);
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
  } catch (const CLI::ParseError& error) {
    const std::string file = settingsFileRead(parser.app());
    if (error.get_exit_code() != 0 && !file.empty()) {
      // Parsing again with only the file's first lines, each time with a parser of its own, finds the line.
      const SettingsFault fault = findSettingsFault(file, error.what(), [&](std::size_t lines) {
        CommandLine trial;
        Parser again(trial, settingsPath, lines);
        try {
          again.parse(argc, argv);
        } catch (const CLI::ParseError& refusal) {
          return std::string(refusal.what());
        }
        return std::string();
      });
      if (fault.inFile) {
        err << "korbalin: " << file;
        if (fault.line > 0) err << ":" << fault.line;
        err << ": " << settingsMessage(error.what()) << "\n";
        return kExitUsage;
      }
    }
    const int status = parser.app().exit(error, out, err);
    return status == 0 ? 0 : kExitUsage;
  }
}

int parseCommandLine(int argc, const char* const* argv, CommandLine& options, std::ostream& out, std::ostream& err) {
  return parseCommandLine(argc, argv, std::string(), options, out, err);
}

double racePace(const CommandLine& options, bool& deviceNote) {
  deviceNote = false;
  if (options.pace != kUnpaced) return options.pace;
  // A race over the network has a pace rule of its own.
  if (options.host || !options.joinHost.empty() || !options.serverHost.empty()) return kUnpaced;
  if (!options.sensors.empty()) {
    deviceNote = true;
    return kDevicePace;
  }
  return options.defaultPace;
}

}  // namespace korbalin
