/*
 * Brings the power switches of a two-sided device group to the pattern that belongs to a mode and
 * submode, without blocking the caller. After start() stores a target, performStep() compares both
 * switch states with the pattern, commands what differs once and then only watches. The states run
 * from IDLE over SWITCHING to CHECKING and end in IDLE for off or in DONE for on.
 */
#include "mission/acs/PowerStateMachine.h"

PowerStateMachineBase::PowerStateMachineBase(PowerSwitchIF* pwrSwitcher, uint32_t checkTimeoutMs)
    : pwrSwitcher(pwrSwitcher), checkTimeout(checkTimeoutMs, true) {}

// The count-down restarts here too, so a target that never gets a command still times out,
// measured from start().
void PowerStateMachineBase::reset() {
  opResult = PowerStateMachineOpCode::NONE;
  state = PowerStateMachineState::IDLE;
  targetMode = HasModesIF::MODE_OFF;
  targetSubmode = 0;
  checkTimeout.restart();
}

void PowerStateMachineBase::start(Mode mode, Submode submode) {
  reset();
  targetMode = mode;
  targetSubmode = submode;
  state = PowerStateMachineState::SWITCHING;
}

bool PowerStateMachineBase::isActive() const {
  return state == PowerStateMachineState::SWITCHING || state == PowerStateMachineState::CHECKING;
}

DualLanePowerStateMachine::DualLanePowerStateMachine(uint8_t switchA, uint8_t switchB,
                                                     PowerSwitchIF* pwrSwitcher,
                                                     uint32_t checkTimeoutMs)
    : PowerStateMachineBase(pwrSwitcher, checkTimeoutMs), switchA(switchA), switchB(switchB) {}

namespace {

struct Pattern {
  bool valid;
  ReturnCode a;
  ReturnCode b;
};

// Off ignores the submode and wants both switches off. An unknown submode, say 3, gives valid =
// false, so performStep() neither matches it nor sends a command for it.
Pattern patternOf(Mode mode, Submode submode) {
  constexpr ReturnCode ON = PowerSwitchIF::SWITCH_STATE_ON;
  constexpr ReturnCode OFF = PowerSwitchIF::SWITCH_STATE_OFF;
  if (mode == HasModesIF::MODE_OFF) {
    return {true, OFF, OFF};
  }
  switch (submode) {
    case duallane::A_SIDE:
      return {true, ON, OFF};
    case duallane::B_SIDE:
      return {true, OFF, ON};
    case duallane::DUAL_MODE:
      return {true, ON, ON};
    default:
      return {false, OFF, OFF};
  }
}

}  // namespace

PowerStateMachineOpCode DualLanePowerStateMachine::performStep() {
  if (state == PowerStateMachineState::IDLE || state == PowerStateMachineState::DONE) {
    return opResult;
  }
  // Without a switcher nothing can be reached; the time-out ends the wait.
  const Pattern target = pwrSwitcher != nullptr ? patternOf(targetMode, targetSubmode)
                                                : Pattern{false, 0, 0};
  ReturnCode stateA = RESULT_FAILED;
  ReturnCode stateB = RESULT_FAILED;
  if (pwrSwitcher != nullptr) {
    stateA = pwrSwitcher->getSwitchState(switchA);
    stateB = pwrSwitcher->getSwitchState(switchB);
  }
  // Checked before any command goes out: if the pattern already holds, the first step after
  // start() ends the run with no switch touched.
  if (target.valid && stateA == target.a && stateB == target.b) {
    if (targetMode == HasModesIF::MODE_OFF) {
      opResult = PowerStateMachineOpCode::OFF_REACHED;
      state = PowerStateMachineState::IDLE;
    } else {
      opResult = PowerStateMachineOpCode::ON_REACHED;
      state = PowerStateMachineState::DONE;
    }
    return opResult;
  }
  if (state == PowerStateMachineState::SWITCHING) {
    if (target.valid) {
      // A switch already in place gets no command: from A on and B off to DUAL_MODE, only B is
      // commanded.
      if (stateA != target.a) {
        pwrSwitcher->sendSwitchCommand(switchA, target.a);
      }
      if (stateB != target.b) {
        pwrSwitcher->sendSwitchCommand(switchB, target.b);
      }
      // The wait for the switches counts from their commands, not from start().
      checkTimeout.restart();
    }
    state = PowerStateMachineState::CHECKING;
  }
  if (checkTimeout.isExpired()) {
    // The time-out is returned but not stored, and the state stays CHECKING, so a later step can
    // still report the pattern as reached.
    return PowerStateMachineOpCode::TIMED_OUT;
  }
  return opResult;
}
