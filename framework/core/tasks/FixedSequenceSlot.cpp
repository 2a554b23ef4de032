/*
 * Stores the data of one slot and registers the owning task with the slot's object.
 */
#include "framework/core/tasks/FixedSequenceSlot.h"

#include "framework/core/objectmanager/ExecutableObjectIF.h"

FixedSequenceSlot::FixedSequenceSlot(ObjectId handlerId_, uint32_t slotTimeMs,
                                     uint8_t executionStep, ExecutableObjectIF* object,
                                     PeriodicTaskIF* owner)
    : handlerId(handlerId_),
      executableObject(object),
      pollingTimeMs(slotTimeMs),
      opcode(executionStep) {
  // Without an object there is nobody to tell, but the slot is still built.
  if (executableObject != nullptr) {
    executableObject->setOwningTask(owner);
  }
}
