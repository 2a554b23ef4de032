#pragma once

#include <array>

#include "framework/fdir/assembly/AssemblyBase.h"
#include "framework/fdir/power/TwoSwitchPowerSwitcher.h"
#include "framework/fdir/subsystem/ModeListEntry.h"

// The four reaction wheels as one object on their one power switch: switches it on before the
// wheels are commanded and off after they are off, and holds a mode while at least three wheels
// are in it. The wheels have no parent: it learns their modes from the replies to its commands.
class RwAssembly : public AssemblyBase {
 public:
  static constexpr size_t NUMBER_RWS = 4;
  static constexpr size_t NEEDED_RWS = 3;
  static constexpr uint16_t COMMAND_QUEUE_DEPTH = 8;

  RwAssembly(ObjectId objectId, ObjectId parentId, PowerSwitchIF* pwrSwitcher, uint8_t powerSwitch,
             const std::array<ObjectId, NUMBER_RWS>& wheels);

  ReturnCode initialize() override;
  void beginModeTransition(Mode mode, Submode submode) override;

  TwoSwitchPowerSwitcher::State getSwitcherState() const { return switcher.getSwitcherState(); }

 protected:
  void runChildCycle() override;
  void completeTransition() override;
  ReturnCode isAssemblyModeAllowed(Mode mode, Submode submode) override;
  ReturnCode sendChildCommands(Mode mode, Submode submode) override;
  ReturnCode checkChildrenStateOn(Mode mode, Submode submode) override;
  void handleTransitionFailure(ReturnCode result) override;

 private:
  std::array<ObjectId, NUMBER_RWS> wheels;
  TwoSwitchPowerSwitcher switcher;
  FixedModeTable<NUMBER_RWS> modeTable;
  // The warning about too few wheels is printed once per run.
  bool warningSwitch = true;
  // MODE_TRANSITION_FAILED once per sending of the mode table.
  bool doFailureEvent = true;
  // The target stored while the switch is awaited on.
  bool targetPending = false;
  Mode pendingMode = MODE_OFF;
  Submode pendingSubmode = 0;
};
