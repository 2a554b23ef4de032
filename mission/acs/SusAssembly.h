#pragma once

#include <array>

#include "framework/fdir/subsystem/ModeListEntry.h"
#include "mission/acs/DualLaneAssemblyBase.h"

namespace susAssembly {

constexpr size_t NUMBER_SUN_SENSORS = 12;
constexpr size_t SIDE_SIZE = 6;

// Not in the event name table: the event manager prints them as "UNKNOWN_EVENT".
constexpr uint8_t EVENT_SUBSYSTEM_ID = 129;
constexpr Event SUS_TRANSITION_OTHER_SIDE_FAILED =
    event::makeEvent(EVENT_SUBSYSTEM_ID, 0, SEVERITY_HIGH);
constexpr Event SUS_POWER_STATE_MACHINE_TIMEOUT =
    event::makeEvent(EVENT_SUBSYSTEM_ID, 2, SEVERITY_MEDIUM);
constexpr Event SUS_SIDE_SWITCH_TRANSITION_NOT_ALLOWED =
    event::makeEvent(EVENT_SUBSYSTEM_ID, 3, SEVERITY_LOW);

}  // namespace susAssembly

// The sun sensors' ids in index order, then their last known modes.
struct SusAssemblyHelper {
  std::array<ObjectId, susAssembly::NUMBER_SUN_SENSORS> susIds{};
  std::array<Mode, susAssembly::NUMBER_SUN_SENSORS> susModes{};
};

// The twelve sun sensors: sensors 0-5 on side A (switch 4), 6-11 on side B (switch 13).
class SusAssembly : public DualLaneAssemblyBase {
 public:
  SusAssembly(ObjectId objectId, ObjectId parentId, PowerSwitchIF* pwrSwitcher,
              SusAssemblyHelper helper);

  ReturnCode initialize() override;

  const SusAssemblyHelper& helper() const { return helperRecord; }
  const FixedModeTable<susAssembly::NUMBER_SUN_SENSORS>& modeTable() const { return table; }

 protected:
  ReturnCode sendChildCommands(Mode mode, Submode submode) override;
  ReturnCode checkChildrenStateOn(Mode mode, Submode submode) override;

 private:
  void refreshHelperModes();
  // The sensors of the submode's side or sides: first and one past the last index.
  static bool sensorsOf(Submode submode, size_t& first, size_t& end);

  SusAssemblyHelper helperRecord;
  FixedModeTable<susAssembly::NUMBER_SUN_SENSORS> table;
};
