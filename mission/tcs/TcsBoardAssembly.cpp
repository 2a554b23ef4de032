/*
 * Couples the board's power switch with the mode changes of the RTD handlers. On the way up
 * beginModeTransition holds the base class's transition back until the switch reads on; on the way
 * down completeTransition holds the completion back until it reads off. While the switch is
 * pending, runChildCycle polls it instead of running the base class's child cycle.
 * sendChildCommands fills modeTable from the children's modes and health, and checkChildrenStateOn
 * judges the outcome.
 */
#include "mission/tcs/TcsBoardAssembly.h"

#include <stdexcept>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

TcsBoardAssembly::TcsBoardAssembly(ObjectId objectId, ObjectId parentId,
                                   PowerSwitchIF* pwrSwitcher, uint8_t switchId, RtdPairs rtds)
    : AssemblyBase(objectId, parentId, COMMAND_QUEUE_DEPTH),
      rtds(std::move(rtds)),
      switcher(pwrSwitcher, switchId, TwoSwitchPowerSwitcher::NO_SWITCH,
               TwoSwitchPowerSwitcher::SWITCHER_OFF) {
  // Reads the member, since the parameter of the same name has been moved from. Row k of modeTable
  // belongs to rtds[k]; sendChildCommands relies on that.
  for (const RtdPair& rtd : this->rtds) {
    modeTable.insert(ModeListEntry(rtd.first, MODE_OFF, 0, false));
  }
  failureQueue = QueueFactory::singleton()->newMessageQueue(FAILURE_QUEUE_DEPTH);
}

TcsBoardAssembly::~TcsBoardAssembly() { QueueFactory::singleton()->destroyMessageQueue(failureQueue); }

ReturnCode TcsBoardAssembly::initialize() {
  for (const RtdPair& rtd : rtds) {
    ReturnCode result = addChild(rtd.first);
    if (result != RESULT_OK) {
      return result;
    }
  }
  return SubsystemBase::initialize();
}

QueueId TcsBoardAssembly::getFailureQueueId() {
  return failureQueue != nullptr ? failureQueue->getQueueId() : NO_QUEUE;
}

ReturnCode TcsBoardAssembly::isAssemblyModeAllowed(Mode newMode, Submode) {
  return newMode == MODE_OFF || newMode == MODE_ON || newMode == MODE_NORMAL ? RESULT_OK
                                                                              : MODE_INVALID;
}

bool TcsBoardAssembly::isChildUsable(ObjectId child) const {
  // Without a health table no child is held back.
  if (healthTable == nullptr) {
    return true;
  }
  HealthState health = healthTable->getHealthOf(child);
  return health != HEALTH_FAULTY && health != HEALTH_RECOVERY_NEEDED &&
         health != HEALTH_FAULTY_PERMANENTLY;
}

// Rows start at off, so a child that no branch picks, such as a faulty one not yet in the mode, is
// commanded off, as are all of them when a recovery starts. Normal takes two steps from off: the
// first pass sets ON and returns NEED_SECOND_STEP, the second finds the child ON and sets NORMAL.
ReturnCode TcsBoardAssembly::sendChildCommands(Mode newMode, Submode) {
  for (ModeListEntry& row : modeTable) {
    row.mode = MODE_OFF;
    row.submode = 0;
  }
  ReturnCode result = RESULT_OK;
  const bool recoveryStarts = recoveryState == RECOVERY_SWITCH_OFF;
  if (!recoveryStarts && (newMode == MODE_ON || newMode == MODE_NORMAL)) {
    try {
      for (size_t k = 0; k < rtds.size(); k++) {
        const ObjectId child = rtds[k].first;
        const Mode current = childrenMap.at(child).mode;
        ModeListEntry& row = modeTable[k];
        // Comes before the health check: a child already in the wanted mode stays there whatever
        // its health.
        if (current == newMode) {
          row.mode = newMode;
        } else if (newMode == MODE_NORMAL && isChildUsable(child)) {
          if (current == MODE_ON) {
            row.mode = MODE_NORMAL;
          } else {
            row.mode = MODE_ON;
            // In the second step a child still off gets ON again, but no further step is asked
            // for.
            if (transitionState != ASSEMBLY_WAIT_SECOND_STEP) {
              result = NEED_SECOND_STEP;
            }
          }
        } else if (newMode == MODE_ON && isChildUsable(child)) {
          row.mode = MODE_ON;
        }
      }
    } catch (const std::out_of_range& error) {
      errorStream << "TcsBoardAssembly: Invalid children map: " << error.what() << std::endl;
    }
  }
  commandChildrenFromTable(modeTable, 0);
  return result;
}

