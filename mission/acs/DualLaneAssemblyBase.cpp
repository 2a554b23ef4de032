/*
 * Runs mode transitions in which lane power and child devices take turns. Towards on, the power
 * state machine runs first and the children are commanded once it reports ON_REACHED; towards off,
 * the children go first and the machine runs after them. The machine is stepped from the child
 * cycle, or by the recovery during its own power cycle. Failures meet in fallBack, which uses
 * triedOtherSide to choose between the other side and both; that flag is cleared only when a
 * transition completes.
 */
#include "mission/acs/DualLaneAssemblyBase.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/health/HasHealthIF.h"

DualLaneAssemblyBase::DualLaneAssemblyBase(ObjectId objectId, ObjectId parentId,
                                           PowerSwitchIF* pwrSwitcher, uint8_t switchA,
                                           uint8_t switchB, Event pwrTimeoutEvent,
                                           Event sideSwitchNotAllowedEvent,
                                           Event transitionOtherSideFailedEvent)
    : AssemblyBase(objectId, parentId, COMMAND_QUEUE_DEPTH),
      pwrStateMachine(switchA, switchB, pwrSwitcher, POWER_TIMEOUT_MS),
      pwrTimeoutEvent(pwrTimeoutEvent),
      sideSwitchNotAllowedEvent(sideSwitchNotAllowedEvent),
      transitionOtherSideFailedEvent(transitionOtherSideFailedEvent) {
  failureQueue = QueueFactory::singleton()->newMessageQueue(FAILURE_QUEUE_DEPTH,
                                                            MessageQueueMessage::MAX_MESSAGE_SIZE);
}

DualLaneAssemblyBase::~DualLaneAssemblyBase() {
  QueueFactory::singleton()->destroyMessageQueue(failureQueue);
}

QueueId DualLaneAssemblyBase::getFailureQueueId() {
  return failureQueue != nullptr ? failureQueue->getQueueId() : NO_QUEUE;
}

void DualLaneAssemblyBase::runChildCycle() {
  // During a recovery's power cycle the recovery steps the machine itself.
  if (pwrStateMachine.isActive() && powerCycleState == POWER_CYCLE_IDLE) {
    // The children are left alone while the machine is still active. If this step ends it, the
    // base cycle below runs in the same call.
    checkPowerStateMachine();
    if (pwrStateMachine.isActive()) {
      return;
    }
  }
  AssemblyBase::runChildCycle();
}

void DualLaneAssemblyBase::beginModeTransition(Mode newMode, Submode newSubmode) {
  // Drops whatever sequence an earlier command left in the machine, so the new one starts from its
  // beginning.
  pwrStateMachine.reset();
  if (newMode == MODE_OFF) {
    // The children go off first; the lanes follow in completeTransition.
    AssemblyBase::beginModeTransition(newMode, newSubmode);
    return;
  }
  // The base has not been told of this transition yet, so the target is kept here;
  // checkPowerStateMachine hands it over once the lanes are on.
  targetMode = newMode;
  targetSubmode = newSubmode;
  pwrStateMachine.start(newMode, newSubmode);
}

ReturnCode DualLaneAssemblyBase::checkPowerStateMachine() {
  const PowerStateMachineOpCode result = pwrStateMachine.performStep();
  // During a recovery's power cycle the result is not acted on here, as runRecovery evaluates its
  // own steps.
  if (powerCycleState != POWER_CYCLE_IDLE || result == PowerStateMachineOpCode::NONE) {
    return RESULT_OK;
  }
  switch (result) {
    case PowerStateMachineOpCode::OFF_REACHED:
      completeModeTransition();
      return RESULT_OK;
    case PowerStateMachineOpCode::ON_REACHED:
      AssemblyBase::beginModeTransition(targetMode, targetSubmode);
      return RESULT_OK;
    case PowerStateMachineOpCode::TIMED_OUT:
      // The first time-out returns RESULT_OK, a further one logs and returns RESULT_FAILED. The
      // flag outlives a new mode command and is cleared only by a completed transition.
      if (!powerTimeoutOccurred) {
        powerTimeoutOccurred = true;
        reportPowerTimeout();
        return RESULT_OK;
      }
      warningStream << "Timeout occured in power state machine" << std::endl;
      reportPowerTimeout();
      return RESULT_FAILED;
    default:
      return RESULT_OK;
  }
}

void DualLaneAssemblyBase::reportPowerTimeout() {
  raiseEvent(pwrTimeoutEvent, 0, 0);
  pwrStateMachine.reset();
  // Neither completed nor retried: the assembly keeps its mode until the next command.
  transitionState = ASSEMBLY_IDLE;
  modeHelper.reportModeReached(mode, submode);
}

void DualLaneAssemblyBase::completeTransition() {
  if (targetMode == MODE_OFF) {
    pwrStateMachine.start(MODE_OFF, 0);
    // Steps once right away. The transition is complete only at OFF_REACHED, which comes in this
    // call or in a later child cycle.
    checkPowerStateMachine();
    return;
  }
  completeModeTransition();
}

