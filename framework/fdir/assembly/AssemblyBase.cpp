/*
 * Carries a commanded mode to the children and reports it once they are found in it, as a state
 * machine advanced cycle by cycle. A command sets the target and sends the first step; later
 * cycles wait until no command is outstanding, send a second step if one was asked for, advance a
 * running recovery and then check the children. Transition and recovery have separate states, and
 * the assembly counts as busy while either is active. When idle it watches for children that lost
 * their mode or changed health.
 */
#include "framework/fdir/assembly/AssemblyBase.h"

#include "framework/fdir/health/HealthMessage.h"

AssemblyBase::AssemblyBase(ObjectId objectId, ObjectId parentId, uint16_t commandQueueDepth)
    : SubsystemBase(objectId, parentId, MODE_OFF, commandQueueDepth),
      recoveringChild(childrenMap.end()) {}

ReturnCode AssemblyBase::validateModeCommand(Mode newMode, Submode newSubmode,
                                             uint32_t* transitionTimeMs) {
  (void)transitionTimeMs;
  switch (newMode) {
    case MODE_OFF:
      return newSubmode == 0 ? RESULT_OK : SUBMODE_INVALID;
    case MODE_ON:
    case MODE_NORMAL:
      // A running recovery alone does not block.
      if (transitionState != ASSEMBLY_IDLE) {
        return MODE_BUSY_IN_TRANSITION;
      }
      return isAssemblyModeAllowed(newMode, newSubmode);
    default:
      return MODE_INVALID;
  }
}

void AssemblyBase::beginModeTransition(Mode newMode, Submode newSubmode) {
  commandTargetMode(newMode, newSubmode);
  raiseEvent(modeHelper.isForcedCommand() ? FORCING_MODE : CHANGING_MODE, newMode, newSubmode);
}

ReturnCode AssemblyBase::commandTargetMode(Mode newMode, Submode newSubmode) {
  targetMode = newMode;
  targetSubmode = newSubmode;
  transitionState = ASSEMBLY_WAIT_FIRST_STEP;
  // Only NEED_SECOND_STEP changes the course. After any other code, a failure included, the state
  // stays ASSEMBLY_WAIT_FIRST_STEP and the later check of the children decides.
  ReturnCode result = sendChildCommands(newMode, newSubmode);
  if (result == NEED_SECOND_STEP) {
    transitionState = ASSEMBLY_SECOND_STEP_PENDING;
  }
  return result;
}

bool AssemblyBase::isBusy() {
  return transitionState != ASSEMBLY_IDLE || recoveryState != RECOVERY_IDLE;
}

void AssemblyBase::runChildCycle() {
  if (isBusy()) {
    stepTransition();
  } else {
    watchChildren();
  }
}

void AssemblyBase::stepTransition() {
  // The later steps wait here for the answers, including the one to the health command of a
  // recovery.
  if (outstandingCommands > 0) {
    return;
  }
  if (transitionState == ASSEMBLY_SECOND_STEP_PENDING) {
    // The state moves on before sending and the result is not looked at, so a second
    // NEED_SECOND_STEP cannot start a third step.
    transitionState = ASSEMBLY_WAIT_SECOND_STEP;
    sendChildCommands(targetMode, targetSubmode);
    return;
  }
  if (runRecovery()) {
    return;
  }
  ReturnCode result = checkChildrenForTarget();
  if (result != RESULT_OK) {
    handleTransitionFailure(result);
  } else {
    completeTransition();
  }
}

ReturnCode AssemblyBase::checkChildrenForTarget() {
  return targetMode == MODE_OFF ? verifyChildrenOff()
                                : checkChildrenStateOn(targetMode, targetSubmode);
}

void AssemblyBase::completeTransition() {
  transitionState = ASSEMBLY_IDLE;
  setModeAndAnnounce(targetMode, targetSubmode);
}

void AssemblyBase::handleTransitionFailure(ReturnCode result) {
  // Off is the last resort: commanding it again from here could repeat without end.
  if (targetMode == MODE_OFF) {
    raiseEvent(CHILD_PROBLEMS, result, 0);
    transitionState = ASSEMBLY_IDLE;
    // The assembly reports itself off anyway.
    setModeAndAnnounce(targetMode, targetSubmode);
    return;
  }
  // With a health change pending the children are commanded anew, and the fallback to off is not
  // taken.
  if (reactToChildHealth()) {
    return;
  }
  raiseEvent(MODE_TRANSITION_FAILED, result, 0);
  beginModeTransition(MODE_OFF, 0);
}

void AssemblyBase::watchChildren() {
  // A flagged mode change takes the whole cycle; health is looked at only in a cycle without one.
  if (childrenChangedMode) {
    ReturnCode result = checkChildrenForTarget();
    if (result != RESULT_OK) {
      handleChildrenLostMode(result);
    }
    return;
  }
  reactToChildHealth();
}

void AssemblyBase::handleChildrenLostMode(ReturnCode result) {
  (void)result;
  raiseEvent(CANT_KEEP_MODE, mode, submode);
  beginModeTransition(MODE_OFF, 0);
}

