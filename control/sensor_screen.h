// The start-up screen of the riders' devices: each device it waits for, rider by rider, with its name and its
// link's state, and the report of those that did not come in time; drawn on any console.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "sensors/channel.h"

namespace korbalin {

// What the screen shows of one device.
struct DeviceProgress {
  SensorRequest request;
  LinkState state = LinkState::Idle;
  std::string name;  // as the device gives itself, cut and cleaned as the scan shows it; empty while unknown
};

// What a kind of device is called, on the error stream and in the window.
struct KindTexts {
  const char* log;          // after "rider R" on the error stream
  const char* missing;      // before the address of one not reached
  const char* shown;        // after "GRACZ R" in the window
  const char* shownDevice;  // the window's word for it
  const char* shownGives;   // what the window says it does not give
  const char* notReached;   // the window's "not connected with"
};
const KindTexts& kindTexts(SensorKind kind);

// The name as the window shows it: each character beyond ASCII as one '?'.
std::string windowName(const std::string& name);

// Clears the window and draws the devices, rider by rider (the power device, then the strap, then
// the crank sensor), how many of them
// are ready, and how long the start-up waits at most.
void drawDeviceProgress(const std::vector<DeviceProgress>& devices, Console& console);

// The devices not ready, one line each with its rider, address and name, in Polish for the window (window) or in
// English for the error stream, whose lines after the first begin with "korbalin: ".
std::string missedDevices(const std::vector<DeviceProgress>& devices, bool window);

}  // namespace korbalin
