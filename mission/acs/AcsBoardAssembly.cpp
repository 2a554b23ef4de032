/*
 * Commands the sensors and the GPS controller of a two-sided board and judges whether enough of
 * them reached the target mode. sendChildCommands refreshes the cached child modes, sets the whole
 * mode table to off, fills in the rows of the wanted side and sends the table.
 * checkChildrenStateOn refreshes the same cache and compares it with the target. Row ties these
 * steps together: the table and the arrays in idOf and modeOf are all indexed by it, so their
 * orders must change together.
 */
#include "mission/acs/AcsBoardAssembly.h"

#include <stdexcept>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/acs/AssemblyDeviceRule.h"

using namespace acsBoard;

AcsBoardAssembly::AcsBoardAssembly(ObjectId objectId, ObjectId parentId,
                                   PowerSwitchIF* pwrSwitcher, AcsBoardHelper helper,
                                   GpioIF* gpioIF)
    : DualLaneAssemblyBase(objectId, parentId, pwrSwitcher, acsSwitches::ACS_BOARD_A_SIDE,
                           acsSwitches::ACS_BOARD_B_SIDE, POWER_STATE_MACHINE_TIMEOUT,
                           SIDE_SWITCH_TRANSITION_NOT_ALLOWED, TRANSITION_OTHER_SIDE_FAILED),
      helperRecord(helper),
      gpioIF(gpioIF) {
  // A null pointer is only reported and construction goes on; without a GPIO interface
  // driveGnssLines leaves the lines alone.
  if (pwrSwitcher == nullptr) {
    errorStream << "AcsBoardAssembly::AcsBoardAssembly: Invalid Power Switcher IF passed"
                << std::endl;
  }
  if (gpioIF == nullptr) {
    errorStream << "AcsBoardAssembly::AcsBoardAssembly: Invalid GPIO IF passed" << std::endl;
  }
  // Inserted in Row order, because the other methods address the table by Row and not by object
  // id.
  for (uint8_t row = MGM_0; row <= GPS; row++) {
    table.insert(ModeListEntry(idOf(static_cast<Row>(row)), MODE_OFF, 0, false));
  }
}

ObjectId AcsBoardAssembly::idOf(Row row) const {
  const AcsBoardHelper& h = helperRecord;
  const ObjectId ids[] = {h.mgm0Lis3IdSideA,  h.mgm1Rm3100IdSideA, h.mgm2Lis3IdSideB,
                          h.mgm3Rm3100IdSideB, h.gyro0AdisIdSideA,  h.gyro1L3gIdSideA,
                          h.gyro2AdisIdSideB,  h.gyro3L3gIdSideB,   h.gpsId};
  return ids[row];
}

Mode AcsBoardAssembly::modeOf(Row row) const {
  const AcsBoardHelper& h = helperRecord;
  // The helper declares its gyroscope modes first, but this array must follow Row, so the
  // magnetometers lead.
  const Mode modes[] = {h.mgm0SideAMode,  h.mgm1SideAMode,  h.mgm2SideBMode,
                        h.mgm3SideBMode,  h.gyro0SideAMode, h.gyro1SideAMode,
                        h.gyro2SideBMode, h.gyro3SideBMode, h.gpsMode};
  return modes[row];
}

// Registers the nine children before the base class initializes. The first child that cannot be
// added ends the start-up with its error.
ReturnCode AcsBoardAssembly::initialize() {
  const Row order[] = {GYRO_0, GYRO_1, GYRO_2, GYRO_3, MGM_0, MGM_1, MGM_2, MGM_3, GPS};
  for (Row row : order) {
    ReturnCode result = addChild(idOf(row));
    if (result != RESULT_OK) {
      return result;
    }
  }
  return SubsystemBase::initialize();
}

