#pragma once

#include <cstdint>

#include "framework/fdir/power/PowerSwitchIF.h"

// Switches a device group fed through one or two power switches. It keeps no time-out: an
// assembly that waits calls switchOn or switchOff and pollSwitchState in each of its cycles and
// goes on once the state is reached.
class TwoSwitchPowerSwitcher {
 public:
  // Switch 2 of a group with only one switch.
  static constexpr uint8_t NO_SWITCH = 0xFF;

  enum State : uint32_t {
    SWITCHER_WAIT_OFF = 0,
    SWITCHER_WAIT_ON = 1,
    SWITCHER_OFF = 2,
    SWITCHER_ON = 3,
  };

  TwoSwitchPowerSwitcher(PowerSwitchIF* switcher, uint8_t switch1, uint8_t switch2 = NO_SWITCH,
                         State initialState = SWITCHER_OFF);

  // With checkFirst, switches already on only set SWITCHER_ON; otherwise both are commanded
  // (switch 2 first) and the switcher waits.
  void switchOn(bool checkFirst = true);
  void switchOff(bool checkFirst = true);
  // Moves a waiting state on once both switches read the commanded state.
  void pollSwitchState();
  State getSwitcherState() const { return state; }
  // SWITCH_STATE_ON or SWITCH_STATE_OFF when the switches agree; RESULT_FAILED when they
  // disagree or one cannot be read. A one-switch group gives switch 1's answer as it comes.
  ReturnCode getCombinedSwitchState() const;

 private:
  void commandBoth(ReturnCode switchState);
  void switchTo(ReturnCode switchState, State reached, State waiting, bool checkFirst);

  PowerSwitchIF* switcher;
  State state;
  uint8_t switch1;
  uint8_t switch2;
};
