// The life of one rider's device link as pure functions: each takes what BlueZ said or the time, updates the link's
// record and its rider's channel, and returns what to ask BlueZ next and what to note on the error stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sensors/channel.h"
#include "sensors/codec.h"
#include "sensors/link_steps.h"
#include "sensors/policy.h"
#include "sensors/trainer.h"

namespace korbalin {

// The characteristics a device offers, as found once its services are resolved.
struct DeviceServices {
  bool cyclingPower = false;  // Cycling Power Measurement
  bool bikeData = false;      // Indoor Bike Data
  bool heartRate = false;     // Heart Rate Measurement, looked for on a strap only
  bool speedCadence = false;  // CSC Measurement, looked for on a crank sensor only
  TrainerServices trainer;
};

// What BlueZ's object tree says now of the link's device.
struct DeviceFacts {
  bool known = false;  // BlueZ has an object for the address under the adapter in use
  bool connected = false;
  bool servicesResolved = false;
  DeviceServices services;  // with servicesResolved
};

// How a Connect ended.
enum class ConnectReply : std::uint8_t {
  Connected,
  AlreadyConnected,  // another local client had connected it
  Failed,
};

struct Link {
  SensorRequest request;
  // The rider's: a power device's watts and cadence are written here and its
  // gradient read; a strap's heart rate and a crank sensor's cadence are written here.
  SensorChannel* channel = nullptr;
  LinkState state = LinkState::Idle;
  double since = 0;  // s, when the state began
  // Counts the link's downs; a reply from before the last one is stale.
  unsigned generation = 0;
  bool deviceKnown = false;  // the hub holds the device's object
  bool bikeData = false;     // the power comes from Indoor Bike Data rather than Cycling Power Measurement
  bool callPending = false;  // Connect or the power's StartNotify under way
  bool weConnected = false;  // the game made the connection, so it ends it at the end
  bool everReady = false;
  bool lossNoted = false;  // a loss was noted and no reconnection since
  bool connectFailureNoted = false;
  bool subscribeRefusalNoted = false;  // a refused StartNotify, said once per link
  bool noServicesNoted = false;        // another client's connection without services, said once per link
  RetryPlan retry;
  // power, or a strap's heart rate, or a crank sensor's revolutions
  double lastPower = 0;  // s, when usable power (heart rate, crank) data last came
  bool silenceNoted = false;
  bool malformedNoted = false;
  bool untrustedNoted = false;
  // cadence, of a power device
  CrankCadence crank;
  double lastCadence = 0;      // s, when a new crank revolution or a trainer's cadence last came
  std::string unusableReason;  // why the state is Unusable
  TrainerControl trainer;
};

// BlueZ keeps one notify session per client and characteristic, across
// reconnections, and enables it again by itself: a second StartNotify
// answers "Already notifying" (org.bluez.Error.Failed) or, while BlueZ is
// enabling it, org.bluez.Error.InProgress. Either means the session is ours.
bool notifySessionHeld(const std::string& errorName, const std::string& message);

// "rider R (ADDRESS)", the start of the link's notes.
std::string linkName(const Link& link);

// Sets the state; the hub publishes it on the rider's channel after each call here.
void setLinkState(Link& link, LinkState state, double now);

// The state between attempts: lost once it was ready, else connecting to a
// device BlueZ knows or searching for one it does not.
LinkState waitingState(const Link& link);

// True while the link is connected or on its way from a connection to power.
bool isLinkActive(LinkState state);

// The link starts: Searching or Connecting as BlueZ knows the device.
void startLink(Link& link, bool deviceKnown, double now);

// The link went down (disconnected, its objects gone, BlueZ gone): its
// rider gets 0 W, replies to its earlier calls become stale, and it is
// tried again after the retry delay. forgetDevice: the device object is gone.
void linkDown(Link& link, bool forgetDevice, double now, LinkSteps& steps);

// The link's regular step, at least every few tenths of a second: connects,
// subscribes to the power (a strap's heart rate, a crank sensor's CSC
// Measurement) once the services are
// resolved (or makes the link Unusable when the device offers none; a
// connection of its own that shows none for 20 s it ends and makes again),
// drops a silent device's power to 0 W (a silent strap's heart rate to
// none), the cadence to 0 rpm after kCadenceStopSeconds without a new
// revolution, and runs the trainer control with the rider's gradient and target power.
void linkTick(Link& link, const DeviceFacts& device, const TrainerSettings& settings, double now, LinkSteps& steps);

void linkConnectReplied(Link& link, ConnectReply reply, const std::string& why, double now, LinkSteps& steps);
// ok: StartNotify succeeded, or the session was already held (notifySessionHeld).
void linkSubscribed(Link& link, bool ok, const std::string& why, double now, LinkSteps& steps);

// BlueZ says the device is no longer connected.
void linkDisconnected(Link& link, double now, LinkSteps& steps);
// The power notifications ended while the device stays connected.
void linkNotifyingEnded(Link& link, double now);

// A power notification (a strap's heart rate, a crank sensor's CSC Measurement); a value of the wrong type comes
// as valid false.
void linkPowerData(Link& link, const std::uint8_t* data, std::size_t size, bool valid, double now, LinkSteps& steps);

}  // namespace korbalin