// Copies the modes from the children map into the helper, pairing each id with a reference to its
// mode field. An id missing from the map makes at() throw, which ends the loop: modes copied so
// far stay, and the rest keep their earlier values.
void AcsBoardAssembly::refreshHelperModes() {
  AcsBoardHelper& h = helperRecord;
  struct Copy {
    ObjectId id;
    Mode& mode;
  };
  const Copy copies[] = {{h.gyro0AdisIdSideA, h.gyro0SideAMode}, {h.gyro1L3gIdSideA, h.gyro1SideAMode},
                         {h.gyro2AdisIdSideB, h.gyro2SideBMode}, {h.gyro3L3gIdSideB, h.gyro3SideBMode},
                         {h.mgm0Lis3IdSideA, h.mgm0SideAMode},   {h.mgm1Rm3100IdSideA, h.mgm1SideAMode},
                         {h.mgm2Lis3IdSideB, h.mgm2SideBMode},   {h.mgm3Rm3100IdSideB, h.mgm3SideBMode},
                         {h.gpsId, h.gpsMode}};
  try {
    for (const Copy& copy : copies) {
      copy.mode = childrenMap.at(copy.id).mode;
    }
  } catch (const std::out_of_range& e) {
    errorStream << "AcsBoardAssembly::refreshHelperModes: Invalid map: " << e.what() << std::endl;
  }
}

ReturnCode AcsBoardAssembly::sendChildCommands(Mode mode, Submode submode) {
  // Has to come first, since the device rule is given these modes as the current ones.
  refreshHelperModes();
  // Starting from off switches off whatever the submode does not name: for A_SIDE, the B-side rows
  // stay at MODE_OFF.
  for (uint8_t row = MGM_0; row <= GPS; row++) {
    table[row].mode = MODE_OFF;
    table[row].submode = 0;
  }
  ReturnCode result = RESULT_OK;
  // A recovery just started switches every child off first.
  if (recoveryState != RECOVERY_SWITCH_OFF && (mode == MODE_ON || mode == MODE_NORMAL)) {
    result = handleNormalOrOnModeCmd(mode, submode);
  }
  // Sent even when a second step is needed, as this table carries the first step.
  commandChildrenFromTable(table, 0);
  return result;
}

ReturnCode AcsBoardAssembly::handleNormalOrOnModeCmd(Mode mode, Submode submode) {
  ReturnCode result = RESULT_OK;
  const bool gpsUsable = isChildUsable(helperRecord.gpsId);
  static constexpr Row SIDE_A[] = {MGM_0, MGM_1, GYRO_0, GYRO_1};
  static constexpr Row SIDE_B[] = {MGM_2, MGM_3, GYRO_2, GYRO_3};
  static constexpr Row BOTH[] = {GPS, MGM_0, MGM_1, MGM_2, MGM_3, GYRO_0, GYRO_1, GYRO_2, GYRO_3};
  auto commandAll = [&](auto& rows) {
    for (Row row : rows) commandDevice(row, modeOf(row), mode, result);
  };
  if (submode == duallane::A_SIDE) {
    commandAll(SIDE_A);
  } else if (submode == duallane::B_SIDE) {
    commandAll(SIDE_B);
  } else if (submode == duallane::DUAL_MODE) {
    commandAll(BOTH);
  }
  // Overrides what the dual-mode pass may have put into the GPS row; the side lists leave that row
  // out. With an unusable GPS controller the GNSS lines are not touched and keep their levels.
  if (gpsUsable) {
    driveGnssLines(submode);
    // The controller runs in MODE_ON whatever the target.
    table[GPS].mode = MODE_ON;
  } else {
    table[GPS].mode = MODE_OFF;
  }
  return result;
}

// Only ever raises result to NEED_SECOND_STEP and never resets it, so one device that needs the
// step is enough for the whole command.
void AcsBoardAssembly::commandDevice(Row row, Mode current, Mode mode, ReturnCode& result) {
  ModeListEntry& entry = table[row];
  entry.submode = 0;
  bool needSecondStep = false;
  // Towards MODE_NORMAL through MODE_ON: a second step commands MODE_NORMAL once the children
  // replied.
  entry.mode = assemblyRules::deviceRowMode(current, mode, isChildUsable(idOf(row)),
                                            transitionState == ASSEMBLY_WAIT_SECOND_STEP,
                                            needSecondStep);
  if (needSecondStep) {
    result = NEED_SECOND_STEP;
  }
}

