// Command line of the game: its options, their checks and the usage text, read with the settings file before any
// window opens.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "control/pace.h"
#include "ghost/choice.h"
#include "net/address.h"
#include "ridefile/ridefile.h"
#include "riding/riding.h"
#include "sensors/channel.h"
#include "workout/workout.h"

namespace korbalin {

// W, a machine's rider without a window rides at this power unless told.
inline constexpr int kDefaultServerPower = 200;
inline constexpr int kMaxServerPower = 2000;  // W

// What the options ask for; a bare command line asks for nothing new.
struct CommandLine {
  double pace = kUnpaced;  // simulated seconds per wall-clock second; kUnpaced runs flat out
  bool scan = false;       // list the power meters and smart trainers in range instead of playing
  // Riders on Bluetooth devices, at most one device a rider and one rider a device.
  std::vector<SensorRequest> sensors;
  // Where the races are kept: empty for the default place.
  std::string historyPath;
  bool noHistory = false;               // store nothing and open nothing
  std::string rideFolder;               // each human rider's FIT file goes here after every race; empty for none
  LapSplit laps = LapSplit::Kilometre;  // the ride files' laps
  bool simulated = false;               // ride files also of races not run in real time
  // Riders' heart-rate straps (kind HeartRate), at most one a rider; no
  // address serves two riders or both a power device and a strap.
  std::vector<SensorRequest> straps;
  // Riders' speed and cadence sensors on the crank (kind Cadence), at most
  // one a rider, whose cadence takes the place of a power device's; no
  // address serves two riders or two kinds.
  std::vector<SensorRequest> cadenceSensors;
  // Stored rides to race as ghosts, at most one a rider not on a device.
  std::vector<GhostRequest> ghosts;
  // A race over the network: this machine opens it (host) on the UDP port,
  // or joins the one at joinHost and rides the slot; both may ask for a code.
  bool host = false;
  std::uint16_t port = kDefaultPort;
  std::string listen;    // the host's address to listen on; empty: every address
  std::string joinHost;  // empty: no joining
  std::uint16_t joinPort = kDefaultPort;
  int ride = 0;  // 1 to 3 with a join
  std::string code;
  // A race through a race server: this machine opens it (openRace) or joins
  // it by name; without a window its one rider rides at power W.
  std::string serverHost;  // empty: no race through a server
  std::uint16_t serverPort = kDefaultPort;
  std::string raceName;
  bool openRace = false;
  bool noWindow = false;
  int power = kDefaultServerPower;
  std::string route;    // the opening machine's route, as typed at the route prompt
  int startRiders = 1;  // the opening machine without a window starts once the race holds this many riders
  // The settings file in use: the one --config names, else the default; empty with --no-config or without a place.
  std::string settingsPath;
  // Devices to write into the settings file instead of playing: riders' power devices, straps and crank
  // sensors (by kind), and riders whose devices are taken out of it.
  std::vector<SensorRequest> pairs;
  std::vector<int> unpairs;
  // The pace of a race without a device when neither the command line nor the settings file sets one.
  double defaultPace = kUnpaced;
  // A structured workout ridden in real time: its file (empty for none) and its steps, read before any window.
  std::string workoutPath;
  Workout workout;
  // W, each rider's FTP from --ftp, which scales the targets a workout gives as a share of it; 0 where none is given.
  std::array<double, kRiderSlots> ftpWatts{};
};

// The pace a rider on a device rides at when none is set: real time, for a trainer cannot be ridden flat out.
inline constexpr double kDevicePace = 1;

// The FTPs --ftp takes, W: a whole number a rider may have.
inline constexpr int kMinFtpWatts = 50;
inline constexpr int kMaxFtpWatts = 1000;

// Reads --ftp's "R=W" (R 1 to 3, W a whole number of watts from kMinFtpWatts to kMaxFtpWatts); false with why set.
bool parseFtpRequest(const std::string& text, int& rider, double& watts, std::string& why);

// Paces the command line takes, simulated seconds per real second: below a
// hundredth of real time a race seems to stand still, and far beyond what any
// machine keeps there is no pace left to follow.
inline constexpr double kMinPace = 0.01;
inline constexpr double kMaxPace = 1e6;

// The status parseCommandLine returns when the program should go on.
inline constexpr int kCommandLineGoOn = -1;
inline constexpr int kExitUsage = 2;

// Reads the arguments, and the settings file (--config FILE, else settingsPath; none when empty or with
// --no-config) for the options they do not give, into options. --help and --version print to out and give 0; a bad
// option prints a one-line error and the usage to err and gives kExitUsage, and so does a wrong line of the settings
// file, with one line naming the file and the line; otherwise kCommandLineGoOn.
int parseCommandLine(int argc, const char* const* argv, const std::string& settingsPath, CommandLine& options,
                     std::ostream& out, std::ostream& err);
// The same without a default settings file.
int parseCommandLine(int argc, const char* const* argv, CommandLine& options, std::ostream& out, std::ostream& err);

// The pace the races run at: the one set, else real time when a rider is on a power device (deviceNote set, to be
// said once), else the default pace.
double racePace(const CommandLine& options, bool& deviceNote);

}  // namespace korbalin
