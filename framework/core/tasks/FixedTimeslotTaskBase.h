#pragma once

#include "framework/core/tasks/FixedSlotSequence.h"
#include "framework/core/tasks/FixedTimeslotTaskIF.h"
#include "framework/core/tasks/TaskDefinitions.h"

// What every fixed-timeslot task shares: the period, the slot sequence (its length is the
// period in whole milliseconds) and the deadline-missed callback.
class FixedTimeslotTaskBase : public FixedTimeslotTaskIF {
 public:
  FixedTimeslotTaskBase(double periodSeconds, DeadlineMissedFunction deadlineMissedFunction);

  // Objects join a fixed-timeslot task only through slots: every form refuses.
  ReturnCode addComponent(ObjectId object, uint8_t operationCode) override;
  ReturnCode addComponent(ObjectId object) override;
  ReturnCode addComponent(ExecutableObjectIF* object, uint8_t operationCode) override;
  ReturnCode addComponent(ExecutableObjectIF* object) override;
  uint32_t getPeriodInMs() const override;
  bool hasNoComponents() const override;

  ReturnCode addPollingSlot(ObjectId componentId, ExecutableObjectIF* object, uint32_t slotTimeMs,
                            uint8_t executionStep) override;
  ReturnCode addPollingSlot(ObjectId componentId, uint32_t slotTimeMs,
                            uint8_t executionStep) override;
  ReturnCode checkSequence() override;

  virtual void runTaskBody() = 0;

  const FixedSlotSequence& getSequence() const { return pollingSequence; }

 protected:
  static uint32_t periodToMs(double periodSeconds);

  double period;
  FixedSlotSequence pollingSequence;
  DeadlineMissedFunction deadlineMissedFunction;
};
