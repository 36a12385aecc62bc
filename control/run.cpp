#include "control/run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>

#include "chart/chart.h"
#include "console/text_format.h"
#include "control/ghost_start.h"
#include "control/keeping.h"
#include "control/net_race.h"
#include "control/race_turn.h"
#include "display/finish.h"
#include "pedals/pedals.h"
#include "riding/kinds.h"
#include "riding/pass.h"
#include "riding/rules.h"
#include "route/route_list.h"
#include "text/decimal.h"

namespace korbalin {
namespace {

// The title screen's lines above the route list and, after it, one empty line.
constexpr std::string_view kTitleScreenHead[] = {
    "KORBALIN",
    "",
    "MOC ZALEZNA OD SZYBKOSCI MACHANIA JOYSTIKIEM LEWO-PRAWO LUB WCISKANIA PRZYCISKU \"W PRAWO\"",
    "DODATKOWY - 3. GRACZ NAPEDZANY MYSZKA",
    "",
    "TRASY:",
};

// The route's title: its line of the route list, or for a route the list
// does not name, the name of its file.
std::string routeTitle(const RouteLoadReport& report) {
  if (const ListedRoute* listed = listedRoute(report.fileName)) return std::string(listed->title);
  return std::filesystem::path(report.path).filename().string();
}

// Characters of a UTF-8 text: the cells it takes.
std::size_t textCells(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void readWindowSize(ProfileView& view, Console& console) {
  view.windowWidth = console.width();
  view.windowHeight = console.height();
}

// The four prompts; an invalid entry keeps the default (or, for the rider
// count, the previous run's value).
void readPrompts(Simulation& sim, Console& console) {
  const double mass = console.inputNumber("MASA (80 kg) ");
  if (mass >= kMinMassEntry && mass <= kMaxMassEntry) sim.riders[1].mass = mass;

  const double speed = console.inputNumber("SZYBKOSC (1-...) ");
  if (speed >= kMinSpeedEntry && speed <= kMaxSpeedEntry) sim.race.timeStep = 1 / std::pow(10.0, speed);

  // The count is used as a whole number, the fraction cut off, so that whole
  // number is what must lie between 1 and 3: 0,5 is no count.
  const double count = std::trunc(console.inputNumber("ILOSC GRACZY (1 - 2) "));
  if (count >= 1 && count <= kMaxHumanRiders) sim.settings.riderCount = static_cast<std::uint8_t>(count);

  deriveRiders(sim);
}

// The pace reached, as the window writes numbers: two decimals ("0,02"), or
// below a hundredth its first digit ("0,004").
std::size_t paceText(double pace, char* out, std::size_t capacity) {
  return writeDecimal(pace, pace >= 0.01 ? fixedDecimals(2) : generalDigits(1), out, capacity);
}

// A paced race that falls behind says so at once, on the window's second
// line under rider 2's status line, and again after each redraw wiped it.
void notePace(Simulation& sim, Console& console) {
  Simulation::PaceNote& note = sim.paceNote;
  if (!note.shown) {
    if (!behindPace(sim.pacer)) return;
    char pace[kNumberTextCapacity];
    paceText(reachedPace(sim.pacer), pace, sizeof pace);
    std::snprintf(note.text.data(), note.text.size(), "KOMPUTER NIE NADAZA: TEMPO %s", pace);
    std::fprintf(sim.errors, "korbalin: this machine cannot keep pace %g: the race runs at pace %.3g\n", sim.pacer.pace,
                 reachedPace(sim.pacer));
    std::fflush(sim.errors);
    note.shown = true;
  } else if (note.shownAtRedraw == sim.view.redraws) {
    return;
  }
  note.shownAtRedraw = sim.view.redraws;
  console.setColour(kProfileColour);
  console.moveToCell(kStatusColumn, kStatusRow + 1);
  console.print(std::string_view(note.text.data()), true);
}

// Said once at the race end when the machine could not run the passes as
// fast as the pace asked.
void reportSlowPace(const RacePacer& pacer, const ProgramOptions& options) {
  std::fprintf(options.errors, "korbalin: this machine could not keep pace %g; the race ran at pace %.3g\n", pacer.pace,
               reachedPace(pacer));
  std::fflush(options.errors);
}

// A human rider whose stick is not plugged in slows to a stop with nothing
// to say why: the window and standard error say it before the countdown.
void reportMissingJoysticks(const Simulation& sim, Console& console, const ProgramOptions& options) {
  const RaceLineup lineup = raceLineup(sim);
  for (int r = 1; r <= 2; ++r) {
    if (!joystickMissing(sourceOf(lineup, r), console)) continue;
    // Short enough to stand left of the countdown's digits.
    char text[kNumberTextCapacity];
    const int length = std::snprintf(text, sizeof text, "Brak joysticka %d", r);
    std::fprintf(options.errors, "korbalin: no joystick %d: rider %d has nothing to pedal with\n", r, r);
    std::fflush(options.errors);
    console.print(std::string_view(text, static_cast<std::size_t>(std::max(length, 0))), true);
  }
}

// A workout on a route the riders finish before its end ends early: said before the countdown, with the time the
// first of this machine's riders (of all riders when none rides here) reaches the end at the workout's targets.
// Returns the cells of the line it printed, 0 for none.
std::size_t reportShortRoute(const Simulation& sim, Console& console, const ProgramOptions& options) {
  if (!sim.workout.workout) return 0;
  const Workout& workout = *sim.workout.workout;
  const double length = workoutSeconds(workout);
  const RaceLineup lineup = raceLineup(sim);
  double earliest = length;
  int first = 0;
  // A race without a rider pedalled here is ridden by the others.
  bool anyHere = false;
  for (int r = 1; r <= kRiderCount; ++r) anyHere = anyHere || riderKindRow(sourceOf(lineup, r).kind).pedalledHere;
  for (int r = 1; r <= kRiderCount; ++r) {
    if (anyHere && !riderKindRow(sourceOf(lineup, r).kind).pedalledHere) continue;
    const auto slot = static_cast<std::size_t>(r);
    const double ftp = sim.workout.ftpGiven[slot] > 0 ? sim.workout.ftpGiven[slot] : kDefaultFtpWatts;
    const double seconds = routeSecondsAtTargets(sim.route, sim.race, sim.riders[slot].mass, workout, ftp, length);
    if (seconds < earliest) {
      earliest = seconds;
      first = r;
    }
  }
  if (first == 0) return 0;
  char reached[kNumberTextCapacity];
  char whole[kNumberTextCapacity];
  const std::size_t reachedLength = formatClock(earliest / 86400, reached, sizeof reached);
  const std::size_t wholeLength = formatClock(length / 86400, whole, sizeof whole);
  const std::string reachedText(reached, reachedLength);
  const std::string wholeText(whole, wholeLength);
  writeReport(options, "the route is shorter than the workout: rider " + std::to_string(first) +
                           " reaches its end after about " + reachedText + " of the workout's " + wholeText +
                           " at the targets, and the ride ends there");
  const std::string line = "Trasa krotsza niz trening: meta po ok. " + reachedText + " z " + wholeText;
  console.print(line, true);
  return textCells(line);
}

// A trainer found to ignore its targets was told on screen during the race; standard error says it once after.
void reportIgnoredTargets(const Simulation& sim, const ProgramOptions& options) {
  for (int r = 1; r <= kRiderCount; ++r) {
    if (sim.workout.riders[static_cast<std::size_t>(r)].ignoredNotedAt < 0) continue;
    writeReport(options, "rider " + std::to_string(r) +
                             "'s trainer did not hold its power targets: its measured power stayed far from them "
                             "for 30 s (some brakes ignore targets)");
  }
}

}  // namespace

void writeReport(const ProgramOptions& options, const std::string& message) {
  std::fprintf(options.errors, "korbalin: %s\n", message.c_str());
  std::fflush(options.errors);
}

bool openRun(Simulation& sim, Console& console, const ProgramOptions& options, RouteLoadReport& report) {
  resetRace(sim);

  printTitleScreen(console);
  setUpRun(sim, console);
  readPrompts(sim, console);

  console.inputText("TRASA (1-8) ", sim.settings.routeText.data(), sim.settings.routeText.size());
  if (!loadRoute(sim.route, sim.settings.routeText.data(), options.routeFolders, report)) {
    writeReport(options, report.error);
    console.showError(report.error);
    return false;
  }
  if (!report.warning.empty()) writeReport(options, report.warning);
  return true;
}

double countDownToStart(Simulation& sim, Console& console, double countdownX) {
  readWindowSize(sim.view, console);
  const int savedFontSize = std::clamp(console.fontSize(), 0, 255);
  playCountdown(console, countdownX);
  console.setFontSize(savedFontSize);
  return startRace(sim, console);
}

void printStartClock(double start, Console& console) {
  char clockText[kNumberTextCapacity];
  console.print(std::string_view(clockText, formatClock(start, clockText, sizeof clockText)), true);
}

void levelTrainers(Simulation& sim) {
  for (std::atomic<double>* grade : sim.gradeFeeds) {
    if (grade) grade->store(0, std::memory_order_relaxed);
  }
  for (const TargetFeed target : sim.targetFeeds) {
    if (target) target->store(kNoPowerTarget, std::memory_order_relaxed);
  }
}

void resetRace(Simulation& sim) {
  for (int r = 1; r <= kRiderCount; ++r) {
    Rider& rider = sim.riders[static_cast<std::size_t>(r)];
    rider.odometer = 0;
    rider.energy = 0;
    rider.nextPoint = 0;
    rider.riderTime = 0;
  }
  sim.view.panelOrigin = {};
  sim.view.ghost = {};
  for (GhostSeat& seat : sim.ghosts) seat.riding = false;
  sim.remoteSlots = {};
  sim.ownSlot = 0;
  sim.race.elapsed = 0;
  sim.keptStatusLines = KeptStatusLines{};
  sim.pacer = RacePacer{};
  sim.paceNote = Simulation::PaceNote{};
}

void setUpRun(Simulation& sim, Console& console) {
  readWindowSize(sim.view, console);
  sim.race.gravity = kGravity;
  sim.race.rollingFactor = kRollingFactor;
  sim.race.dragFactor = kDragFactor;
  sim.race.timeStep = kDefaultTimeStep;

  sim.view.panelOrigin[1] = kFirstPanelOrigin;
  sim.view.panelOrigin[2] = 0;
  sim.view.panelFirstPoint = {0, 1, 1, 1};
  sim.view.startDrawn = false;
  sim.riders[1].mass = kDefaultMass;
}

void deriveRiders(Simulation& sim) {
  sim.race.rollForce = kRollingFactor * sim.riders[1].mass;
  sim.riders[2].mass = sim.riders[1].mass + kMassStep;
  sim.riders[3].mass = sim.riders[1].mass - kMassStep;
  sim.race.lastSpeed = kStartSpeed;
  for (int r = 1; r <= kRiderCount; ++r) sim.riders[static_cast<std::size_t>(r)].odometer = kStartOdometer;
}

RaceLineup raceLineup(const Simulation& sim) {
  RaceLineup lineup;
  lineup.riderCount = sim.settings.riderCount;
  lineup.ownSlot = sim.ownSlot;
  lineup.feeds = sim.powerFeeds;
  lineup.remote = sim.remoteSlots;
  for (std::size_t r = 1; r <= kRiderCount; ++r) lineup.replayed[r] = sim.ghosts[r].riding;
  return lineup;
}

double startRace(Simulation& sim, Console& console) {
  startRiders(sim.riders, sim.route);
  sim.sources = choosePowerSources(raceLineup(sim), sim.riders);
  sim.view.panels = panelsFor(sim.sources[3].kind);
  computeScale(sim.view, sim.route);
  const double start = console.clockDays();
  startStrokeTiming(sim.sources, start);
  for (std::size_t r = 1; r <= kRiderCount; ++r) sim.inputMissing[r] = true;
  resetFacts(sim.facts);
  resetReadings(sim.readingLines);
  startWorkoutRide(sim.workout);
  resetWorkoutLines(sim.workoutLines);
  return start;
}

void printTitleScreen(Console& console) {
  console.clear();
  // The last race left a rider's colour selected.
  console.setColour(kProfileColour);
  for (std::string_view line : kTitleScreenHead) console.print(line, true);
  for (const ListedRoute& route : kRouteList) {
    console.print(std::string(route.number) + ": " + std::string(route.title), true);
  }
  console.print("", true);
}

double countdownX(std::size_t lineCells, int windowWidth) {
  const double lineEnd = static_cast<double>(lineCells + 1) * kTextCellWidth;
  return std::max(kCountdownX, std::min(lineEnd, windowWidth - kCountdownDigitWidth));
}

void playCountdown(Console& console, double x) {
  for (int count = kCountdownFrom; count >= 1; --count) {
    for (int size = 1; size <= kCountdownSizes; ++size) {
      console.setFontSize(size);
      console.moveTo(x, kCountdownY);
      console.printNumber(count, true);
      console.pause(kCountdownPause);
    }
  }
}

bool raceFinished(const Simulation& sim) {
  // A ghost whose ride stopped short of the end holds no race up.
  RiderFlags out{};
  for (std::size_t r = 1; r <= kRiderCount; ++r) {
    out[r] = sim.ghosts[r].riding && ghostStopped(sim.ghosts[r].trace, sim.race.elapsed);
  }
  // A workout's ride ends with the workout, or at the route's end when that comes first.
  return workoutOver(sim.workout, sim.race.elapsed) ||
         raceOver(sim.riders, sim.route.endDistance, riderThreeWaitedFor(sim.sources[3].kind), out, sim.inputMissing);
}

bool escPressed(Console& console) {
  return (console.pollKey() & 0xFF) == kCharEsc;
}

bool waitForPace(double dueDays, Console& console) {
  if (dueDays == 0) return true;
  while (!console.waitUntil(dueDays)) {
    if (escPressed(console)) return false;
  }
  return true;
}

void runRace(Simulation& sim, Console& console) {
  RiderTable& riders = sim.riders;
  const double endDistance = sim.route.endDistance;
  const bool paced = sim.pacer.pace > 0;
  if (!sim.view.startDrawn) drawStartPanels(sim.view, riders, sim.route, console);
  RaceTurn turn{sim, console};
  for (;;) {
    stepPass(riders, sim.race, sim.route, turn);
    if (sim.trace) recordPass(*sim.trace, riders, sim.race, endDistance);
    // A window of another size shows the race at it at once.
    if (console.resized()) followWindowSize(sim, console);
    const bool esc = escPressed(console);
    const double dueDays = paced ? pacePass(sim.pacer, sim.race.elapsed, console.clockDays()) : 0;
    if (paced) notePace(sim, console);
    if (raceFinished(sim) || esc) return;
    if (!waitForPace(dueDays, console)) return;
  }
}

void showRaceEnd(const Simulation& sim, Console& console, bool network) {
  for (int r = 1; r <= kRiderCount; ++r) {
    showStatusText(r, sim.view, sim.keptStatusLines, console);
    showFactsAgain(r, sim.view, sim.facts, console);
    showReadingsAgain(r, sim.view, sim.readingLines, console);
    showWorkoutAgain(r, sim.view, sim.workoutLines, console);
  }
  if (sim.paceNote.shown) {
    console.setColour(kProfileColour);
    console.moveToCell(kStatusColumn, kStatusRow + 1);
    console.print(std::string_view(sim.paceNote.text.data()), true);
  }
  FinishMarks marks;
  marks.ghost = sim.view.ghost;
  marks.network = network;
  // A record is a human's, here or on another machine: a ghost rides as Replay.
  RiderFlags humans{};
  for (std::size_t r = 1; r <= kRiderCount; ++r) humans[r] = humanRides(sim.sources[r].kind);
  marks.newRecord = newRouteRecord(sim.riders, sim.route.endDistance, humans, sim.routeRecord);
  drawFinishBox(sim.riders, sim.route.endDistance, sim.view, console, marks);
}

bool isChartKey(std::uint16_t key) {
  const int c = key & 0xFF;
  return c == 'w' || c == 'W';
}

void followWindowSize(Simulation& sim, Console& console) {
  readWindowSize(sim.view, console);
  computeScale(sim.view, sim.route);
  restartPanels(sim.view, sim.riders, sim.route, console);
}

RunEnd waitAfterRace(Simulation& sim, const RaceRecord& race, Console& console) {
  // The race's last frame again, as it stood under the box, at the window's size.
  const auto lastFrame = [&] {
    if (console.width() != sim.view.windowWidth || console.height() != sim.view.windowHeight) {
      followWindowSize(sim, console);
    } else {
      drawPanels(sim.view, sim.riders, sim.route, console);
    }
    for (int r = 1; r <= kRiderCount; ++r) drawRiderGlyphs(r, sim.view, sim.riders, console);
    showRaceEnd(sim, console);
  };
  for (;;) {
    const std::uint16_t key = console.waitKeyOrResize();
    if (key == 0) {
      lastFrame();
      continue;
    }
    if (!isChartKey(key)) return key == kKeyEsc ? RunEnd::Quit : RunEnd::NextRun;
    const std::vector<RoutePoint> profile = routeProfile(sim.route);
    do {
      drawChart(race, profile, console);
    } while (console.waitKeyOrResize() == 0);
    lastFrame();
  }
}

int writeResults(const Simulation& sim, std::FILE* out) {
  int error = 0;
  // Only these calls' failures may be reported.
  errno = 0;
  for (int r = 1; r <= kRiderCount; ++r) {
    if (std::fprintf(out, "%d: %s\n", r, resultText(sim.keptStatusLines[static_cast<std::size_t>(r)])) < 0 &&
        error == 0) {
      error = errno != 0 ? errno : EIO;
    }
  }
  if (std::fflush(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

RunEnd runOnce(Simulation& sim, Console& console, const ProgramOptions& options) {
  RouteLoadReport report;
  if (!openRun(sim, console, options, report)) return RunEnd::Failed;
  RaceFacts kept;
  kept.routeName = report.fileName;
  // The route file is read for its hash once: the kept race and the ghosts' library both file rides under it.
  const bool keeping = !options.keep.historyPath.empty() || !options.keep.rideFolder.empty();
  const std::string routeHash = keeping || options.ghostLibrary ? fileSha256(report.path) : std::string();
  if (keeping) kept.routeSha256 = routeHash;
  constexpr std::string_view kLengthLabel = "Dlugosc: ";
  console.print(kLengthLabel, false);
  console.printNumber(sim.route.endDistance, false);
  const std::string title = " m   " + routeTitle(report);
  console.print(title, true);
  char length[kNumberTextCapacity];
  std::size_t widestLineCells =
      kLengthLabel.size() + formatPlainNumber(sim.route.endDistance, length, sizeof length) + textCells(title);
  reportMissingJoysticks(sim, console, options);
  // The countdown's digits stand right of the lines from the length on.
  widestLineCells = std::max(widestLineCells, reportShortRoute(sim, console, options));
  loadGhosts(sim, options, routeHash, console);

  const double start = countDownToStart(sim, console, countdownX(widestLineCells, console.width()));
  seatGhosts(sim);
  printStartClock(start, console);

  if (options.pace > 0) startPacer(sim.pacer, options.pace, sim.race.timeStep, start);
  sim.errors = options.errors;
  kept.startUtc = std::time(nullptr);
  if (sim.trace) startTrace(*sim.trace, sim.riders, sim.race);
  try {
    runRace(sim, console);
  } catch (const ConsoleClosed&) {
    // A race the window closed on is kept too, then the program ends.
    keepRunsRace(sim, options, kept, RaceEnd::WindowClosed);
    throw;
  }
  levelTrainers(sim);
  // Lost results (a full disk, a closed pipe) stop nothing: the player is
  // told once, and the exit status says so at the end.
  if (const int error = writeResults(sim, options.results); error != 0 && !sim.resultsLost) {
    sim.resultsLost = true;
    writeReport(options, std::string("the race results could not be written: ") + std::strerror(error));
  }
  if (options.pace > 0 && !keptPace(sim.pacer)) reportSlowPace(sim.pacer, options);
  reportIgnoredTargets(sim, options);
  showRaceEnd(sim, console);
  // Kept while the finish box is up: a history locked by another game keeps
  // the box waiting for nothing.
  const RaceRecord race = keepRunsRace(sim, options, kept, raceFinished(sim) ? RaceEnd::Finish : RaceEnd::Escape);

  return waitAfterRace(sim, race, console);
}

int runProgram(Console& console, const ProgramOptions& options) {
  // The route table alone is some 160 kB: kept off the stack, allocated once.
  auto sim = std::make_unique<Simulation>();
  // Every race is traced, kept or not: its chart is drawn from the trace.
  auto trace = std::make_unique<TraceRecorder>();
  reserveTrace(*trace);
  sim->trace = trace.get();
  sim->powerFeeds = options.powerFeeds;
  sim->gradeFeeds = options.gradeFeeds;
  sim->targetFeeds = options.targetFeeds;
  if (!options.workout.steps.empty()) sim->workout.workout = &options.workout;
  sim->workout.ftpGiven = options.ftpWatts;
  sim->heartRateFeeds = options.heartRateFeeds;
  sim->cadenceFeeds = options.cadenceFeeds;
  trace->heartRateFeeds = options.heartRateFeeds;
  trace->cadenceFeeds = options.cadenceFeeds;
  trace->route = &sim->route;
  trace->powerFeeds = options.powerFeeds;
  if (options.net) return runNetProgram(*sim, console, options, *options.net);
  try {
    for (;;) {
      switch (runOnce(*sim, console, options)) {
        case RunEnd::NextRun:
          break;
        case RunEnd::Quit:
          return sim->resultsLost ? 1 : 0;
        case RunEnd::Failed:
          return 1;
      }
    }
  } catch (const ConsoleClosed&) {
    return sim->resultsLost ? 1 : 0;
  }
}

}  // namespace korbalin
