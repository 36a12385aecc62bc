#include "tools/results/results.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "chart/chart.h"
#include "console/memory_console.h"
#include "console/png_image.h"
#include "files/safe_file.h"
#include "history/history.h"
#include "ridefile/ridefile.h"
#include "riding/kinds.h"
#include "route/route.h"
#include "route/route_folders.h"
#include "settings/settings.h"
#include "text/decimal.h"
#include "trace/keep.h"

namespace korbalin {
namespace {

constexpr const char* kNotFinished = "nie ukonczyl";

// "2026-12-23 16:58:04", UTC.
std::string dateText(std::int64_t utc) {
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// A figure rounded down to a whole number, as the status line shows S, T and E.
std::string whole(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", std::floor(value));
  return text;
}

// "###,##": six places, two decimals, as the status line writes speeds.
std::string speedText(double kmh) {
  return decimalText(kmh, fixedDecimals(2, 6));
}

std::string raceTimeText(double raceTime) {
  return "T: " + whole(raceTime) + " s";
}

// Exact: a script reads back the very double that was stored.
std::string exact(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A race time to the resolution of the race's time step: every time is a
// whole number of steps, and the sum of the steps carries float noise
// (1576.2199999987115 at steps of 0.01 s is 1576.22). Exact without a step.
std::string stepped(double time, double timeStep) {
  constexpr int kMaxDecimals = 6;
  if (!(timeStep > 0)) return exact(time);
  int decimals = 0;
  double scaled = timeStep;
  while (decimals < kMaxDecimals && std::fabs(scaled - std::round(scaled)) > 1e-9 * std::max(1.0, scaled)) {
    scaled *= 10;
    ++decimals;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, time);
  return text;
}

// "srednio 205 W, maks. 209 W", or "brak" with no reading; a ride without
// samples states no maximum, as its ride file does not.
std::string averageAndMax(double average, double maximum, bool some, const char* unit) {
  if (!some) return "brak";
  const std::string most = std::isnan(maximum) ? std::string("brak") : whole(std::round(maximum)) + unit;
  return "srednio " + whole(std::round(average)) + unit + ", maks. " + most;
}

// The figures a training log shows of the ride, to check one against the other.
std::string totalsText(const RiderRecord& rider) {
  const RideTotals totals = rideTotals(rider);
  return "   Moc: " + averageAndMax(totals.averagePower, totals.maxPower, true, " W") + "     HR: " +
         averageAndMax(totals.averageHeartRate, totals.maxHeartRate, totals.averageHeartRate != kNoReading, "") +
         "     K: " + averageAndMax(totals.averageCadence, totals.maxCadence, totals.averageCadence != kNoReading, "");
}

std::string kindText(RiderKind kind) {
  return riderKindRow(kind).text;
}

// A stored text as a terminal shows it: the file may hold anything, so no
// escape sequence, NUL or line break gets through.
std::string shown(const std::string& text) {
  return printable(text);
}

// A rider on a device is named with the device's address.
std::string kindText(const RiderRecord& rider) {
  return rider.kind == RiderKind::Device ? kindText(rider.kind) + " " + shown(rider.deviceAddress)
                                         : kindText(rider.kind);
}

const char* endText(RaceEnd end) {
  switch (end) {
    case RaceEnd::Finish:
      return "meta";
    case RaceEnd::Escape:
      return "Esc";
    case RaceEnd::WindowClosed:
      return "zamkniete okno";
  }
  return "";
}

std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size() + 1, ' ');
}

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

const RiderRecord* winnerOf(const RaceRecord& race) {
  for (const RiderRecord& rider : race.riders) {
    if (rider.place == 1 && rider.finished) return &rider;
  }
  return nullptr;
}

void printTable(const std::vector<RaceRecord>& races, std::ostream& out) {
  std::size_t routeWidth = 5;
  std::size_t idWidth = 2;
  int riderColumns = 0;
  for (const RaceRecord& race : races) {
    routeWidth = std::max(routeWidth, shown(race.routeName).size());
    idWidth = std::max(idWidth, std::to_string(race.id).size());
    for (const RiderRecord& rider : race.riders) riderColumns = std::max(riderColumns, rider.number);
  }
  constexpr std::size_t kDateWidth = 19;
  constexpr std::size_t kRiderWidth = 12;
  std::string text = padded("id", idWidth) + padded("data (UTC)", kDateWidth) + padded("trasa", routeWidth);
  for (int r = 1; r <= riderColumns; ++r) text += padded("zawodnik " + std::to_string(r), kRiderWidth);
  text += "zwyciezca\n";
  for (const RaceRecord& race : races) {
    const std::string id = std::to_string(race.id);
    text += std::string(idWidth - id.size(), ' ') + id + " ";
    text += padded(dateText(race.startUtc), kDateWidth) + padded(shown(race.routeName), routeWidth);
    for (int r = 1; r <= riderColumns; ++r) {
      const auto rider = std::find_if(race.riders.begin(), race.riders.end(),
                                      [r](const RiderRecord& candidate) { return candidate.number == r; });
      std::string cell = "-";
      if (rider != race.riders.end()) cell = rider->finished ? raceTimeText(rider->raceTime) : kNotFinished;
      text += padded(cell, kRiderWidth);
    }
    const RiderRecord* winner = winnerOf(race);
    text += winner != nullptr ? std::to_string(winner->number) : "-";
    text += '\n';
  }
  out << text;
}

void printCsv(const std::vector<RaceRecord>& races, std::ostream& out) {
  std::string text =
      "race,start_utc,route,route_sha256,route_length_m,ended,rider,kind,device,mass_kg,finished,place,"
      "distance_m,time_s,energy_j,avg_speed_kmh\n";
  for (const RaceRecord& race : races) {
    const std::string prefix = std::to_string(race.id) + "," + dateText(race.startUtc) + "," +
                               csvField(race.routeName) + "," + csvField(race.routeSha256) + "," +
                               exact(race.routeLength) + "," + raceEndText(race.end) + ",";
    for (const RiderRecord& rider : race.riders) {
      text += prefix + std::to_string(rider.number) + "," + riderKindText(rider.kind) + "," +
              csvField(rider.deviceAddress) + "," + exact(rider.mass) + "," + (rider.finished ? "1" : "0") + "," +
              std::to_string(rider.place) + "," + exact(rider.distance) + "," + stepped(rider.raceTime, race.timeStep) +
              "," + exact(rider.energy) + "," + exact(rider.averageSpeed) + "\n";
    }
  }
  out << text;
}

// The rider's figures in the status line's own words.
std::string figuresText(const RiderRecord& rider) {
  return "S: " + whole(rider.distance) + " m     " + raceTimeText(rider.raceTime) +
         "     Vs: " + speedText(rider.averageSpeed) + " km/h     E: " + whole(rider.energy) + "J";
}

// "m:ss" of whole seconds, for a step's start and length.
std::string minutesText(double seconds) {
  const long whole = std::lround(std::max(seconds, 0.0));
  const long rest = whole % 60;
  return std::to_string(whole / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

// A workout's steps under a rider: each step's start, length, target, average power and compliance.
std::string stepsText(const RaceRecord& race, const RiderRecord& rider) {
  std::string text = "   FTP: " + whole(std::round(rider.ftp)) + " W\n";
  for (std::size_t i = 0; i < race.workoutSteps.size() && i < rider.steps.size(); ++i) {
    const WorkoutStepRecord& step = race.workoutSteps[i];
    const StepResultRecord& result = rider.steps[i];
    text += "   krok " + std::to_string(i + 1) + ": od " + minutesText(step.startSeconds) + ", " +
            minutesText(step.durationSeconds) + ", cel ";
    text += step.freeRide ? std::string("swobodnie") : whole(std::round(result.targetWatts)) + " W";
    if (result.seconds <= 0) {
      text += ", nie jechany\n";
      continue;
    }
    text += ", moc srednio " + whole(std::round(result.averagePower)) + " W";
    const double compliance = stepCompliance(result);
    if (!std::isnan(compliance)) text += ", w normie " + whole(std::round(compliance * 100)) + "%";
    text += "\n";
  }
  return text;
}

void printRace(const RaceRecord& race, std::ostream& out) {
  std::string text = "Wyscig " + std::to_string(race.id) + "\n";
  text += "Start: " + dateText(race.startUtc) + " UTC\n";
  text += "Trasa: " + shown(race.routeName) + ", " + whole(race.routeLength) + " m, sha256 " + shown(race.routeSha256) +
          "\n";
  text += "Krok: " + decimalText(race.timeStep, generalDigits(6)) + " s, tempo: ";
  text += race.pace > 0 ? decimalText(race.pace, generalDigits(6)) : std::string("bez tempa");
  text += std::string(", koniec: ") + endText(race.end) + "\n";
  if (!race.workoutName.empty() || !race.workoutSteps.empty()) {
    text += "Trening: " + shown(race.workoutName) + ", krokow: " + std::to_string(race.workoutSteps.size()) + "\n";
  }
  for (const RiderRecord& rider : race.riders) {
    text += std::to_string(rider.number) + ": " + figuresText(rider) + "     " + kindText(rider) + ", " +
            whole(rider.mass) + " kg, ";
    text += rider.finished ? "miejsce " + std::to_string(rider.place) : std::string(kNotFinished);
    text += "\n" + totalsText(rider) + "\n";
    if (!rider.steps.empty()) text += stepsText(race, rider);
  }
  out << text;
}

void printBests(const std::vector<BestTime>& bests, std::ostream& out) {
  constexpr std::size_t kShaShown = 12;
  std::size_t routeWidth = 5;
  for (const BestTime& best : bests) routeWidth = std::max(routeWidth, shown(best.routeName).size());
  std::string text = padded("trasa", routeWidth) + padded("sha256", kShaShown) + padded("rodzaj", 10) +
                     padded("czas", 12) + padded("Vs", 19) + "wyscig\n";
  for (const BestTime& best : bests) {
    text += padded(shown(best.routeName), routeWidth) +
            padded(shown(best.routeSha256.substr(0, kShaShown)), kShaShown) + padded(kindText(best.kind), 10) +
            padded(raceTimeText(best.raceTime), 12) + padded("Vs: " + speedText(best.averageSpeed) + " km/h", 19) +
            std::to_string(best.raceId) + " (zawodnik " + std::to_string(best.riderNumber) + ", " +
            dateText(best.startUtc) + ")\n";
  }
  out << text;
}

// A decimal whole number from low to high and nothing else: no sign, no 0x,
// no exponent, no spaces; a transform, since it hands on the plain digits. `what` names it in the message, which says
// the range in words. Larger is taken as high when `clampHigh` is set (a limit beyond any count means all), else
// refused.
CLI::Validator wholeNumber(std::int64_t low, std::int64_t high, const std::string& what, bool clampHigh = false) {
  const std::string range = high == std::numeric_limits<std::int64_t>::max() || clampHigh
                                ? std::to_string(low) + " or more"
                                : "from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const std::string rule = what + " is a whole number " + range + ", in decimal digits";
        const std::string wrong = rule + "; not " + text;
        if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          return wrong;
        }
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (clampHigh && (error == std::errc::result_out_of_range || value > high)) {
          text = std::to_string(high);
          return {};
        }
        if (error == std::errc::result_out_of_range) return rule + "; " + text + " is too large";
        if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return wrong;
        // Without leading zeros, which the conversion after would take as octal.
        text = std::to_string(value);
        return {};
      },
      "", "whole number");
}

struct Arguments {
  std::string history;
  std::string route;
  int limit = -1;
  bool csv = false;
  std::int64_t id = 0;
  int rider = 0;
  std::string output;
  std::string format = "fit";
  bool force = false;
  LapSplit laps = LapSplit::Kilometre;
  bool simulated = false;
  int width = kChartWidth;
  int height = kChartHeight;
};

// The race --id names, or nothing once err says the history has no such race.
std::optional<RaceRecord> raceOf(const Arguments& args, std::ostream& err) {
  std::optional<RaceRecord> race = readRace(args.history, args.id);
  if (!race) err << "korbalin-results: no race " << args.id << " in " << args.history << "\n";
  return race;
}

// The profile of the route the race was ridden on: its file when one of that
// name still holds the same bytes, else the riders' own samples.
std::vector<RoutePoint> profileOf(const RaceRecord& race) {
  // Where the game looks for it: this tool lies beside the game.
  const std::string path = findRouteFile(race.routeName, routeFolders(programFolder()));
  if (!path.empty() && !race.routeSha256.empty() && fileSha256(path) == race.routeSha256) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // Some 160 kB: off the stack.
    auto route = std::make_unique<RouteTable>();
    RouteLoadReport report;
    if (in && parseRoute(*route, content.str(), path, report)) return routeProfile(*route);
  }
  return traceProfile(race);
}

