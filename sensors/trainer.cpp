#include "sensors/trainer.h"

#include <algorithm>

#include "sensors/codec.h"

namespace korbalin {
namespace {

using Outstanding = std::array<OutstandingRequest, kOutstandingRequests>::iterator;

Outstanding outstandingEnd(TrainerControl& trainer) {
  return trainer.outstanding.begin() + static_cast<long>(trainer.outstandingCount);
}

Outstanding findOutstanding(TrainerControl& trainer, std::uint8_t opCode) {
  return std::find_if(trainer.outstanding.begin(), outstandingEnd(trainer),
                      [opCode](const OutstandingRequest& request) { return request.opCode == opCode; });
}

void write(TrainerControl& trainer, const ControlMessage& message, double now, LinkSteps& steps) {
  const std::uint8_t opCode = message.bytes[0];
  trainer.lastOpCode = opCode;
  trainer.writePending = true;
  trainer.awaitingResponse = true;
  trainer.writeTime = now;
  // A trainer answers in order: after this request, an answer of its op code is either a timed-out request's or
  // this one's, and taking it for the old one would leave this one waiting out its timeout, and every request
  // after it too, whenever an answer was lost. The timed-out requests of the op code are forgotten.
  const auto end = std::remove_if(trainer.outstanding.begin(), outstandingEnd(trainer),
                                  [opCode, now](const OutstandingRequest& request) {
                                    return request.opCode == opCode && now - request.writtenAt >= kResponseSeconds;
                                  });
  trainer.outstandingCount = static_cast<std::size_t>(end - trainer.outstanding.begin());
  if (trainer.outstandingCount == kOutstandingRequests) {
    // The oldest unanswered request will not be answered any more.
    std::rotate(trainer.outstanding.begin(), trainer.outstanding.begin() + 1, trainer.outstanding.end());
    --trainer.outstandingCount;
  }
  trainer.outstanding[trainer.outstandingCount++] = {opCode, now};
  steps.asks.push_back({AskKind::WriteControl, message});
}

// Takes the oldest outstanding request of this op code; false when none is outstanding.
bool answered(TrainerControl& trainer, std::uint8_t opCode) {
  const auto it = findOutstanding(trainer, opCode);
  if (it == outstandingEnd(trainer)) return false;
  std::rotate(it, it + 1, outstandingEnd(trainer));
  --trainer.outstandingCount;
  return true;
}

void subscribeControl(TrainerControl& trainer, LinkSteps& steps) {
  trainer.state = Control::Subscribing;
  steps.asks.push_back({AskKind::SubscribeControl, {}});
}

void afterFeature(TrainerControl& trainer, LinkSteps& steps) {
  if (trainer.services.status) {
    trainer.state = Control::SubscribingStatus;
    steps.asks.push_back({AskKind::SubscribeStatus, {}});
  } else {
    subscribeControl(trainer, steps);
  }
}

void askForControl(TrainerControl& trainer, double now, LinkSteps& steps) {
  trainer.state = Control::Asking;
  write(trainer, encodeRequestControl(), now, steps);
}

// Asked again when the retry is due.
void wait(TrainerControl& trainer, double now) {
  trainer.state = Control::Waiting;
  noteAttemptFailed(trainer.retry, now);
}

void failed(TrainerControl& trainer, const std::string& why, const std::string& who, double now, LinkSteps& steps) {
  steps.notes.push_back(who + ": " + why + "; trying again in a few seconds");
  wait(trainer, now);
}

bool holdsControl(Control state) {
  return state == Control::Granted || state == Control::Starting;
}

// The trainer took control back or refuses it now: asked for again.
void lost(TrainerControl& trainer, const std::string& why, const std::string& who, double now, LinkSteps& steps) {
  if (!holdsControl(trainer.state)) return;
  if (!trainer.lossNoted) {
    steps.notes.push_back(who + ": " + why + "; asking for control again");
    trainer.lossNoted = true;
  }
  wait(trainer, now);
}

void granted(TrainerControl& trainer, const std::string& who, LinkSteps& steps) {
  noteLinkUp(trainer.retry);
  if (trainer.lossNoted) steps.notes.push_back(who + ": control of the trainer regained");
  trainer.lossNoted = false;
  // The gradient or target of the moment goes out as soon as the trainer is started.
  trainer.grade = GradeSender{};
  trainer.target = TargetSender{};
  trainer.state = Control::Starting;
  trainer.startWritten = false;
}

void start(TrainerControl& trainer, double now, LinkSteps& steps) {
  write(trainer, encodeStartOrResume(), now, steps);
  trainer.startWritten = true;
}

void sendGrade(TrainerControl& trainer, double gradePercent, const TrainerSettings& settings, double now,
               LinkSteps& steps) {
  if (!trainer.simulation) return;
  const std::int16_t grade = gradeField(gradePercent);
  if (!gradeDue(trainer.grade, grade, now)) return;
  SimulationFields fields;
  fields.windSpeed = windSpeedField(settings.windSpeed);
  fields.grade = grade;
  fields.rolling = rollingField(settings.rollingCoefficient);
  fields.windCoefficient = windCoefficientField(settings.windCoefficient);
  write(trainer, encodeSimulation(fields), now, steps);
  noteGradeSent(trainer.grade, grade, now);
  trainer.holdsTarget = false;
  // The gradient ended the trainer's hold on a power: the next target goes out at once, even the last one.
  trainer.target = TargetSender{};
}

void sendTarget(TrainerControl& trainer, std::int16_t targetWatts, double now, LinkSteps& steps) {
  const std::int16_t watts = std::max<std::int16_t>(targetWatts, 0);
  if (!targetDue(trainer.target, watts, now)) return;
  write(trainer, encodeTargetPower(watts), now, steps);
  noteTargetSent(trainer.target, watts);
  trainer.holdsTarget = true;
  // The target took the trainer off the gradient: the gradient goes out at once when the race asks for it again.
  trainer.grade = GradeSender{};
}

void noteNoTargets(TrainerControl& trainer, const std::string& who, LinkSteps& steps) {
  if (trainer.noTargetsNoted) return;
  steps.notes.push_back(who + (trainer.simulation
                                   ? " takes no power targets; it rides the route's gradient instead"
                                   : " takes no power targets; its resistance stays as the trainer sets it"));
  trainer.noTargetsNoted = true;
}

void noteKeepsTarget(TrainerControl& trainer, const std::string& who, LinkSteps& steps) {
  if (trainer.keepsTargetNoted) return;
  steps.notes.push_back(who +
                        " takes no gradient and no resistance level; without a power target it keeps the last one");
  trainer.keepsTargetNoted = true;
}

// Without simulation no gradient ends a target's hold: the trainer is let go to its lowest resistance, or keeps
// the target when it cannot be.
void releaseTarget(TrainerControl& trainer, const std::string& who, double now, LinkSteps& steps) {
  if (!trainer.holdsTarget) return;
  if (!trainer.resistanceTargets) {
    noteKeepsTarget(trainer, who, steps);
    return;
  }
  write(trainer, encodeTargetResistance(kReleaseResistanceTenths), now, steps);
  trainer.holdsTarget = false;
  // The next target goes out at once, even the last one.
  trainer.target = TargetSender{};
}

// What the race asks of the trainer goes to it once control is held and no write waits for its answer.
void sendAim(TrainerControl& trainer, double gradePercent, std::int16_t targetWatts, const TrainerSettings& settings,
             const std::string& who, double now, LinkSteps& steps) {
  if (trainer.state != Control::Granted || trainer.writePending || trainer.awaitingResponse) return;
  if (targetWatts != kNoPowerTarget) {
    if (trainer.powerTargets) {
      sendTarget(trainer, targetWatts, now, steps);
      return;
    }
    noteNoTargets(trainer, who, steps);
  }
  if (!trainer.simulation) {
    releaseTarget(trainer, who, now, steps);
    return;
  }
  sendGrade(trainer, gradePercent, settings, now, steps);
}

}  // namespace

TrainerControl nextConnection(const TrainerControl& trainer) {
  TrainerControl next;
  next.lossNoted = trainer.lossNoted;
  next.refusalNoted = trainer.refusalNoted;
  next.silenceNoted = trainer.silenceNoted;
  next.gradeRefusalNoted = trainer.gradeRefusalNoted;
  next.stopNoted = trainer.stopNoted;
  next.indicationRefusalNoted = trainer.indicationRefusalNoted;
  next.noTargetsNoted = trainer.noTargetsNoted;
  next.targetRefusalNoted = trainer.targetRefusalNoted;
  next.targetSilenceNoted = trainer.targetSilenceNoted;
  next.keepsTargetNoted = trainer.keepsTargetNoted;
  return next;
}

void trainerTick(TrainerControl& trainer, double gradePercent, std::int16_t targetWatts,
                 const TrainerSettings& settings, const std::string& who, double now, LinkSteps& steps) {
  if (trainer.awaitingResponse && now - trainer.writeTime >= kResponseSeconds) {
    trainer.awaitingResponse = false;
    if (trainer.state == Control::Asking) {
      // Not granted: asked again, and a late answer still counts.
      if (!trainer.silenceNoted) {
        steps.notes.push_back(who + " gave no answer to the request for control; asking again");
        trainer.silenceNoted = true;
      }
      wait(trainer, now);
    } else if (trainer.state == Control::Starting && trainer.startWritten) {
      // Control is granted; a start that goes unanswered costs nothing.
      trainer.state = Control::Granted;
    } else if (trainer.state == Control::Granted && trainer.lastOpCode == kOpSetTargetPower) {
      // The trainer may never have had it: a rider left on the last step's power would ride the wrong workout.
      if (!trainer.targetSilenceNoted) {
        steps.notes.push_back(who + " gave no answer to the power target; sending it again");
        trainer.targetSilenceNoted = true;
      }
      noteTargetLost(trainer.target, now);
    }
  }
  if (trainer.services.control && trainer.state == Control::None) {
    if (trainer.services.feature) {
      trainer.state = Control::ReadingFeature;
      steps.asks.push_back({AskKind::ReadFeature, {}});
    } else {
      afterFeature(trainer, steps);
    }
  }
  if (trainer.state == Control::Waiting && !trainer.writePending && retryDue(trainer.retry, now)) {
    if (trainer.controlSubscribed) {
      askForControl(trainer, now, steps);
    } else {
      subscribeControl(trainer, steps);
    }
  }
  if (trainer.state == Control::Starting && !trainer.startWritten && !trainer.writePending) start(trainer, now, steps);
  sendAim(trainer, gradePercent, targetWatts, settings, who, now, steps);
}

void trainerFeatureRead(TrainerControl& trainer, bool ok, const std::uint8_t* data, std::size_t size,
                        const std::string& who, LinkSteps& steps) {
  TargetFeatures targets;
  // A feature that cannot be read leaves the trainer to answer the writes itself.
  if (ok && decodeTargetFeatures(data, size, targets)) {
    trainer.simulation = targets.simulation;
    trainer.powerTargets = targets.power;
    trainer.resistanceTargets = targets.resistance;
    if (!targets.simulation) {
      steps.notes.push_back(who + " takes no simulation parameters; its resistance stays as the trainer sets it");
    }
  }
  afterFeature(trainer, steps);
}

void trainerStatusSubscribed(TrainerControl& trainer, LinkSteps& steps) {
  // Without its status a loss of control still shows in the refused writes.
  subscribeControl(trainer, steps);
}

void trainerControlSubscribed(TrainerControl& trainer, bool ok, const std::string& why, const std::string& who,
                              double now, LinkSteps& steps) {
  if (!ok) {
    if (trainer.indicationRefusalNoted) {
      wait(trainer, now);
    } else {
      failed(trainer, "its control point refused indications (" + why + ")", who, now, steps);
      trainer.indicationRefusalNoted = true;
    }
    return;
  }
  trainer.controlSubscribed = true;
  askForControl(trainer, now, steps);
}

void trainerWriteReplied(TrainerControl& trainer, bool ok, const std::string& why, const std::string& who, double now,
                         LinkSteps& steps) {
  trainer.writePending = false;
  if (ok) return;
  // The write never reached the trainer: no answer will come.
  trainer.awaitingResponse = false;
  if (trainer.outstandingCount > 0) --trainer.outstandingCount;
  if (trainer.state == Control::Asking) {
    failed(trainer, "taking control of the trainer failed (" + why + ")", who, now, steps);
  } else if (trainer.state == Control::Starting) {
    trainer.state = Control::Granted;
  } else if (trainer.lastOpCode == kOpSetTargetResistance) {
    // It still holds the target, and keeps it rather than being written to again and again.
    trainer.resistanceTargets = false;
    trainer.holdsTarget = true;
    noteKeepsTarget(trainer, who, steps);
  } else if (trainer.lastOpCode == kOpSetTargetPower) {
    noteTargetLost(trainer.target, now);
    if (!trainer.targetRefusalNoted) {
      steps.notes.push_back(who + ": the power target did not reach the trainer (" + why + "); sending it again");
      trainer.targetRefusalNoted = true;
    }
  } else if (!trainer.gradeRefusalNoted) {
    steps.notes.push_back(who + ": the gradient did not reach the trainer (" + why + ")");
    trainer.gradeRefusalNoted = true;
  }
}

void trainerControlData(TrainerControl& trainer, const std::uint8_t* data, std::size_t size, const std::string& who,
                        double now, LinkSteps& steps) {
  const ControlResponse response = decodeControlResponse(data, size);
  if (!response.valid || !answered(trainer, response.requestOpCode)) return;
  if (findOutstanding(trainer, response.requestOpCode) == outstandingEnd(trainer)) trainer.awaitingResponse = false;
  const bool success = response.result == kResultSuccess;
  switch (response.requestOpCode) {
    case kOpRequestControl:
      if (holdsControl(trainer.state)) break;
      if (success) {
        granted(trainer, who, steps);
        if (!trainer.writePending) start(trainer, now, steps);
      } else if (trainer.state == Control::Asking || trainer.state == Control::Waiting) {
        if (!trainer.refusalNoted) {
          steps.notes.push_back(who + " refused control (" + std::string(controlResultText(response.result)) +
                                "); asking again every few seconds, another app may be holding the trainer");
          trainer.refusalNoted = true;
        }
        if (trainer.state == Control::Asking) wait(trainer, now);
      }
      break;
    case kOpStartOrResume:
      if (trainer.state != Control::Starting) break;
      if (response.result == kResultControlNotPermitted) {
        lost(trainer, "the trainer refused to start (control not permitted)", who, now, steps);
      } else {
        // Trainers without the op code, or that cannot start now, may still take the gradient.
        trainer.state = Control::Granted;
      }
      break;
    case kOpSetIndoorBikeSimulation:
      if (response.result == kResultControlNotPermitted) {
        lost(trainer, "the trainer refused the gradient (control not permitted)", who, now, steps);
      } else if (!success && !trainer.gradeRefusalNoted) {
        steps.notes.push_back(who + " did not take the gradient (" + controlResultText(response.result) + ")");
        trainer.gradeRefusalNoted = true;
      }
      break;
    case kOpSetTargetResistance:
      if (response.result == kResultControlNotPermitted) {
        lost(trainer, "the trainer refused the resistance level (control not permitted)", who, now, steps);
      } else if (!success) {
        // It still holds the target: it keeps it from now on, said once.
        trainer.resistanceTargets = false;
        trainer.holdsTarget = true;
        noteKeepsTarget(trainer, who, steps);
      }
      break;
    case kOpSetTargetPower:
      if (response.result == kResultControlNotPermitted) {
        lost(trainer, "the trainer refused the power target (control not permitted)", who, now, steps);
      } else if (response.result == kResultOpCodeNotSupported) {
        // Its features said otherwise, or could not be read: it rides the gradient from now on, at once, as after
        // any target.
        trainer.powerTargets = false;
        noteNoTargets(trainer, who, steps);
      } else if (!success && !trainer.targetRefusalNoted) {
        steps.notes.push_back(who + " did not take the power target (" + controlResultText(response.result) + ")");
        trainer.targetRefusalNoted = true;
      }
      break;
    default:
      break;
  }
}

void trainerStatusData(TrainerControl& trainer, const std::uint8_t* data, std::size_t size, const std::string& who,
                       double now, LinkSteps& steps) {
  if (statusLosesControl(data, size)) {
    lost(trainer, "the trainer took control back (another app or its own buttons)", who, now, steps);
  } else if (statusStoppedByUser(data, size) && holdsControl(trainer.state)) {
    // A trainer stopped mid-ride stays stopped until it is started: the next tick starts it again, the gradient or
    // target of the moment after it. Without control the start comes with the grant.
    if (!trainer.stopNoted) {
      steps.notes.push_back(who + ": the trainer was stopped from its own buttons; starting it again");
      trainer.stopNoted = true;
    }
    trainer.state = Control::Starting;
    trainer.startWritten = false;
    trainer.grade = GradeSender{};
    trainer.target = TargetSender{};
  }
}

}  // namespace korbalin
