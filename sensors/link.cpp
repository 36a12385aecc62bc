#include "sensors/link.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>

namespace korbalin {
namespace {

// Connected but without services for this long: the link starts again.
constexpr double kResolveSeconds = 20;
// Connect answered, yet BlueZ has not said the device is connected: the link is down after this.
constexpr double kConnectedGraceSeconds = 2;

// The words of a kind of device's notes.
struct KindWords {
  const char* name;  // after "rider R"
  const char* unusable;
  const char* lost;
  const char* silent;
  const char* again;
};
constexpr KindWords kPowerWords{"", "offers neither Cycling Power Measurement nor Indoor Bike Data",
                                " lost; 0 W until it is back, reconnecting", " sends no power; 0 W until it does",
                                " sends power again"};
constexpr KindWords kStrapWords{" heart rate", "offers no Heart Rate Measurement",
                                " lost; no heart rate until it is back, reconnecting",
                                " sends no heart rate; none until it does", " sends heart rate again"};
constexpr KindWords kCrankWords{" cadence", "offers no CSC Measurement",
                                " lost; no cadence until it is back, reconnecting",
                                " sends no crank revolutions; 0 rpm until it does", " sends crank revolutions again"};

const KindWords& words(const Link& link) {
  switch (link.request.kind) {
    case SensorKind::HeartRate:
      return kStrapWords;
    case SensorKind::Cadence:
      return kCrankWords;
    case SensorKind::Power:
      break;
  }
  return kPowerWords;
}

bool offers(SensorKind kind, const DeviceServices& services) {
  switch (kind) {
    case SensorKind::Power:
      return services.cyclingPower || services.bikeData;
    case SensorKind::HeartRate:
      return services.heartRate;
    case SensorKind::Cadence:
      return services.speedCadence;
  }
  return false;
}

void subscribe(Link& link, const DeviceServices& services, double now, LinkSteps& steps) {
  const bool power = link.request.kind == SensorKind::Power;
  link.bikeData = power && !services.cyclingPower;
  // A strap or a crank sensor is never a trainer, whatever else it offers.
  link.trainer.services = power ? services.trainer : TrainerServices{};
  link.channel->trainer.store(link.trainer.services.control, std::memory_order_relaxed);
  if (!offers(link.request.kind, services)) {
    link.unusableReason = words(link).unusable;
    // At the start the start-up reports it; later only this note does.
    if (link.everReady) steps.notes.push_back(linkName(link) + " " + link.unusableReason);
    setLinkState(link, LinkState::Unusable, now);
    return;
  }
  link.callPending = true;
  setLinkState(link, LinkState::Subscribing, now);
  steps.asks.push_back({AskKind::SubscribePower, {}});
}

// A strap's heart rate: none while there is no skin contact or the strap says 0.
void heartRateData(Link& link, const std::uint8_t* data, std::size_t size, bool valid, double now, LinkSteps& steps) {
  const HeartRateReading reading = valid ? decodeHeartRate(data, size) : HeartRateReading{};
  if (!reading.valid) {
    if (!link.malformedNoted) {
      steps.notes.push_back(linkName(link) + " sent a malformed heart rate (" + std::to_string(valid ? size : 0) +
                            " bytes); ignored");
      link.malformedNoted = true;
    }
    return;
  }
  const bool known = reading.contact != SkinContact::Lost && reading.bpm != 0;
  link.channel->heartRate.store(
      known ? static_cast<std::int16_t>(std::min<int>(reading.bpm, INT16_MAX)) : kNoSensorReading,
      std::memory_order_relaxed);
  link.lastPower = now;
  if (link.silenceNoted) {
    steps.notes.push_back(linkName(link) + words(link).again);
    link.silenceNoted = false;
  }
}

// A speed and cadence sensor's crank revolutions: the rider's cadence, counted as a power meter's.
void crankSensorData(Link& link, const std::uint8_t* data, std::size_t size, bool valid, double now, LinkSteps& steps) {
  const SpeedCadenceReading reading = valid ? decodeSpeedCadence(data, size) : SpeedCadenceReading{};
  if (!reading.valid) {
    if (!link.malformedNoted) {
      steps.notes.push_back(linkName(link) + " sent a malformed CSC Measurement (" + std::to_string(valid ? size : 0) +
                            " bytes); ignored");
      link.malformedNoted = true;
    }
    return;
  }
  // Wheel data alone is no cadence: after kSilenceSeconds of it the sensor counts as silent.
  if (!reading.crank.present) return;
  const std::int16_t rpm = noteCrankData(link.crank, reading.crank.revolutions, reading.crank.eventTime, now);
  link.lastCadence = link.crank.lastRevolutionAt;
  link.channel->cadence.store(rpm, std::memory_order_relaxed);
  link.lastPower = now;
  if (link.silenceNoted) {
    steps.notes.push_back(linkName(link) + words(link).again);
    link.silenceNoted = false;
  }
}

// The cadence a usable power notification carries, if any; a restarted crank count gives none until it counts again.
void cadenceData(Link& link, const std::uint8_t* data, std::size_t size, double now) {
  if (!link.bikeData) {
    const CrankData crank = decodeCrankData(data, size);
    if (!crank.present) return;
    const std::int16_t rpm = noteCrankData(link.crank, crank.revolutions, crank.eventTime, now);
    link.lastCadence = link.crank.lastRevolutionAt;
    link.channel->cadence.store(rpm, std::memory_order_relaxed);
  } else if (const BikeCadence cadence = decodeBikeCadence(data, size); cadence.present) {
    link.lastCadence = now;
    link.channel->cadence.store(halfCadenceRpm(cadence.halfRpm), std::memory_order_relaxed);
  }
}

}  // namespace

bool notifySessionHeld(const std::string& errorName, const std::string& message) {
  return errorName == "org.bluez.Error.InProgress" ||
         (errorName == "org.bluez.Error.Failed" && message == "Already notifying");
}

std::string linkName(const Link& link) {
  return "rider " + std::to_string(link.request.rider) + words(link).name + " (" + link.request.address + ")";
}

void setLinkState(Link& link, LinkState state, double now) {
  link.state = state;
  link.since = now;
}

LinkState waitingState(const Link& link) {
  if (link.everReady) return LinkState::Lost;
  return link.deviceKnown ? LinkState::Connecting : LinkState::Searching;
}

bool isLinkActive(LinkState state) {
  return state == LinkState::Resolving || state == LinkState::Subscribing || state == LinkState::Ready;
}

void startLink(Link& link, bool deviceKnown, double now) {
  link.deviceKnown = deviceKnown;
  setLinkState(link, waitingState(link), now);
}

void linkDown(Link& link, bool forgetDevice, double now, LinkSteps& steps) {
  if (link.state == LinkState::Unusable) return;
  const bool wasActive = isLinkActive(link.state);
  ++link.generation;
  link.callPending = false;
  link.trainer = nextConnection(link.trainer);
  link.silenceNoted = false;
  link.malformedNoted = false;
  if (forgetDevice) link.deviceKnown = false;
  link.channel->watts.store(0, std::memory_order_relaxed);
  link.channel->heartRate.store(kNoSensorReading, std::memory_order_relaxed);
  // The counters of the next connection start a count of their own; a crank sensor's rider has no cadence meanwhile.
  link.crank = CrankCadence{};
  if (link.request.kind == SensorKind::Cadence) {
    link.channel->cadence.store(kNoSensorReading, std::memory_order_relaxed);
  } else if (link.channel->cadence.load(std::memory_order_relaxed) != kNoSensorReading) {
    link.channel->cadence.store(0, std::memory_order_relaxed);
  }
  if (wasActive) {
    if (link.everReady && !link.lossNoted) {
      steps.notes.push_back(linkName(link) + words(link).lost);
      link.lossNoted = true;
    }
    noteAttemptFailed(link.retry, now);
  }
  setLinkState(link, waitingState(link), now);
}

void linkTick(Link& link, const DeviceFacts& device, const TrainerSettings& settings, double now, LinkSteps& steps) {
  switch (link.state) {
    case LinkState::Idle:
    case LinkState::Unusable:
    case LinkState::Subscribing:
      break;
    case LinkState::Searching:
    case LinkState::Connecting:
    case LinkState::Lost:
      if (link.callPending) break;
      link.deviceKnown = device.known;
      if (link.state != waitingState(link)) setLinkState(link, waitingState(link), now);
      if (!device.known || !retryDue(link.retry, now)) break;
      if (device.connected) {
        setLinkState(link, LinkState::Resolving, now);
      } else {
        link.callPending = true;
        steps.asks.push_back({AskKind::Connect, {}});
      }
      break;
    case LinkState::Resolving:
      if (!device.known) {
        linkDown(link, true, now, steps);
      } else if (!device.connected) {
        // The reply to Connect may come before the property change.
        if (now - link.since >= kConnectedGraceSeconds) linkDown(link, false, now, steps);
      } else if (device.servicesResolved && !link.callPending && retryDue(link.retry, now)) {
        subscribe(link, device.services, now, steps);
      } else if (now - link.since >= kResolveSeconds) {
        // Some links stay up without ever reading their services: the game ends its own connection to make it
        // again, and leaves another client's alone, waiting for the services once more.
        if (link.weConnected) {
          steps.notes.push_back(linkName(link) + " shows no services; connecting again");
          steps.asks.push_back({AskKind::Disconnect, {}});
          linkDown(link, false, now, steps);
        } else {
          if (!link.noServicesNoted) {
            steps.notes.push_back(linkName(link) +
                                  " shows no services on a connection another program made; waiting for them");
            link.noServicesNoted = true;
          }
          setLinkState(link, LinkState::Resolving, now);
        }
      }
      break;
    case LinkState::Ready:
      if (powerSilent(link.lastPower, now)) {
        link.channel->watts.store(0, std::memory_order_relaxed);
        if (link.request.kind == SensorKind::HeartRate) {
          link.channel->heartRate.store(kNoSensorReading, std::memory_order_relaxed);
        }
        if (!link.silenceNoted) {
          steps.notes.push_back(linkName(link) + words(link).silent);
          link.silenceNoted = true;
        }
      }
      if (cadenceStopped(link.lastCadence, now) &&
          link.channel->cadence.load(std::memory_order_relaxed) != kNoSensorReading) {
        link.channel->cadence.store(0, std::memory_order_relaxed);
      }
      trainerTick(link.trainer, link.channel->gradePercent.load(std::memory_order_relaxed),
                  link.channel->targetWatts.load(std::memory_order_relaxed), settings, linkName(link), now, steps);
      break;
  }
}

void linkConnectReplied(Link& link, ConnectReply reply, const std::string& why, double now, LinkSteps& steps) {
  link.callPending = false;
  if (reply == ConnectReply::Failed) {
    if (!link.connectFailureNoted) {
      steps.notes.push_back(linkName(link) + " not connected yet (" + why + "); trying again");
      link.connectFailureNoted = true;
    }
    noteAttemptFailed(link.retry, now);
    setLinkState(link, waitingState(link), now);
    return;
  }
  // Another local client's connection is its own: the game leaves it up at the end.
  link.weConnected = reply == ConnectReply::Connected;
  setLinkState(link, LinkState::Resolving, now);
}

void linkSubscribed(Link& link, bool ok, const std::string& why, double now, LinkSteps& steps) {
  link.callPending = false;
  if (!ok) {
    if (!link.subscribeRefusalNoted) {
      steps.notes.push_back(linkName(link) + " refused its power notifications (" + why + "); trying again");
      link.subscribeRefusalNoted = true;
    }
    noteAttemptFailed(link.retry, now);
    setLinkState(link, LinkState::Resolving, now);
    return;
  }
  if (link.lossNoted) steps.notes.push_back(linkName(link) + " reconnected");
  link.lossNoted = false;
  link.everReady = true;
  link.connectFailureNoted = false;
  noteLinkUp(link.retry);
  link.lastPower = now;
  setLinkState(link, LinkState::Ready, now);
}

void linkDisconnected(Link& link, double now, LinkSteps& steps) {
  if (link.state != LinkState::Connecting) linkDown(link, false, now, steps);
}

void linkNotifyingEnded(Link& link, double now) {
  if (link.state != LinkState::Ready) return;
  // When the link stays up a moment later, ask for them again (on a
  // disconnection they end first).
  setLinkState(link, LinkState::Resolving, now);
  link.retry.nextTry = now + kFirstRetrySeconds;
}

void linkPowerData(Link& link, const std::uint8_t* data, std::size_t size, bool valid, double now, LinkSteps& steps) {
  if (link.request.kind == SensorKind::HeartRate) {
    heartRateData(link, data, size, valid, now, steps);
    return;
  }
  if (link.request.kind == SensorKind::Cadence) {
    crankSensorData(link, data, size, valid, now, steps);
    return;
  }
  PowerReading reading;
  if (valid) reading = link.bikeData ? decodeIndoorBikeData(data, size) : decodeCyclingPower(data, size);
  if (reading.status == PowerStatus::TooShort) {
    if (!link.malformedNoted) {
      steps.notes.push_back(linkName(link) + " sent a malformed notification (" + std::to_string(valid ? size : 0) +
                            " bytes); ignored");
      link.malformedNoted = true;
    }
    return;
  }
  if (reading.status == PowerStatus::Untrusted) {
    // Not used: after kSilenceSeconds of such packets the rider rides at 0 W, as on a silent device.
    if (!link.untrustedNoted) {
      char flags[8];
      std::snprintf(flags, sizeof flags, "0x%02X%02X", data[1], data[0]);
      steps.notes.push_back(linkName(link) + " sends Indoor Bike Data whose flags " + flags + " do not describe its " +
                            std::to_string(size) + " bytes; its power is not used");
      link.untrustedNoted = true;
    }
    return;
  }
  cadenceData(link, data, size, now);
  if (reading.status == PowerStatus::NoPower) return;
  // Back-pedalling gives no power to the rider, its status line or its energy.
  link.channel->watts.store(std::max<std::int16_t>(reading.watts, 0), std::memory_order_relaxed);
  link.lastPower = now;
  if (link.silenceNoted) {
    steps.notes.push_back(linkName(link) + words(link).again);
    link.silenceNoted = false;
  }
}

}  // namespace korbalin
