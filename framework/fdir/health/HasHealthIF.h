#pragma once

#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/core/returnvalues/ReturnCode.h"

// Whether an object may be used and commanded. An object without an entry in the health table
// reads HEALTH_OK.
enum HealthState : int8_t {
  HEALTH_FAULTY = 0,
  HEALTH_OK = 1,
  HEALTH_EXTERNALLY_CONTROLLED = 2,
  HEALTH_RECOVERY_NEEDED = 3,
  HEALTH_FAULTY_PERMANENTLY = 4,
};

// True for the five states above; anything else that arrives in a message is refused.
constexpr bool isKnownHealthState(int32_t value) {
  return value >= HEALTH_FAULTY && value <= HEALTH_FAULTY_PERMANENTLY;
}

class HasHealthIF {
 public:
  static constexpr uint8_t SUBSYSTEM_ID = 75;
  // Parameter 1 the new health, parameter 2 the previous one.
  static constexpr Event HEALTH_INFO = event::makeEvent(SUBSYSTEM_ID, 6, SEVERITY_INFO);
  // Events of the objects that command children (parameters 0 unless told).
  static constexpr Event CHILD_CHANGED_HEALTH = event::makeEvent(SUBSYSTEM_ID, 7, SEVERITY_INFO);
  // Parameter 1 the failure code.
  static constexpr Event CHILD_PROBLEMS = event::makeEvent(SUBSYSTEM_ID, 8, SEVERITY_LOW);
  // Parameter 1 the child's object id.
  static constexpr Event TRYING_RECOVERY = event::makeEvent(SUBSYSTEM_ID, 10, SEVERITY_MEDIUM);
  // Parameter 1: 0 the health was reset, 1 the child is commanded back.
  static constexpr Event RECOVERY_STEP = event::makeEvent(SUBSYSTEM_ID, 11, SEVERITY_MEDIUM);
  static constexpr Event RECOVERY_DONE = event::makeEvent(SUBSYSTEM_ID, 12, SEVERITY_MEDIUM);

  // A faulty device is not switched on.
  static constexpr ReturnCode HEALTH_FORBIDS_SWITCHING = makeReturnCode(ifid::HAS_HEALTH_IF, 0x01);
  // The owner refuses the state, or the state is not one of the known ones.
  static constexpr ReturnCode HEALTH_STATE_REJECTED = makeReturnCode(ifid::HAS_HEALTH_IF, 0x02);
  // An externally controlled device is switched on only by a command that says so.
  static constexpr ReturnCode EXTERNALLY_CONTROLLED_ONLY =
      makeReturnCode(ifid::HAS_HEALTH_IF, 0x03);

  virtual ~HasHealthIF() = default;
  virtual QueueId getCommandQueueId() const = 0;
  virtual ReturnCode setHealthState(HealthState health) = 0;
  virtual HealthState getHealthState() = 0;
};
