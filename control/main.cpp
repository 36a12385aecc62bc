// Program entry: reads the command line and the settings file, writes paired devices into it, runs a Bluetooth scan
// or opens the window, connects the riders' devices, finds the route folders and hands over to the run cycle.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <utility>
#include <vector>

#include "console/sdl_console.h"
#include "control/command_line.h"
#include "control/ghost_history.h"
#include "control/keeping.h"
#include "control/net_start.h"
#include "control/pairing.h"
#include "control/run.h"
#include "control/sensor_start.h"
#include "control/server_machine.h"
#include "route/route_folders.h"
#include "sensors/hub.h"
#include "sensors/scan.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  // A reader of the results that has gone is reported, not a reason to die;
  // past a file size limit a write fails and is reported as on a full disk.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // The options are read before any window opens, so a wrong command line
  // never flashes one.
  korbalin::CommandLine commandLine;
  const std::string settings = korbalin::defaultSettingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  const int status = korbalin::parseCommandLine(argc, argv, settings, commandLine, std::cout, std::cerr);
  if (status != korbalin::kCommandLineGoOn) return status;
  if (!commandLine.pairs.empty() || !commandLine.unpairs.empty()) {
    return korbalin::pairDevices(commandLine, stdout, stderr);
  }
  if (commandLine.scan) return korbalin::scanSensors(stdout, stderr);

  korbalin::ProgramOptions options;
  bool devicePace = false;
  options.pace = korbalin::racePace(commandLine, devicePace);
  if (devicePace) {
    std::fprintf(stderr, "korbalin: riders on devices ride in real time: pace 1 (--pace sets another)\n");
  }
  korbalin::setUpKeeping(commandLine, options);
  options.ghosts = commandLine.ghosts;
  options.workout = std::move(commandLine.workout);
  options.ftpWatts = commandLine.ftpWatts;
  // Ghosts come from the history the races are kept in.
  korbalin::HistoryGhostLibrary ghostLibrary(options.keep.historyPath);
  if (!options.keep.historyPath.empty()) options.ghostLibrary = &ghostLibrary;
  options.routeFolders = korbalin::routeFolders(korbalin::programFolder());

  // A machine without a window opens none.
  if (commandLine.noWindow) return korbalin::runServerMachine(commandLine, options.routeFolders, stdout, stderr);

  std::string error;
  auto console = korbalin::openSdlConsole(error);
  if (!console) {
    std::fprintf(stderr, "korbalin: %s\n", error.c_str());
    return 1;
  }
  // A bare korbalin opens no port.
  korbalin::NetStart net(options.errors);
  if (commandLine.host || !commandLine.joinHost.empty()) {
    if (!net.open(commandLine, error)) {
      std::fprintf(stderr, "korbalin: %s\n", error.c_str());
      return 1;
    }
    options.net = &net;
    // Races over the network are paced: real time unless the host says otherwise.
    if (options.pace == korbalin::kUnpaced) options.pace = 1;
  }
  // A bare korbalin never touches the system bus.
  korbalin::SensorHub sensors(options.errors);
  try {
    std::vector<korbalin::SensorRequest> devices = commandLine.sensors;
    devices.insert(devices.end(), commandLine.straps.begin(), commandLine.straps.end());
    devices.insert(devices.end(), commandLine.cadenceSensors.begin(), commandLine.cadenceSensors.end());
    if (!devices.empty()) {
      try {
        if (!korbalin::startSensors(sensors, devices, *console, options)) return 1;
      } catch (const korbalin::ConsoleClosed&) {
        return 0;
      }
    }
    return korbalin::runProgram(*console, options);
  } catch (const std::bad_alloc&) {
    // A window too large for the memory left, or any other allocation.
    std::fprintf(stderr, "korbalin: out of memory\n");
    return 1;
  }
}