// Writes a file the user asked for; false once err says why it was not.
bool writeOutput(const Arguments& args, const std::string& path, std::span<const std::uint8_t> bytes,
                 std::ostream& err) {
  const FileWrite written = writeWholeFile(path, bytes, args.force ? ExistingFile::Replace : ExistingFile::Keep);
  if (written.written) return true;
  err << "korbalin-results: " << written.problem << (written.alreadyThere ? " (--force replaces it)" : "") << "\n";
  return false;
}

std::string chartFileName(const RaceRecord& race) {
  return raceFileStem(race) + "_chart.png";
}

int writeChart(const Arguments& args, std::ostream& out, std::ostream& err) {
  const std::optional<RaceRecord> race = raceOf(args, err);
  if (!race) return kResultsFailure;
  const std::vector<RoutePoint> profile = profileOf(*race);
  // A picture with its text cut is no chart to keep.
  if (const BoxSize least = chartMinimumSize(*race, profile); args.width < least.width || args.height < least.height) {
    err << "korbalin-results: race " << args.id << "'s chart needs at least " << least.width << "x" << least.height
        << " pixels for its text; " << args.width << "x" << args.height << " would cut it\n";
    return kResultsFailure;
  }
  MemoryConsole canvas(args.width, args.height);
  canvas.recordPrints = false;
  drawChart(*race, profile, canvas);
  const std::vector<std::uint8_t> png = pngOfCanvas(canvas.canvas());
  if (png.empty()) {
    err << "korbalin-results: the chart could not be encoded as PNG\n";
    return kResultsFailure;
  }
  const std::string path = args.output.empty() ? chartFileName(*race) : args.output;
  if (!writeOutput(args, path, png, err)) return kResultsFailure;
  out << path << "\n";
  return 0;
}

