#pragma once

#include <cstdint>

#include "framework/core/objectmanager/ObjectId.h"

class ExecutableObjectIF;
class PeriodicTaskIF;

// One slot of a fixed-timeslot sequence.
class FixedSequenceSlot {
 public:
  // Tells the object which task runs it.
  FixedSequenceSlot(ObjectId handlerId, uint32_t slotTimeMs, uint8_t executionStep,
                    ExecutableObjectIF* executableObject, PeriodicTaskIF* owner);
  virtual ~FixedSequenceSlot() = default;

  ObjectId handlerId;
  ExecutableObjectIF* executableObject;
  uint32_t pollingTimeMs;
  uint8_t opcode;
};
