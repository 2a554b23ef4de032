#pragma once

#include <cstddef>
#include <vector>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/tasks/FixedSequenceSlot.h"

// The slots of a fixed-timeslot task in ascending slot time (equal times in the order added),
// with the current slot that the task's thread advances through, wrapping after the last.
class FixedSlotSequence {
 public:
  explicit FixedSlotSequence(uint32_t lengthMs);
  virtual ~FixedSlotSequence() = default;

  // Inserts after every slot with a time not later than its own; the current slot becomes the
  // first one.
  void addSlot(ObjectId handlerId, uint32_t slotTimeMs, uint8_t executionStep,
               ExecutableObjectIF* executableObject, PeriodicTaskIF* owner);

  void runCurrentSlotAndAdvance();
  // Time from the previous slot to the current one; for the first slot the gap across the
  // period boundary.
  uint32_t getIntervalToCurrentSlotMs() const;
  bool slotFollowsImmediately() const;
  // SLOT_LIST_EMPTY for no slots, SLOT_TIME_OUT_OF_PERIOD for a slot at or past the length.
  ReturnCode checkSequence() const;
  ReturnCode intializeSequenceAfterTaskCreation() const;

  uint32_t getLengthMs() const { return lengthMs; }
  bool isEmpty() const { return slotList.empty(); }
  const std::vector<FixedSequenceSlot>& getSlots() const { return slotList; }
  size_t getCurrentIndex() const { return current; }

 private:
  size_t current = 0;
  std::vector<FixedSequenceSlot> slotList;
  uint32_t lengthMs;
};