bool AssemblyBase::reactToChildHealth() {
  auto child = childrenMap.begin();
  while (child != childrenMap.end() && !child->second.healthChanged) {
    ++child;
  }
  if (child == childrenMap.end()) {
    return false;
  }
  // One flag is used up per call. If two children changed, the first in map order is handled and
  // the second keeps its flag for a later call.
  child->second.healthChanged = false;
  HealthState health = healthTable != nullptr ? healthTable->getHealthOf(child->first) : HEALTH_OK;
  if (health == HEALTH_RECOVERY_NEEDED) {
    raiseEvent(TRYING_RECOVERY, child->first, 0);
    recoveringChild = child;
    recoveryState = RECOVERY_SWITCH_OFF;
    // The child counts as faulty, so the table commands it off.
    commandTargetMode(targetMode, targetSubmode);
  } else {
    // This returns to the mode last reported, not to the target: if a transition from off to
    // normal fails with such a change pending, off is commanded.
    raiseEvent(CHILD_CHANGED_HEALTH, 0, 0);
    // The children are commanded again under their new health.
    commandTargetMode(mode, submode);
  }
  if (modeHelper.isForcedCommand()) {
    raiseEvent(FORCING_MODE, targetMode, targetSubmode);
  }
  return true;
}

// Advances the recovery by at most one state per call, and stepTransition calls it only when no
// command is outstanding. Once the child is commanded off, the first call starts the 1000 ms rest,
// calls during the rest change nothing, the first one after it sends HEALTH_OK, the next commands
// the target mode again and the last ends the recovery. Returning true keeps the caller from
// checking the children against the target while the recovering one is still off.
bool AssemblyBase::runRecovery() {
  switch (recoveryState) {
    case RECOVERY_SWITCH_OFF:
      recoveryOffTime.restartWithTimeout(RECOVERY_OFF_TIME_MS);
      recoveryState = RECOVERY_WAIT_OFF;
      return true;
    case RECOVERY_WAIT_OFF:
      if (recoveryOffTime.isRunning()) {
        return true;
      }
      raiseEvent(RECOVERY_STEP, 0, 0);
      if (recoveringChild != childrenMap.end()) {
        sendHealthCommand(recoveringChild->second.commandQueue, HEALTH_OK);
      }
      // With the transition idle a new mode command can be accepted in this gap; the next state
      // commands whatever the target is by then.
      transitionState = ASSEMBLY_IDLE;
      recoveryState = RECOVERY_RESET_HEALTH;
      return true;
    case RECOVERY_RESET_HEALTH:
      raiseEvent(RECOVERY_STEP, 1, 0);
      // Its report of the new health must not start another reaction.
      if (recoveringChild != childrenMap.end()) {
        recoveringChild->second.healthChanged = false;
      }
      commandTargetMode(targetMode, targetSubmode);
      recoveryState = RECOVERY_SWITCH_ON;
      return true;
    case RECOVERY_SWITCH_ON:
      raiseEvent(RECOVERY_DONE, 0, 0);
      recoveryState = RECOVERY_IDLE;
      recoveringChild = childrenMap.end();
      // The transition is checked and completed in the same cycle.
      return false;
    case RECOVERY_IDLE:
    default:
      return false;
  }
}

void AssemblyBase::sendHealthCommand(QueueId childQueue, HealthState health) {
  CommandMessage command;
  HealthMessage::setHealthMessage(&command, HealthMessage::HEALTH_CMD_SET, health);
  // An unsent command gets no reply, so counting it would hold up stepTransition.
  if (commandQueue->send(childQueue, &command) == RESULT_OK) {
    outstandingCommands++;
  }
}

ReturnCode AssemblyBase::onChildHealthReply(CommandMessage* message) {
  const CommandId command = message->getCommandId();
  if (command == HealthMessage::HEALTH_REPLY_INFO) {
    HealthState health = static_cast<HealthState>(message->getParameter() & 0xFF);
    if (health != HEALTH_EXTERNALLY_CONTROLLED) {
      updateChildHealthFlag(message->getSenderId(), true);
    }
    return RESULT_OK;
  }
  CommandId rejected = CommandMessageIF::CMD_NONE;
  if (command == CommandMessageIF::REPLY_REJECTED) {
    message->getRejectionReason(&rejected);
  }
  if (command == HealthMessage::HEALTH_REPLY_SET_DONE || rejected == HealthMessage::HEALTH_CMD_SET) {
    // As with mode replies, only a child's answer completes a command sent.
    if (isBusy() && isChildQueue(message->getSenderId())) {
      outstandingCommands--;
    } else if (!isChildQueue(message->getSenderId())) {
      strayReplies++;
    }
    return RESULT_OK;
  }
  return RESULT_FAILED;
}

ReturnCode AssemblyBase::verifyChildrenOff() {
  for (const auto& [id, child] : childrenMap) {
    (void)child;
    if (isChildNotOff(id)) {
      return CHILDREN_NOT_IN_TARGET_STATE;
    }
  }
  return RESULT_OK;
}

bool AssemblyBase::isChildNotOff(ObjectId childId) {
  // A child that cannot be commanded is passed over, or a transition to off would fail on a child
  // it has no means to switch.
  if (healthTable != nullptr && !healthTable->isCommandableById(childId)) {
    return false;
  }
  auto child = childrenMap.find(childId);
  if (child == childrenMap.end()) {
    return false;
  }
  // MODE_STUCK_ON passes as off if the submode is 0; MODE_OFF with submode 1 does not.
  return child->second.submode != 0 ||
         (child->second.mode != MODE_OFF && child->second.mode != MODE_STUCK_ON);
}