int exportRide(const Arguments& args, std::ostream& out, std::ostream& err) {
  const std::optional<RaceRecord> race = raceOf(args, err);
  if (!race) return kResultsFailure;
  const auto rider = std::find_if(race->riders.begin(), race->riders.end(),
                                  [&](const RiderRecord& candidate) { return candidate.number == args.rider; });
  if (rider == race->riders.end()) {
    err << "korbalin-results: race " << args.id << " has no rider " << args.rider << "\n";
    return kResultsFailure;
  }
  if (!ranInRealTime(*race) && !args.simulated) {
    err << "korbalin-results: race " << args.id << " ran " << paceWords(*race)
        << ", not in real time: --simulated writes it as a simulated ride\n";
    return kResultsFailure;
  }
  const RideFormat format = args.format == "tcx" ? RideFormat::Tcx : RideFormat::Fit;
  const std::string path = args.output.empty() ? rideFileName(*race, args.rider, format) : args.output;
  bool written = false;
  const RideFileOptions options{args.laps, localUtcOffset(race->startUtc)};
  if (format == RideFormat::Fit) {
    written = writeOutput(args, path, fitActivity(*race, *rider, options), err);
  } else {
    const std::string tcx = tcxActivity(*race, *rider, options);
    written = writeOutput(
        args, path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(tcx.data()), tcx.size()), err);
  }
  if (!written) return kResultsFailure;
  out << path << "\n";
  return 0;
}

}  // namespace

