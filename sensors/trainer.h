// Control of a smart trainer through its Fitness Machine Control Point, as pure functions of the trainer's record,
// its indications and the time: taking control (again, whenever the trainer takes it back), starting it, then
// writing the rider's gradient as it changes, or the power the race asks it to hold in its place (ERG).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sensors/channel.h"
#include "sensors/link_steps.h"
#include "sensors/policy.h"

namespace korbalin {

// A control point write not answered within this is unanswered: a request
// for control is then not granted and is made again.
inline constexpr double kResponseSeconds = 2;
// The resistance level (0.1, unitless) a trainer without simulation is let go to when the race asks no target
// after one (a free ride): its lowest, so the rider rides freely; one that refuses it keeps its last target.
inline constexpr std::uint8_t kReleaseResistanceTenths = 0;

// The Fitness Machine characteristics a device offers.
struct TrainerServices {
  bool control = false;  // Fitness Machine Control Point
  bool feature = false;  // Fitness Machine Feature
  bool status = false;   // Fitness Machine Status
};

enum class Control : std::uint8_t {
  None,               // no control point, or not yet begun on this connection
  ReadingFeature,     // reading what the machine offers
  SubscribingStatus,  // asking for its status notifications
  Subscribing,        // asking for the control point's indications
  Asking,             // request control written, waiting for the response
  Starting,           // start or resume written, waiting for the response
  Granted,            // gradients (when it simulates) or power targets go to it
  Waiting,            // refused, taken back or unanswered: asked again when the retry is due
};

// Control point requests written and not yet answered, oldest first; a
// response answers the oldest of its op code, however late it comes, until
// a request of that op code is written again: from then on an answer of
// that op code is the new request's.
inline constexpr std::size_t kOutstandingRequests = 8;

struct OutstandingRequest {
  std::uint8_t opCode = 0;
  double writtenAt = 0;  // s
};

struct TrainerControl {
  TrainerServices services;
  Control state = Control::None;
  // It takes simulation parameters: without them it gets control and a start, and no gradient.
  bool simulation = true;
  // It takes power targets (Set Target Power): a target the race asks for goes to it in place of the gradient.
  bool powerTargets = true;
  // It takes a resistance level (Set Target Resistance Level): without simulation, what lets it go of a target.
  bool resistanceTargets = false;
  // A power target went to it and neither a gradient nor a resistance level has ended its hold since.
  bool holdsTarget = false;
  bool controlSubscribed = false;
  bool startWritten = false;  // start or resume written since control was granted
  RetryPlan retry;            // of the request for control
  bool writePending = false;  // a WriteValue call under way
  bool awaitingResponse = false;
  double writeTime = 0;  // s, of the last write
  std::array<OutstandingRequest, kOutstandingRequests> outstanding{};
  std::size_t outstandingCount = 0;
  GradeSender grade;
  TargetSender target;
  std::uint8_t lastOpCode = 0;  // of the last write, the one a failure or a timeout is of
  bool lossNoted = false;       // control lost, not yet regained
  bool refusalNoted = false;    // said once per link
  bool silenceNoted = false;    // no answer to a request for control, said once per link
  bool gradeRefusalNoted = false;
  bool indicationRefusalNoted = false;  // the control point refused indications, said once per link
  bool stopNoted = false;               // the user stopped it and it was started again, said once per link
  bool noTargetsNoted = false;          // a target asked of a trainer that takes none, said once per link
  bool targetRefusalNoted = false;      // a target refused or not delivered, said once per link
  bool targetSilenceNoted = false;      // a target left unanswered, said once per link
  bool keepsTargetNoted = false;        // no way to end a target's hold without simulation, said once per link
};

// A record for the next connection: the notes said once stay said.
TrainerControl nextConnection(const TrainerControl& trainer);

// Each function takes `who`, the link's name that begins its notes.

// The trainer's step on a ready link: begins the control, asks for it
// again when due, and, once control is held, writes targetWatts (W) when it
// is a target other than the last one sent, or, while it is kNoPowerTarget
// or the trainer takes no power targets, gradePercent when the gradient
// policy says so. A trainer without simulation that holds a target is let
// go to kReleaseResistanceTenths when it takes a resistance level, and
// keeps the target (said once) when it does not or refuses it. A target that did not arrive or went unanswered is sent
// again after kTargetRetrySeconds; a switch between the two sends the one
// switched to at once.
void trainerTick(TrainerControl& trainer, double gradePercent, std::int16_t targetWatts,
                 const TrainerSettings& settings, const std::string& who, double now, LinkSteps& steps);

// Replies to the calls the trainer asked for; data is the value read.
void trainerFeatureRead(TrainerControl& trainer, bool ok, const std::uint8_t* data, std::size_t size,
                        const std::string& who, LinkSteps& steps);
// Called whether the status was subscribed or refused: either way the control point comes next.
void trainerStatusSubscribed(TrainerControl& trainer, LinkSteps& steps);
// ok as for linkSubscribed.
void trainerControlSubscribed(TrainerControl& trainer, bool ok, const std::string& why, const std::string& who,
                              double now, LinkSteps& steps);
void trainerWriteReplied(TrainerControl& trainer, bool ok, const std::string& why, const std::string& who, double now,
                         LinkSteps& steps);

// An indication of the control point, and a notification of the status: control lost is asked for again, a
// stop by the user (0x02) answered with Start or Resume while control is held.
void trainerControlData(TrainerControl& trainer, const std::uint8_t* data, std::size_t size, const std::string& who,
                        double now, LinkSteps& steps);
void trainerStatusData(TrainerControl& trainer, const std::uint8_t* data, std::size_t size, const std::string& who,
                       double now, LinkSteps& steps);

}  // namespace korbalin
