#pragma once

#include "framework/core/events/Event.h"

// Events of power and thermal objects that a device's failure isolation judges when they are
// reported about its owner.
namespace observedevents {

// Fuses and power lines (subsystem 42).
constexpr uint8_t POWER_SUBSYSTEM_ID = 42;
constexpr Event FUSE_CURRENT_HIGH = event::makeEvent(POWER_SUBSYSTEM_ID, 1, SEVERITY_LOW);
constexpr Event FUSE_WENT_OFF = event::makeEvent(POWER_SUBSYSTEM_ID, 2, SEVERITY_LOW);
constexpr Event POWER_ABOVE_HIGH_LIMIT = event::makeEvent(POWER_SUBSYSTEM_ID, 4, SEVERITY_LOW);
constexpr Event POWER_BELOW_LOW_LIMIT = event::makeEvent(POWER_SUBSYSTEM_ID, 5, SEVERITY_LOW);

// Thermal components (subsystem 59).
constexpr uint8_t THERMAL_SUBSYSTEM_ID = 59;
constexpr Event COMPONENT_TEMP_LOW = event::makeEvent(THERMAL_SUBSYSTEM_ID, 1, SEVERITY_LOW);
constexpr Event COMPONENT_TEMP_HIGH = event::makeEvent(THERMAL_SUBSYSTEM_ID, 2, SEVERITY_LOW);
constexpr Event COMPONENT_TEMP_OOL_LOW = event::makeEvent(THERMAL_SUBSYSTEM_ID, 3, SEVERITY_LOW);
constexpr Event COMPONENT_TEMP_OOL_HIGH = event::makeEvent(THERMAL_SUBSYSTEM_ID, 4, SEVERITY_LOW);
// Parameter 1 the thermal state; a switch-on was refused.
constexpr Event TEMP_NOT_IN_OP_RANGE = event::makeEvent(THERMAL_SUBSYSTEM_ID, 5, SEVERITY_LOW);

// A power switch of the device reads off (subsystem 43).
constexpr uint8_t SWITCH_SUBSYSTEM_ID = 43;
constexpr Event SWITCH_WENT_OFF = event::makeEvent(SWITCH_SUBSYSTEM_ID, 0, SEVERITY_LOW);

}  // namespace observedevents
