/*
 * Keeps the slots of one period sorted by time and steps through them in a circle. The index
 * current names the next slot to run: the interval functions measure from the slot before it, and
 * runCurrentSlotAndAdvance runs it and moves on. The caller does the waiting between slots. Adding
 * a slot starts the sequence over, so slots belong in before it runs.
 */
#include "framework/core/tasks/FixedSlotSequence.h"

#include <algorithm>
#include <iomanip>

#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/tasks/FixedTimeslotTaskIF.h"

FixedSlotSequence::FixedSlotSequence(uint32_t lengthMs_) : lengthMs(lengthMs_) {}

void FixedSlotSequence::addSlot(ObjectId handlerId, uint32_t slotTimeMs, uint8_t executionStep,
                                ExecutableObjectIF* executableObject, PeriodicTaskIF* owner) {
  // Finds the place behind slots of equal time, so these run in the order they were added. With
  // slots at 0, 100 and 200, another 100 goes in at index 2.
  auto position = std::upper_bound(
      slotList.begin(), slotList.end(), slotTimeMs,
      [](uint32_t time, const FixedSequenceSlot& slot) { return time < slot.pollingTimeMs; });
  slotList.emplace(position, handlerId, slotTimeMs, executionStep, executableObject, owner);
  // The insertion may have shifted the slot that current named, so the sequence starts again at
  // the first one.
  current = 0;
}

void FixedSlotSequence::runCurrentSlotAndAdvance() {
  if (slotList.empty()) return;
  const FixedSequenceSlot& slot = slotList[current];
  slot.executableObject->performOperation(slot.opcode);
  // Wraps to the first slot after the last: three slots give 0, 1, 2, 0.
  current = (current + 1 < slotList.size()) ? current + 1 : 0;
}

// With a period of 1000 and slots at 100, 400 and 900, the wait before the second slot is 400 -
// 100 = 300, and before the first it is 100 + 1000 - 900 = 200. A single slot waits the full
// period.
uint32_t FixedSlotSequence::getIntervalToCurrentSlotMs() const {
  if (slotList.empty()) return lengthMs;
  const uint32_t time = slotList[current].pollingTimeMs;
  if (current > 0) {
    return time - slotList[current - 1].pollingTimeMs;
  }
  // Across the period boundary. A last slot beyond the period (refused by checkSequence)
  // must not wrap the unsigned difference into weeks of sleep.
  const uint64_t afterBoundary = static_cast<uint64_t>(time) + lengthMs;
  const uint32_t last = slotList.back().pollingTimeMs;
  if (afterBoundary <= last) return 0;
  const uint64_t gap = afterBoundary - last;
  // The sum of two 32-bit values can exceed 32 bits, so the gap is capped instead of being cut to
  // a small number.
  return gap > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(gap);
}

bool FixedSlotSequence::slotFollowsImmediately() const {
  // The first slot follows the period boundary, so it never counts as immediate.
  if (current == 0 || current >= slotList.size()) return false;
  return slotList[current].pollingTimeMs == slotList[current - 1].pollingTimeMs;
}

ReturnCode FixedSlotSequence::checkSequence() const {
  if (slotList.empty()) {
    warningStream << "FixedSlotSequence::checkSequence: Slot list is empty!" << std::endl;
    return FixedTimeslotTaskIF::SLOT_LIST_EMPTY;
  }
  ReturnCode result = RESULT_OK;
  for (const auto& slot : slotList) {
    // With a period of 1000, a slot at 999 passes and one at 1000 is refused. The loop goes on
    // after a hit, so every bad slot is reported.
    if (slot.pollingTimeMs >= lengthMs) {
      warningStream << "FixedSlotSequence::checkSequence: Slot of object 0x" << std::hex
                    << std::setw(8) << std::setfill('0') << slot.handlerId << std::dec
                    << std::setfill(' ') << " at " << slot.pollingTimeMs
                    << " ms is not within the period of " << lengthMs << " ms" << std::endl;
      result = FixedTimeslotTaskIF::SLOT_TIME_OUT_OF_PERIOD;
    }
  }
  return result;
}

ReturnCode FixedSlotSequence::intializeSequenceAfterTaskCreation() const {
  uint32_t failed = 0;
  for (size_t i = 0; i < slotList.size(); i++) {
    ExecutableObjectIF* object = slotList[i].executableObject;
    // An object may fill several slots but is initialized only at its first: for objects A, B, A
    // the third slot is skipped. A failure is counted and the remaining objects still get their
    // turn.
    bool seenBefore = std::any_of(
        slotList.begin(), slotList.begin() + static_cast<long>(i),
        [object](const FixedSequenceSlot& slot) { return slot.executableObject == object; });
    if (seenBefore) continue;
    if (object->initializeInTaskContext() != RESULT_OK) failed++;
  }
  if (failed != 0) {
    errorStream << "FixedSlotSequence::intializeSequenceAfterTaskCreation:Counted " << failed
                << " failed initializations!" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}
