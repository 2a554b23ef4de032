/*
 * Drives one or two power switches as a unit and tracks whether a commanded change has arrived.
 * switchOn and switchOff share switchTo, which either finds the state already reached or sends the
 * commands and starts waiting. pollSwitchState later ends the wait by reading the switches back.
 */
#include "framework/fdir/power/TwoSwitchPowerSwitcher.h"

TwoSwitchPowerSwitcher::TwoSwitchPowerSwitcher(PowerSwitchIF* switcher, uint8_t switch1,
                                               uint8_t switch2, State initialState)
    : switcher(switcher), state(initialState), switch1(switch1), switch2(switch2) {}

ReturnCode TwoSwitchPowerSwitcher::getCombinedSwitchState() const {
  if (switcher == nullptr) {
    return RESULT_FAILED;
  }
  ReturnCode first = switcher->getSwitchState(switch1);
  if (switch2 == NO_SWITCH) {
    return first;
  }
  ReturnCode second = switcher->getSwitchState(switch2);
  // Agreement alone is not enough: two switches that both fail to read also return equal codes.
  if (first == second &&
      (first == PowerSwitchIF::SWITCH_STATE_ON || first == PowerSwitchIF::SWITCH_STATE_OFF)) {
    return first;
  }
  return RESULT_FAILED;
}

void TwoSwitchPowerSwitcher::switchOn(bool checkFirst) {
  switchTo(PowerSwitchIF::SWITCH_STATE_ON, SWITCHER_ON, SWITCHER_WAIT_ON, checkFirst);
}

void TwoSwitchPowerSwitcher::switchOff(bool checkFirst) {
  switchTo(PowerSwitchIF::SWITCH_STATE_OFF, SWITCHER_OFF, SWITCHER_WAIT_OFF, checkFirst);
}

void TwoSwitchPowerSwitcher::switchTo(ReturnCode switchState, State reached, State waiting,
                                      bool checkFirst) {
  if (checkFirst && getCombinedSwitchState() == switchState) {
    state = reached;
    return;
  }
  // While the switches do not yet read the wanted state, each further call sends the commands
  // again.
  commandBoth(switchState);
  state = waiting;
}

void TwoSwitchPowerSwitcher::commandBoth(ReturnCode switchState) {
  if (switcher == nullptr) {
    return;
  }
  // The send results are not looked at: the switch states read back decide.
  if (switch2 != NO_SWITCH) {
    switcher->sendSwitchCommand(switch2, switchState);
  }
  switcher->sendSwitchCommand(switch1, switchState);
}

void TwoSwitchPowerSwitcher::pollSwitchState() {
  // A reached state is left alone, so a switch that changes later does not alter it here.
  if (state == SWITCHER_WAIT_ON && getCombinedSwitchState() == PowerSwitchIF::SWITCH_STATE_ON) {
    state = SWITCHER_ON;
  } else if (state == SWITCHER_WAIT_OFF &&
             getCombinedSwitchState() == PowerSwitchIF::SWITCH_STATE_OFF) {
    state = SWITCHER_OFF;
  }
}
