#pragma once

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"

// A device's temperature state and its request to the heaters, which the handler base checks
// before a switch-on and updates on switching on and off. The handler that has one names the
// two pool ids; the base adds their entries to the handler's pool.
class DeviceHandlerThermalSet : public StaticLocalDataSet<2> {
 public:
  // Thermal states in which the device may be switched on.
  static constexpr int8_t STATE_OPERATIONAL = 0;
  static constexpr int8_t STATE_OPERATIONAL_HEATING = 10;
  // Heater requests; a request of HEATER_REQUEST_IGNORED is never overwritten by the base.
  static constexpr uint8_t HEATER_REQUEST_NON_OPERATIONAL = 0;
  static constexpr uint8_t HEATER_REQUEST_OPERATIONAL = 1;
  static constexpr uint8_t HEATER_REQUEST_IGNORED = 3;

  DeviceHandlerThermalSet(HasLocalDataPoolIF* owner, SetId setId, LocalPoolId thermalStatePoolId,
                          LocalPoolId heaterRequestPoolId)
      : StaticLocalDataSet(owner, setId),
        thermalStatePoolId(thermalStatePoolId),
        heaterRequestPoolId(heaterRequestPoolId) {}

  const LocalPoolId thermalStatePoolId;
  const LocalPoolId heaterRequestPoolId;
  LocalPoolVariable<int8_t> thermalState{getSetSid().objectId, thermalStatePoolId, this};
  LocalPoolVariable<uint8_t> heaterRequest{getSetSid().objectId, heaterRequestPoolId, this};
};