void DualLaneAssemblyBase::completeModeTransition() {
  AssemblyBase::completeTransition();
  pwrStateMachine.reset();
  // Clearing both flags gives the next failure the full sequence again: other side first, then
  // both.
  powerTimeoutOccurred = false;
  triedOtherSide = false;
}

ReturnCode DualLaneAssemblyBase::isAssemblyModeAllowed(Mode newMode, Submode newSubmode) {
  (void)newMode;
  if (newSubmode > duallane::DUAL_MODE) {
    return RESULT_FAILED;
  }
  // Going from one side to the other takes a detour through dual mode or off. The test uses the
  // current mode and submode, so it does not apply while the assembly is off. fallBack switches
  // sides through beginModeTransition, which makes no such check for an on mode.
  if ((mode == MODE_ON || mode == MODE_NORMAL) &&
      ((submode == duallane::A_SIDE && newSubmode == duallane::B_SIDE) ||
       (submode == duallane::B_SIDE && newSubmode == duallane::A_SIDE))) {
    raiseEvent(sideSwitchNotAllowedEvent, 0, 0);
    return MODE_TRANSITION_REFUSED;
  }
  return RESULT_OK;
}

void DualLaneAssemblyBase::handleTransitionFailure(ReturnCode result) {
  if (targetMode == MODE_OFF) {
    // Children that do not go off: reported, and the lanes go off all the same.
    AssemblyBase::handleTransitionFailure(result);
    return;
  }
  fallBack();
}

void DualLaneAssemblyBase::handleChildrenLostMode(ReturnCode result) {
  (void)result;
  if (triedOtherSide) {
    errorStream << "DualLaneAssemblyBase::handleChildrenLostMode: Wrong handler called"
                << std::endl;
  }
  fallBack();
}

// Works from the current mode, not the target. Example: in MODE_NORMAL on A_SIDE, the first
// failure starts MODE_NORMAL on B_SIDE; if that fails too, the second call starts MODE_NORMAL in
// DUAL_MODE.
void DualLaneAssemblyBase::fallBack() {
  // Off has only submode 0: a failed start from off goes back to off.
  if (!triedOtherSide) {
    raiseEvent(CANT_KEEP_MODE, mode, submode);
    // From DUAL_MODE this yields A_SIDE, since only A_SIDE maps to B_SIDE.
    Submode other = submode == duallane::A_SIDE ? duallane::B_SIDE : duallane::A_SIDE;
    triedOtherSide = true;
    beginModeTransition(mode, mode == MODE_OFF ? 0 : other);
    return;
  }
  raiseEvent(transitionOtherSideFailedEvent, mode, targetSubmode);
  beginModeTransition(mode, mode == MODE_OFF ? 0 : duallane::DUAL_MODE);
}

// Returns true while the recovery is busy. The cases fall through, so a lane step that finishes at
// once lets the next one start in the same call.
bool DualLaneAssemblyBase::runRecovery() {
  if (recoveryState == RECOVERY_IDLE) {
    return AssemblyBase::runRecovery();
  }
  PowerStateMachineOpCode result = PowerStateMachineOpCode::NONE;
  switch (powerCycleState) {
    case POWER_CYCLE_IDLE:
      pwrStateMachine.start(MODE_OFF, 0);
      powerCycleState = POWER_CYCLE_OFF;
      [[fallthrough]];
    case POWER_CYCLE_OFF:
      result = pwrStateMachine.performStep();
      // A time-out counts as done, here and for the on step, so a switch that never confirms
      // cannot hold the recovery forever.
      if (result != PowerStateMachineOpCode::OFF_REACHED &&
          result != PowerStateMachineOpCode::TIMED_OUT) {
        return true;
      }
      pwrStateMachine.start(targetMode, targetSubmode);
      powerCycleState = POWER_CYCLE_ON;
      [[fallthrough]];
    case POWER_CYCLE_ON:
      result = pwrStateMachine.performStep();
      if (result != PowerStateMachineOpCode::ON_REACHED &&
          result != PowerStateMachineOpCode::TIMED_OUT) {
        return true;
      }
      powerCycleState = POWER_CYCLE_HAND_OVER;
      [[fallthrough]];
    case POWER_CYCLE_HAND_OVER:
    default:
      break;
  }
  // Reached only after the power cycle; in POWER_CYCLE_HAND_OVER each call comes straight here
  // until the base reports that it is finished.
  const bool busy = AssemblyBase::runRecovery();
  if (!busy) {
    pwrStateMachine.reset();
    powerCycleState = POWER_CYCLE_IDLE;
  }
  for (auto& [id, child] : childrenMap) {
    if (healthTable != nullptr && healthTable->getHealthOf(id) == HEALTH_RECOVERY_NEEDED) {
      sendHealthCommand(child.commandQueue, HEALTH_OK);
      child.healthChanged = false;
    }
  }
  return busy;
}
