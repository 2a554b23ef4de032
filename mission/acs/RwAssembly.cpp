/*
 * Moves four reaction wheels between off, on and normal while keeping their common power switch in
 * step. A request for on or normal asks for the switch first; if it is not on yet, the target is
 * stored and runChildCycle() hands it to the base class once the switch reports on. A request for
 * off takes the opposite order: the base class commands the wheels first, and completeTransition()
 * then opens the switch and withholds completion until it reports off. Only one side waits at a
 * time, and the switcher's state tells runChildCycle() which.
 */
#include "mission/acs/RwAssembly.h"

#include <stdexcept>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/acs/AssemblyDeviceRule.h"

RwAssembly::RwAssembly(ObjectId objectId, ObjectId parentId, PowerSwitchIF* pwrSwitcher,
                       uint8_t powerSwitch, const std::array<ObjectId, NUMBER_RWS>& wheels)
    : AssemblyBase(objectId, parentId, COMMAND_QUEUE_DEPTH),
      wheels(wheels),
      switcher(pwrSwitcher, powerSwitch, TwoSwitchPowerSwitcher::NO_SWITCH,
               TwoSwitchPowerSwitcher::SWITCHER_OFF) {
  // Rows are inserted in the order of the wheels, because sendChildCommands() addresses row and
  // wheel with the same index.
  for (ObjectId wheel : wheels) {
    modeTable.insert(ModeListEntry(wheel, MODE_OFF, 0, false));
  }
}

ReturnCode RwAssembly::initialize() {
  for (ObjectId wheel : wheels) {
    ReturnCode result = addChild(wheel);
    if (result != RESULT_OK) {
      return result;
    }
  }
  return SubsystemBase::initialize();
}

void RwAssembly::beginModeTransition(Mode newMode, Submode newSubmode) {
  if (newMode == MODE_OFF) {
    // A later off wins over an on still waiting for its switch, which the PCDU may yet obey.
    if (targetPending) {
      targetPending = false;
      switcher.switchOff(false);
    }
    AssemblyBase::beginModeTransition(newMode, newSubmode);
    return;
  }
  switcher.switchOn(true);
  switcher.pollSwitchState();
  // If the switch is already on, as in a change from on to normal, the transition starts at once
  // and nothing is stored.
  if (switcher.getSwitcherState() == TwoSwitchPowerSwitcher::SWITCHER_ON) {
    targetPending = false;
    AssemblyBase::beginModeTransition(newMode, newSubmode);
    return;
  }
  targetPending = true;
  pendingMode = newMode;
  pendingSubmode = newSubmode;
}

void RwAssembly::runChildCycle() {
  const TwoSwitchPowerSwitcher::State waiting = switcher.getSwitcherState();
  // The base cycle rests while the switch is awaited, so the wheels are not checked against a mode
  // during that time.
  if (waiting != TwoSwitchPowerSwitcher::SWITCHER_WAIT_ON &&
      waiting != TwoSwitchPowerSwitcher::SWITCHER_WAIT_OFF) {
    AssemblyBase::runChildCycle();
    return;
  }
  switcher.pollSwitchState();
  const TwoSwitchPowerSwitcher::State now = switcher.getSwitcherState();
  // The stored target counts too: a switch that comes on after the request was withdrawn starts no
  // transition.
  if (waiting == TwoSwitchPowerSwitcher::SWITCHER_WAIT_ON &&
      now == TwoSwitchPowerSwitcher::SWITCHER_ON && targetPending) {
    targetPending = false;
    AssemblyBase::beginModeTransition(pendingMode, pendingSubmode);
  } else if (waiting == TwoSwitchPowerSwitcher::SWITCHER_WAIT_OFF &&
             now == TwoSwitchPowerSwitcher::SWITCHER_OFF) {
    // Calls the base version directly, since the override would command the switch off a second
    // time.
    AssemblyBase::completeTransition();
  }
}

void RwAssembly::completeTransition() {
  if (targetMode != MODE_OFF) {
    AssemblyBase::completeTransition();
    return;
  }
  switcher.switchOff(true);
  switcher.pollSwitchState();
  // If the switch is not off yet, the transition stays open and runChildCycle() completes it
  // later.
  if (switcher.getSwitcherState() == TwoSwitchPowerSwitcher::SWITCHER_OFF) {
    AssemblyBase::completeTransition();
  }
}

ReturnCode RwAssembly::isAssemblyModeAllowed(Mode newMode, Submode newSubmode) {
  (void)newSubmode;
  if (newMode == MODE_OFF || newMode == MODE_ON || newMode == MODE_NORMAL) {
    return RESULT_OK;
  }
  return MODE_INVALID;
}

ReturnCode RwAssembly::sendChildCommands(Mode newMode, Submode newSubmode) {
  doFailureEvent = true;
  // Rows default to off, so the table is complete in each case. During RECOVERY_SWITCH_OFF it goes
  // out as it is, and if a wheel is missing from the children map, that wheel's row and those
  // after it stay off.
  for (ModeListEntry& row : modeTable) {
    row.mode = MODE_OFF;
    row.submode = 0;
  }
  bool needSecondStep = false;
  if (recoveryState != RECOVERY_SWITCH_OFF && (newMode == MODE_ON || newMode == MODE_NORMAL)) {
    const bool inSecondStep = transitionState == ASSEMBLY_WAIT_SECOND_STEP;
    try {
      for (size_t k = 0; k < NUMBER_RWS; k++) {
        const Mode current = childrenMap.at(wheels[k]).mode;
        modeTable[k].mode = assemblyRules::deviceRowMode(
            current, newMode, assemblyRules::isChildUsable(healthTable, wheels[k]), inSecondStep,
            needSecondStep);
      }
    } catch (const std::out_of_range& e) {
      errorStream << "RwAssembly: Invalid children map: " << e.what() << std::endl;
    }
  }
  commandChildrenFromTable(modeTable, newSubmode);
  return needSecondStep ? NEED_SECOND_STEP : RESULT_OK;
}

ReturnCode RwAssembly::checkChildrenStateOn(Mode wantedMode, Submode wantedSubmode) {
  (void)wantedSubmode;
  size_t inMode = 0;
  try {
    for (ObjectId wheel : wheels) {
      if (childrenMap.at(wheel).mode == wantedMode) {
        inMode++;
      }
    }
  } catch (const std::out_of_range& e) {
    errorStream << "RwAssembly: Invalid children map: " << e.what() << std::endl;
  }
  // With three of four wheels in the wanted mode the check passes; with two it fails. A missing
  // map entry ends the count early, and the wheels counted so far decide.
  if (inMode >= NEEDED_RWS) {
    return RESULT_OK;
  }
  if (warningSwitch) {
    warningStream << "RwAssembly::checkChildrenStateOn: Only " << inMode
                  << " devices in correct mode" << std::endl;
    warningSwitch = false;
  }
  return CHILDREN_NOT_IN_TARGET_STATE;
}

// The transition stays: the wheels are checked again every cycle until three are there.
void RwAssembly::handleTransitionFailure(ReturnCode result) {
  // Only on and normal targets are kept open; a failed off is left to the base class.
  if (targetMode == MODE_OFF) {
    AssemblyBase::handleTransitionFailure(result);
    return;
  }
  if (doFailureEvent) {
    raiseEvent(MODE_TRANSITION_FAILED, result, 0);
    doFailureEvent = false;
  }
}
