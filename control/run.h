// Run control: the program's run cycle with its prompts and countdown, and the race loop.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "console/console.h"
#include "control/constants.h"
#include "control/pace.h"
#include "control/workout_ride.h"
#include "display/display.h"
#include "display/facts.h"
#include "display/readings.h"
#include "ghost/library.h"
#include "ghost/replay.h"
#include "pedals/pedals.h"
#include "riding/feeds.h"
#include "riding/riding.h"
#include "route/route.h"
#include "trace/keep.h"
#include "trace/trace.h"

namespace korbalin {

class NetSession;

struct RunSettings {
  // Riders with human input, 0 to 3; carried over when an entry is invalid.
  std::uint8_t riderCount = 0;
  std::array<char, kRouteTextCapacity> routeText{};  // as typed at the route prompt
};

// A rider slot's ghost: the ride loaded before the countdown, replayed in the race.
struct GhostSeat {
  GhostTrace trace;
  GhostCursor cursor;
  bool riding = false;  // the slot's rider replays the trace in this race
};
using GhostSeats = std::array<GhostSeat, kRiderSlots>;

// Everything a run uses, allocated once when the program starts.
struct Simulation {
  RouteTable route;
  RiderTable riders;
  RaceState race;
  PowerSources sources{};  // chosen at the race start from raceLineup
  ProfileView view;
  RunSettings settings;
  KeptStatusLines keptStatusLines{};  // each rider's status line as last printed, with its figures
  FactsLines facts{};                 // each rider's own line right of its status line
  RaceGaps gaps{};
  RacePacer pacer;  // unpaced unless the run started it with a pace
  // Said on screen, once the race falls behind its pace, until the race ends.
  struct PaceNote {
    bool shown = false;
    std::uint32_t shownAtRedraw = 0;  // the view's redraw count when last printed
    std::array<char, 80> text{};
  } paceNote;
  std::FILE* errors = stderr;  // where the race says what goes wrong in it
  // A race's results could not be written: reported once, and the program
  // ends with status 1.
  bool resultsLost = false;
  // Riders on devices: their power comes in, the gradient under them goes out.
  PowerFeeds powerFeeds{};
  GradeFeeds gradeFeeds{};
  TargetFeeds targetFeeds{};  // riders on trainers: the power the workout asks them to hold
  // The workout the riders ride (none without --workout), each rider's state in it.
  WorkoutRide workout;
  WorkoutLines workoutLines{};  // each rider's workout lines beside its status line
  // Each rider's samples for the history and ride files, reserved before
  // the first race; null when no race is kept.
  TraceRecorder* trace = nullptr;
  // Heart rate and cadence of riders whose devices give them, shown beside their status lines.
  ReadingFeeds heartRateFeeds{};
  ReadingFeeds cadenceFeeds{};
  ReadingLines readingLines{};
  GhostSeats ghosts;
  // A race over the network: the slots other machines ride, and a joiner's
  // own slot (0 on the host and on a machine racing alone).
  RiderFlags remoteSlots{};
  int ownSlot = 0;
  // Riders whose input has been missing since the race start (a joystick
  // never plugged in): the race does not wait for them.
  RiderFlags inputMissing{};
  // s, the loaded route's fastest stored finish; NaN for none.
  double routeRecord = std::numeric_limits<double>::quiet_NaN();
};

struct ProgramOptions {
  std::vector<std::string> routeFolders;  // searched in order for the route file
  std::FILE* results = stdout;            // race results, one line per rider
  std::FILE* errors = stderr;             // error reports and warnings
  // Simulated seconds per wall-clock second of every race; kUnpaced runs
  // each pass right after the one before.
  double pace = kUnpaced;
  // Riders on Bluetooth devices (none by default): their feeds, set up
  // before the first run.
  PowerFeeds powerFeeds{};
  GradeFeeds gradeFeeds{};
  TargetFeeds targetFeeds{};                             // riders on trainers: the power the race asks them to hold
  std::array<std::string, kRiderSlots> deviceAddresses;  // of the riders on devices
  // Each rider's devices as the history keeps them: the power device (kept
  // for a rider that rides on it), then the heart-rate strap.
  std::array<std::vector<DeviceRecord>, kRiderSlots> devices;
  // Where each race is kept (nowhere by default).
  KeepSettings keep;
  ReadingFeeds heartRateFeeds{};
  ReadingFeeds cadenceFeeds{};
  // Stored rides raced as ghosts, and where they come from (null: nowhere).
  std::vector<GhostRequest> ghosts;
  GhostLibrary* ghostLibrary = nullptr;
  // A race over the network (none by default): one race, hosted or joined.
  NetSession* net = nullptr;
  // A structured workout every race rides (no steps: none), and each rider's FTP for it (0: the default).
  Workout workout;
  std::array<double, kRiderSlots> ftpWatts{};
};

enum class RunEnd { NextRun, Quit, Failed };

// "korbalin: " and the message, one line on the error stream, flushed.
void writeReport(const ProgramOptions& options, const std::string& message);

// The program: runs until Esc after a race (0), a bad route (1) or a closed
// window (0); 1 as well when a race's results could not be written.
int runProgram(Console& console, const ProgramOptions& options);

// One run from the reset to the key after the race.
RunEnd runOnce(Simulation& sim, Console& console, const ProgramOptions& options);

// Who rides each slot of the coming race, from what the run knows: the rider
// count, the devices, the ghosts seated and the network's slots.
RaceLineup raceLineup(const Simulation& sim);

// The steps that set a run and its race up, in the order a run takes them:
// the counters reset; the window size, physics defaults, panel starts and
// rider 1's default mass; after the prompts, riders 2 and 3 and the rolling
// force from rider 1's mass; after the route is loaded, the scale, the riders
// at the start, every rider's source chosen from raceLineup and the stroke
// timing (returns the start's clock value).
void resetRace(Simulation& sim);
void setUpRun(Simulation& sim, Console& console);
void deriveRiders(Simulation& sim);
double startRace(Simulation& sim, Console& console);

// A run's opening up to its route: the reset, the title screen, the set-up,
// the prompts for rider 1's mass, the speed and the rider count (the riders
// derived from them) and the route prompt; the route loaded, its warning
// said. False, the error said on the error stream and in the window, for a
// route that cannot be loaded.
bool openRun(Simulation& sim, Console& console, const ProgramOptions& options, RouteLoadReport& report);

// The window size read again, the countdown (the font size kept) with its
// digits at x pixels, then startRace; returns the start's clock value.
double countDownToStart(Simulation& sim, Console& console, double countdownX = kCountdownX);

// The start's clock value on a line of its own.
void printStartClock(double start, Console& console);

// Between races a trainer rides flat: every grade feed set to 0, every power target withdrawn.
void levelTrainers(Simulation& sim);

// Clears the window and prints the title and the route list.
void printTitleScreen(Console& console);

// 3, 2, 1, each digit growing from size 1 to 200 at the same place, x pixels
// from the left and kCountdownY from the top.
void playCountdown(Console& console, double x = kCountdownX);

// Where the countdown's digits stand: at kCountdownX, or right of the lines
// printed from the route length's on (the length with the route's title, a
// workout's note) when the widest of them, lineCells cells long, reaches
// further, so that they stay readable; though not so far that a digit
// leaves a window windowWidth pixels wide.
double countdownX(std::size_t lineCells, int windowWidth);

// Passes of riders 1, 2, 3 until riders 1 and 2 have finished (and rider 3
// too when a human rides it) or Esc is pressed, the panels drawn first when
// the run has not drawn them yet. With
// a paced sim.pacer, a pass that is ahead of the clock waits.
void runRace(Simulation& sim, Console& console);

// The race is over by itself (raceOver): riders 1 and 2 at or past the end
// distance, or a ghost among them whose ride stopped, and rider 3 too when
// its kind is waited for; a rider whose joystick has been missing since the
// start only until another rider is at the end.
bool raceFinished(const Simulation& sim);

// One key polled: whether it is Esc.
bool escPressed(Console& console);

// Waits until the console's clock reaches dueDays (0: no wait, as for a race
// run flat out); false as soon as Esc is pressed meanwhile.
bool waitForPace(double dueDays, Console& console);

// The race's last frame: every rider's last status line (a redraw late in
// the last pass may have wiped an earlier rider's) and the finish box, whose
// keys are those of a race over the network when network is set.
void showRaceEnd(const Simulation& sim, Console& console, bool network = false);

// The key that shows the race's chart over the finish box: W.
bool isChartKey(std::uint16_t key);

// The window took another size: the view and the scale at it, and the
// panels started again at their riders.
void followWindowSize(Simulation& sim, Console& console);

// The key after a race: W shows the race's chart until the next key, which
// brings back the last frame with the finish box. Esc then ends the program
// (Quit), any other key starts a new run. A window that takes another size
// meanwhile shows the chart, or the last frame and the box, at once at it.
RunEnd waitAfterRace(Simulation& sim, const RaceRecord& race, Console& console);

// For riders 1, 2, 3: the number, ": " and the rider's status text at its
// finish (resultText), or for a rider short of the end its last one.
// Returns 0, or the error number of a write or flush that failed.
int writeResults(const Simulation& sim, std::FILE* out);

}  // namespace korbalin