ReturnCode TcsBoardAssembly::checkChildrenStateOn(Mode wantedMode, Submode) {
  uint32_t outOfMode = 0;
  try {
    for (const RtdPair& rtd : rtds) {
      if (childrenMap.at(rtd.first).mode != wantedMode) {
        outOfMode++;
      }
    }
  } catch (const std::out_of_range& error) {
    errorStream << "TcsBoardAssembly: Invalid children map: " << error.what() << std::endl;
  }
  // The warning appears once; later checks still count and judge, but silently.
  if (outOfMode >= 1 && warnWrongMode) {
    warningStream << "TcsBoardAssembly::checkChildrenStateOn: " << outOfMode << " devices in"
                  << " wrong mode" << std::endl;
    warnWrongMode = false;
  }
  return outOfMode > ALLOWED_OUT_OF_MODE ? CHILDREN_NOT_IN_TARGET_STATE : RESULT_OK;
}

void TcsBoardAssembly::beginModeTransition(Mode newMode, Submode newSubmode) {
  if (newMode == MODE_OFF) {
    AssemblyBase::beginModeTransition(newMode, newSubmode);
    return;
  }
  switcher.switchOn(true);
  // Polled at once, so that a board already powered needs no extra cycle.
  switcher.pollSwitchState();
  if (switcher.getSwitcherState() == TwoSwitchPowerSwitcher::SWITCHER_ON) {
    AssemblyBase::beginModeTransition(newMode, newSubmode);
    return;
  }
  // The handlers are commanded once the board's switch reads on.
  targetMode = newMode;
  targetSubmode = newSubmode;
}

void TcsBoardAssembly::runChildCycle() {
  switch (switcher.getSwitcherState()) {
    case TwoSwitchPowerSwitcher::SWITCHER_WAIT_ON:
      switcher.pollSwitchState();
      if (switcher.getSwitcherState() == TwoSwitchPowerSwitcher::SWITCHER_ON) {
        AssemblyBase::beginModeTransition(targetMode, targetSubmode);
      }
      return;
    case TwoSwitchPowerSwitcher::SWITCHER_WAIT_OFF:
      switcher.pollSwitchState();
      if (switcher.getSwitcherState() == TwoSwitchPowerSwitcher::SWITCHER_OFF) {
        // Calls the base class directly: this class's own completeTransition would switch off
        // again.
        AssemblyBase::completeTransition();
      }
      return;
    default:
      AssemblyBase::runChildCycle();
      return;
  }
}

void TcsBoardAssembly::completeTransition() {
  if (targetMode != MODE_OFF) {
    AssemblyBase::completeTransition();
    return;
  }
  // The handlers have been commanded off before this point, so their power goes last. If the
  // switch does not read off yet, runChildCycle completes the transition later.
  switcher.switchOff(true);
  switcher.pollSwitchState();
  if (switcher.getSwitcherState() == TwoSwitchPowerSwitcher::SWITCHER_OFF) {
    AssemblyBase::completeTransition();
  }
}

void TcsBoardAssembly::handleTransitionFailure(ReturnCode result) {
  if (targetMode != MODE_OFF) {
    // The transition stays: it is checked again in the next cycle.
    raiseEvent(MODE_TRANSITION_FAILED, result, 0);
    return;
  }
  // Off with a handler still on: the board is switched off all the same before off is
  // announced.
  raiseEvent(CHILD_PROBLEMS, result, 0);
  completeTransition();
}

// Raises the event alone; no child is commanded from here.
void TcsBoardAssembly::handleChildrenLostMode(ReturnCode result) {
  raiseEvent(CHILDREN_LOST_MODE, result, 0);
}
