#pragma once

#include <cstdint>

#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "framework/fdir/power/PowerSwitchIF.h"

enum class PowerStateMachineState : uint8_t { IDLE = 0, SWITCHING = 1, CHECKING = 2, DONE = 3 };
enum class PowerStateMachineOpCode : uint8_t {
  NONE = 0,
  OFF_REACHED = 1,
  ON_REACHED = 2,
  TIMED_OUT = 3
};

// Drives power switches to the pattern of a target mode and submode, one step per cycle of its
// owner, and says when the pattern is reached or the time-out ran out.
class PowerStateMachineBase {
 public:
  PowerStateMachineBase(PowerSwitchIF* pwrSwitcher, uint32_t checkTimeoutMs);
  virtual ~PowerStateMachineBase() = default;

  void reset();
  void start(Mode mode, Submode submode);
  virtual PowerStateMachineOpCode performStep() = 0;
  PowerStateMachineState getState() const { return state; }
  bool isActive() const;
  // An owner that learns its switcher only at initialisation hands it over here.
  void setPowerSwitcher(PowerSwitchIF* switcher) { pwrSwitcher = switcher; }

 protected:
  PowerSwitchIF* pwrSwitcher;
  Mode targetMode = HasModesIF::MODE_OFF;
  Submode targetSubmode = 0;
  PowerStateMachineState state = PowerStateMachineState::IDLE;
  PowerStateMachineOpCode opResult = PowerStateMachineOpCode::NONE;
  UptimeCountdown checkTimeout;
};

// Submodes of a two-lane device group and of its power state machine.
namespace duallane {
enum Submodes : Submode { A_SIDE = 0, B_SIDE = 1, DUAL_MODE = 2 };
}

// Side A and side B, each on its own switch.
class DualLanePowerStateMachine : public PowerStateMachineBase {
 public:
  DualLanePowerStateMachine(uint8_t switchA, uint8_t switchB, PowerSwitchIF* pwrSwitcher,
                            uint32_t checkTimeoutMs = 5000);
  PowerStateMachineOpCode performStep() override;

 private:
  uint8_t switchA;
  uint8_t switchB;
};
