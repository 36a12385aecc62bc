// Start-up of the riders' Bluetooth devices: connects them before the title screen, with the progress shown in the
// window and on the error stream, and hands their power, gradient, target, cadence and heart-rate feeds to the run
// cycle.
#pragma once

#include <cstdio>
#include <vector>

#include "console/console.h"
#include "control/run.h"
#include "sensors/hub.h"

namespace korbalin {

// Starts the links and waits until every device is ready (at most
// kConnectSeconds), heart-rate straps and crank sensors as well as power
// devices; then options holds each device rider's power, gradient and
// cadence feeds, a trainer rider's target power feed, each strap's
// heart-rate feed and each crank sensor's cadence feed (in place of its
// rider's power device's), and it returns true.
// Without Bluetooth, with a device not ready in time or one that gives no
// power (a strap no heart rate, a crank sensor no crank data), it writes the report to options.errors,
// shows it in the window until a key and returns false.
bool startSensors(SensorHub& hub, const std::vector<SensorRequest>& requests, Console& console,
                  ProgramOptions& options);

// The same for a machine without a window and its one power device: the progress goes to the error stream only,
// and false says why (Bluetooth missing, a device that gives no power, or not ready within kConnectSeconds).
bool connectSensorWithoutWindow(SensorHub& hub, const SensorRequest& request, std::FILE* errors);

// What a smart trainer is told besides the gradient: the race's own rolling
// resistance (as a coefficient) and drag, and no wind.
TrainerSettings raceTrainerSettings();

}  // namespace korbalin
