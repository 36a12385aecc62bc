// Sensor links: the riders' power meters, smart trainers, heart-rate straps and crank sensors, connected through BlueZ
// on the system D-Bus and kept connected by a thread of their own, which meets the race loop only in each rider's
// SensorChannel.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sensors/channel.h"

namespace korbalin {

class SensorHub {
 public:
  // Losses, reconnections and refusals are noted on log, one line each.
  explicit SensorHub(std::FILE* log);
  ~SensorHub();
  SensorHub(const SensorHub&) = delete;
  SensorHub& operator=(const SensorHub&) = delete;

  // Opens the system bus, reads BlueZ's objects and starts the thread that
  // connects to every requested device and keeps it connected. False with
  // a one-line reason when there is no bus, no BlueZ or no adapter.
  bool start(const std::vector<SensorRequest>& requests, const TrainerSettings& trainer, std::string& error);
  // Ends the thread and disconnects the devices it connected.
  void stop();

  // Rider 1 to 3 and the kind of device; a rider without such a device
  // keeps an idle channel. A rider's power device, heart-rate strap and
  // crank sensor each have a channel of their own.
  SensorChannel& channel(int rider, SensorKind kind = SensorKind::Power);
  // The channel of the request's device.
  SensorChannel& channel(const SensorRequest& request);
  // The name the request's device gives itself, as BlueZ has it (cut and cleaned as the scan shows it); empty
  // while BlueZ knows no name for it. Safe to call while the thread runs.
  std::string deviceName(const SensorRequest& request) const;
  // Why a device is LinkState::Unusable; read it only in that state.
  std::string unusableReason(int rider, SensorKind kind = SensorKind::Power) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korbalin
