/*
 * Switches twelve sun sensors in two groups of six and checks that they reached the commanded
 * mode. Index k means the same sensor in susIds, susModes and the mode table, and the submode
 * selects a range of these indices. Commanding and checking both refresh the known modes from the
 * children map first, so their decisions rest on current values.
 */
#include "mission/acs/SusAssembly.h"

#include <stdexcept>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/acs/AssemblyDeviceRule.h"
#include "mission/acs/acsSwitches.h"

using namespace susAssembly;

SusAssembly::SusAssembly(ObjectId objectId, ObjectId parentId, PowerSwitchIF* pwrSwitcher,
                         SusAssemblyHelper helper)
    : DualLaneAssemblyBase(objectId, parentId, pwrSwitcher, acsSwitches::SUS_A_SIDE,
                           acsSwitches::SUS_B_SIDE, SUS_POWER_STATE_MACHINE_TIMEOUT,
                           SUS_SIDE_SWITCH_TRANSITION_NOT_ALLOWED,
                           SUS_TRANSITION_OTHER_SIDE_FAILED),
      helperRecord(helper) {
  // The insertion order matters: sendChildCommands later pairs table[k] with susIds[k].
  for (ObjectId sensor : helperRecord.susIds) {
    table.insert(ModeListEntry(sensor, MODE_OFF, 0, false));
  }
}

ReturnCode SusAssembly::initialize() {
  for (ObjectId sensor : helperRecord.susIds) {
    // The first failure ends the initialization, and the base class is then not initialized.
    ReturnCode result = addChild(sensor);
    if (result != RESULT_OK) {
      return result;
    }
  }
  return SubsystemBase::initialize();
}

void SusAssembly::refreshHelperModes() {
  // at() throws for an id that is not among the children, which ends the loop. If the id at index
  // 3 is missing, entries 0 to 2 are fresh and 3 to 11 keep their earlier modes.
  try {
    for (size_t k = 0; k < NUMBER_SUN_SENSORS; k++) {
      helperRecord.susModes[k] = childrenMap.at(helperRecord.susIds[k]).mode;
    }
  } catch (const std::out_of_range& e) {
    errorStream << "SusAssembly::refreshHelperModes: Invalid map: " << e.what() << std::endl;
  }
}

// The range is half open: side B gives first 6 and end 12. For an unknown submode it returns false
// and leaves both outputs as they were.
bool SusAssembly::sensorsOf(Submode submode, size_t& first, size_t& end) {
  switch (submode) {
    case duallane::A_SIDE:
      first = 0;
      end = SIDE_SIZE;
      return true;
    case duallane::B_SIDE:
      first = SIDE_SIZE;
      end = NUMBER_SUN_SENSORS;
      return true;
    case duallane::DUAL_MODE:
      first = 0;
      end = NUMBER_SUN_SENSORS;
      return true;
    default:
      return false;
  }
}

ReturnCode SusAssembly::sendChildCommands(Mode mode, Submode submode) {
  refreshHelperModes();
  // Every row starts as off, so sensors outside the chosen range are switched off. Going to side B
  // leaves rows 0 to 5 off and lets the rule set rows 6 to 11.
  for (ModeListEntry& row : table) {
    row.mode = MODE_OFF;
    row.submode = 0;
  }
  // Shared by all the rule calls below and not reset between them, so the return value covers the
  // whole range.
  bool needSecondStep = false;
  size_t first = 0;
  size_t end = 0;
  // A recovery just started switches every sensor off first.
  if (recoveryState != RECOVERY_SWITCH_OFF && (mode == MODE_ON || mode == MODE_NORMAL) &&
      sensorsOf(submode, first, end)) {
    const bool inSecondStep = transitionState == ASSEMBLY_WAIT_SECOND_STEP;
    for (size_t k = first; k < end; k++) {
      table[k].mode = assemblyRules::deviceRowMode(
          helperRecord.susModes[k], mode,
          assemblyRules::isChildUsable(healthTable, helperRecord.susIds[k]), inSecondStep,
          needSecondStep);
    }
  }
  commandChildrenFromTable(table, 0);
  return needSecondStep ? NEED_SECOND_STEP : RESULT_OK;
}

// Both sides at once are never checked.
ReturnCode SusAssembly::checkChildrenStateOn(Mode mode, Submode submode) {
  refreshHelperModes();
  if (submode != duallane::A_SIDE && submode != duallane::B_SIDE) {
    return RESULT_OK;
  }
  size_t first = 0;
  size_t end = 0;
  // The return value can be ignored, because the check above lets through only the two sides,
  // which sensorsOf knows.
  sensorsOf(submode, first, end);
  for (size_t k = first; k < end; k++) {
    if (helperRecord.susModes[k] != mode) {
      return CHILDREN_NOT_IN_TARGET_STATE;
    }
  }
  return RESULT_OK;
}
