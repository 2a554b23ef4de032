#pragma once

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"

// Every object that switches power outputs. Switch numbers and their meaning belong to the
// implementation; the switch states are return codes of this interface.
class PowerSwitchIF {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::POWER_SWITCH_IF;
  static constexpr ReturnCode SWITCH_STATE_OFF = makeReturnCode(INTERFACE_ID, 0x00);
  static constexpr ReturnCode SWITCH_STATE_ON = makeReturnCode(INTERFACE_ID, 0x01);
  // The reason reported when switches did not reach the commanded state in time.
  static constexpr ReturnCode SWITCH_STATE_TIMEOUT = makeReturnCode(INTERFACE_ID, 0x02);

  virtual ~PowerSwitchIF() = default;
  // Commands one switch to SWITCH_STATE_ON or SWITCH_STATE_OFF. Returns once the command is on
  // its way, not when the switch has moved: RESULT_OK, or a failure when nothing could be sent.
  virtual ReturnCode sendSwitchCommand(uint8_t switchNr, ReturnCode state) = 0;
  // This system's switchers have no fuses.
  virtual ReturnCode commandFuseOn(uint8_t fuseNr) {
    (void)fuseNr;
    return RESULT_OK;
  }
  // The last known state, SWITCH_STATE_ON or SWITCH_STATE_OFF; RESULT_FAILED for a switch
  // number the implementation does not know.
  virtual ReturnCode getSwitchState(uint8_t switchNr) = 0;
  virtual ReturnCode getFuseStatus(uint8_t fuseNr) {
    (void)fuseNr;
    return RESULT_OK;
  }
  // How long a caller waits for a commanded switch to read the new state.
  virtual uint32_t getSwitchSettleTimeMs() = 0;
};