// A receiver runs while its reset line is high and is held in reset while it is low. The select
// line is low for receiver 0 and high for receiver 1. A line that fails is logged, and the
// remaining ones are still driven.
void AcsBoardAssembly::driveGnssLines(Submode submode) {
  if (gpioIF == nullptr) {
    return;
  }
  auto drive = [this](GpioId line, bool high, const char* failure) {
    ReturnCode result = high ? gpioIF->pullHigh(line) : gpioIF->pullLow(line);
    if (result != RESULT_OK) {
      errorStream << "AcsBoardAssembly::handleNormalOrOnModeCmd: " << failure << std::endl;
    }
  };
  const char* gnss0High = "Could not pull nReset pinof GNSS 0 high (used GNSS)";
  const char* gnss1High = "Could not pull nReset pinof GNSS 1 high (used GNSS)";
  switch (submode) {
    case duallane::A_SIDE:
      drive(RESET_GNSS_0, true, gnss0High);
      drive(RESET_GNSS_1, false, "Could not pull nReset pinof GNSS 1 low (unused GNSS)");
      drive(GNSS_MUX_SELECT, false, "Could not pull GNSS select low");
      break;
    case duallane::B_SIDE:
      drive(RESET_GNSS_0, false, "Could not pull nReset pinof GNSS 0 low (unused GNSS)");
      drive(RESET_GNSS_1, true, gnss1High);
      drive(GNSS_MUX_SELECT, true, "Could not pull GNSS select high");
      break;
    case duallane::DUAL_MODE:
      drive(RESET_GNSS_0, true, gnss0High);
      drive(RESET_GNSS_1, true, gnss1High);
      // Receiver 0 is the default in dual mode.
      drive(GNSS_MUX_SELECT, false, "Could not pull GNSS select todefault side for dual mode");
      break;
    default:
      break;
  }
}

// One gyroscope and one magnetometer of the side are enough, together with the GPS controller.
// That controller is compared with MODE_ON even for MODE_NORMAL, as it is never commanded higher.
// For A_SIDE in MODE_NORMAL, gyro 1 and MGM 0 in normal and the GPS on give RESULT_OK, even with
// gyro 0 off.
ReturnCode AcsBoardAssembly::checkChildrenStateOn(Mode mode, Submode submode) {
  refreshHelperModes();
  const AcsBoardHelper& h = helperRecord;
  const bool gpsOn = h.gpsMode == MODE_ON;
  switch (submode) {
    case duallane::A_SIDE:
      return (h.gyro0SideAMode == mode || h.gyro1SideAMode == mode) &&
                     (h.mgm0SideAMode == mode || h.mgm1SideAMode == mode) && gpsOn
                 ? RESULT_OK
                 : CHILDREN_NOT_IN_TARGET_STATE;
    case duallane::B_SIDE:
      return (h.gyro2SideBMode == mode || h.gyro3SideBMode == mode) &&
                     (h.mgm2SideBMode == mode || h.mgm3SideBMode == mode) && gpsOn
                 ? RESULT_OK
                 : CHILDREN_NOT_IN_TARGET_STATE;
    case duallane::DUAL_MODE: {
      // In dual mode the side does not matter: a gyroscope from A and a magnetometer from B
      // satisfy the check.
      const bool gyro = h.gyro0SideAMode == mode || h.gyro1SideAMode == mode ||
                        h.gyro2SideBMode == mode || h.gyro3SideBMode == mode;
      const bool mgm = h.mgm0SideAMode == mode || h.mgm1SideAMode == mode ||
                       h.mgm2SideBMode == mode || h.mgm3SideBMode == mode;
      // Dual mode never fails; a lack is told once per run.
      if (!(gyro && mgm && gpsOn) && dualModeWarning) {
        raiseEvent(NOT_ENOUGH_DEVICES_DUAL_MODE, 0, 0);
        dualModeWarning = false;
      }
      return RESULT_OK;
    }
    default:
      return RESULT_OK;
  }
}

bool AcsBoardAssembly::isChildUsable(ObjectId child) {
  return assemblyRules::isChildUsable(healthTable, child);
}
