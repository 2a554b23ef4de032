#pragma once

#include <cstdint>

#include "framework/fdir/subsystem/ModeListEntry.h"
#include "hal/linux/gpio/GpioIF.h"
#include "mission/acs/DualLaneAssemblyBase.h"
#include "mission/acs/acsSwitches.h"

namespace acsBoard {

constexpr ObjectId ACS_BOARD_ASS = 0x73000001;

constexpr uint8_t EVENT_SUBSYSTEM_ID = 128;
constexpr Event TRANSITION_OTHER_SIDE_FAILED =
    event::makeEvent(EVENT_SUBSYSTEM_ID, 0, SEVERITY_HIGH);
constexpr Event NOT_ENOUGH_DEVICES_DUAL_MODE =
    event::makeEvent(EVENT_SUBSYSTEM_ID, 1, SEVERITY_HIGH);
constexpr Event POWER_STATE_MACHINE_TIMEOUT =
    event::makeEvent(EVENT_SUBSYSTEM_ID, 2, SEVERITY_MEDIUM);
constexpr Event SIDE_SWITCH_TRANSITION_NOT_ALLOWED =
    event::makeEvent(EVENT_SUBSYSTEM_ID, 3, SEVERITY_LOW);

// The GNSS lines the assembly drives (ids of the board's GPIO table).
constexpr GpioId RESET_GNSS_0 = 18;
constexpr GpioId RESET_GNSS_1 = 19;
constexpr GpioId GNSS_MUX_SELECT = 22;

}  // namespace acsBoard

// The children's ids, MGM first, then their last known modes, gyroscopes first.
struct AcsBoardHelper {
  ObjectId mgm0Lis3IdSideA = 0;
  ObjectId mgm1Rm3100IdSideA = 0;
  ObjectId mgm2Lis3IdSideB = 0;
  ObjectId mgm3Rm3100IdSideB = 0;
  ObjectId gyro0AdisIdSideA = 0;
  ObjectId gyro1L3gIdSideA = 0;
  ObjectId gyro2AdisIdSideB = 0;
  ObjectId gyro3L3gIdSideB = 0;
  ObjectId gpsId = 0;

  Mode gyro0SideAMode = 0;
  Mode gyro1SideAMode = 0;
  Mode gyro2SideBMode = 0;
  Mode gyro3SideBMode = 0;
  Mode mgm0SideAMode = 0;
  Mode mgm1SideAMode = 0;
  Mode mgm2SideBMode = 0;
  Mode mgm3SideBMode = 0;
  Mode gpsMode = 0;
};

// The ACS sensor board: four magnetometers and four gyroscopes on sides A (switch 7) and B
// (switch 16), and the GPS controller on both; it also drives the two GNSS receivers' reset and
// select lines.
class AcsBoardAssembly : public DualLaneAssemblyBase {
 public:
  static constexpr uint8_t NUMBER_DEVICES_MODE_TABLE = 9;

  AcsBoardAssembly(ObjectId objectId, ObjectId parentId, PowerSwitchIF* pwrSwitcher,
                   AcsBoardHelper helper, GpioIF* gpioIF);

  ReturnCode initialize() override;

  const AcsBoardHelper& helper() const { return helperRecord; }
  const FixedModeTable<NUMBER_DEVICES_MODE_TABLE>& modeTable() const { return table; }

 protected:
  ReturnCode sendChildCommands(Mode mode, Submode submode) override;
  ReturnCode checkChildrenStateOn(Mode mode, Submode submode) override;

 private:
  // Rows of the mode table, in the helper's id order.
  enum Row : uint8_t { MGM_0, MGM_1, MGM_2, MGM_3, GYRO_0, GYRO_1, GYRO_2, GYRO_3, GPS };

  void refreshHelperModes();
  ReturnCode handleNormalOrOnModeCmd(Mode mode, Submode submode);
  // One device of the commanded side: its row by the device rule; result may become
  // NEED_SECOND_STEP.
  void commandDevice(Row row, Mode current, Mode mode, ReturnCode& result);
  void driveGnssLines(Submode submode);
  bool isChildUsable(ObjectId child);
  ObjectId idOf(Row row) const;
  Mode modeOf(Row row) const;

  AcsBoardHelper helperRecord;
  GpioIF* gpioIF;
  FixedModeTable<NUMBER_DEVICES_MODE_TABLE> table;
  bool dualModeWarning = true;
};