int runResults(int argc, const char* const* argv, const std::string& settingsPath, std::ostream& out,
               std::ostream& err) {
  Arguments args;
  args.history = defaultHistoryPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));

  CLI::App app{"The races korbalin has stored: newest first, one race, the bests, and ride files.", "korbalin-results"};
  app.fallthrough();
  app.add_option("--history", args.history, "The history file (default $XDG_DATA_HOME/korbalin/history.sqlite)")
      ->type_name("FILE");
  // What one listing asks for stays on the command line; the settings file is the game's, sharing the history.
  app.add_option("--route", args.route, "Only the races on the route of this name (e.g. TRASA4.CSV)")
      ->type_name("NAME")
      ->configurable(false);
  app.add_option("--limit", args.limit, "At most K races")
      ->type_name("K")
      ->transform(wholeNumber(0, std::numeric_limits<int>::max(), "the number of races", true))
      ->configurable(false);
  app.add_flag("--csv", args.csv, "A header line and one line per rider, for scripts")->configurable(false);
  addSettingsFile(app, settingsPath, OtherSettings::Ignored);

  CLI::App* best = app.add_subcommand("best", "The best finish time per route (by its content) and rider kind");
  CLI::App* show = app.add_subcommand("show", "One race with every rider's figures");
  const CLI::Validator raceId = wholeNumber(1, std::numeric_limits<std::int64_t>::max(), "a race's id");
  show->add_option("ID", args.id, "The race's id")->required()->transform(raceId);
  CLI::App* exporter = app.add_subcommand("export", "A rider's ride as a FIT (or TCX) file");
  exporter->add_option("ID", args.id, "The race's id")->required()->transform(raceId);
  exporter->add_option("--rider", args.rider, "The rider, 1 to 3")
      ->required()
      ->transform(wholeNumber(1, 3, "the rider"));
  exporter->add_option("-o,--output", args.output, "The file to write (default: made from date, route and rider)")
      ->type_name("FILE");
  exporter->add_option("--format", args.format, "fit or tcx")->check(CLI::IsMember({"fit", "tcx"}));
  exporter->add_flag("--force", args.force, "Replace a file that is already there");
  const std::map<std::string, LapSplit> lapSplits = {{"km", LapSplit::Kilometre}, {"none", LapSplit::Whole}};
  exporter
      ->add_option("--laps", args.laps,
                   "km: a lap a kilometre, or a step for a workout's ride (the default); none: one for the whole ride")
      ->type_name("km|none")
      ->transform(CLI::CheckedTransformer(lapSplits));
  exporter->add_flag("--simulated", args.simulated,
                     "Write a race not run in real time (a pace other than 1) too, as a simulated ride");
  CLI::App* chart = app.add_subcommand("chart", "The race's chart as a PNG picture");
  chart->add_option("ID", args.id, "The race's id")->required()->transform(raceId);
  chart->add_option("-o,--output", args.output, "The file to write (default: made from date and route)")
      ->type_name("FILE.png");
  chart->add_option("--width", args.width, "Width in pixels")
      ->transform(wholeNumber(kMinChartSide, kMaxChartSide, "the width in pixels"));
  chart->add_option("--height", args.height, "Height in pixels")
      ->transform(wholeNumber(kMinChartSide, kMaxChartSide, "the height in pixels"));
  chart->add_flag("--force", args.force, "Replace a file that is already there");
  app.require_subcommand(0, 1);
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "korbalin-results: " + std::string(error.what()) + "\n" + failed->help();
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error, out, err);
    return status == 0 ? 0 : kResultsUsage;
  }
  if (args.history.empty()) {
    err << "korbalin-results: no history file: neither XDG_DATA_HOME nor HOME is set (give --history FILE)\n";
    return kResultsFailure;
  }

  try {
    if (best->parsed()) {
      printBests(bestTimes(args.history), out);
    } else if (show->parsed()) {
      const std::optional<RaceRecord> race = raceOf(args, err);
      if (!race) return kResultsFailure;
      printRace(*race, out);
    } else if (exporter->parsed()) {
      return exportRide(args, out, err);
    } else if (chart->parsed()) {
      return writeChart(args, out, err);
    } else {
      const std::vector<RaceRecord> races = listRaces(args.history, RaceFilter{args.route, args.limit});
      if (args.csv) {
        printCsv(races, out);
      } else {
        printTable(races, out);
      }
    }
  } catch (const HistoryError& error) {
    err << "korbalin-results: " << error.what() << "\n";
    return kResultsFailure;
  }
  return 0;
}

int runResults(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return runResults(argc, argv, std::string(), out, err);
}

}  // namespace korbalin
