#pragma once

#include "framework/core/tasks/PeriodicTaskIF.h"

// A task that runs a slot sequence: each slot names an object, a time within the period and
// the step passed to the object as operation code.
class FixedTimeslotTaskIF : public PeriodicTaskIF {
 public:
  static constexpr ReturnCode SLOT_LIST_EMPTY = makeReturnCode(ifid::FIXED_SLOT_TASK_IF, 0x00);
  // A slot time at or past the sequence's period.
  static constexpr ReturnCode SLOT_TIME_OUT_OF_PERIOD =
      makeReturnCode(ifid::FIXED_SLOT_TASK_IF, 0x01);

  virtual ReturnCode addPollingSlot(ObjectId componentId, ExecutableObjectIF* object,
                                    uint32_t slotTimeMs, uint8_t executionStep) = 0;
  virtual ReturnCode addPollingSlot(ObjectId componentId, uint32_t slotTimeMs,
                                    uint8_t executionStep) = 0;
  virtual ReturnCode checkSequence() = 0;
};
