/*
 * Holds the setup side of a fixed-timeslot task: it turns the period into the sequence length and
 * fills the sequence with slots. Slots given by object id are looked up first and then take the
 * same path as slots given by pointer. Adding a slot does not compare its time with the period;
 * checkSequence() reports that once the slots are in.
 */
#include "framework/core/tasks/FixedTimeslotTaskBase.h"

#include <iomanip>

#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

FixedTimeslotTaskBase::FixedTimeslotTaskBase(double periodSeconds, DeadlineMissedFunction function)
    : period(periodSeconds),
      pollingSequence(periodToMs(periodSeconds)),
      deadlineMissedFunction(function) {}

uint32_t FixedTimeslotTaskBase::periodToMs(double periodSeconds) {
  const double ms = periodSeconds * 1000.0;
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(ms > 0.0)) return 0;
  // Converting a double beyond the target's range is undefined, so long periods saturate.
  // Fractions are cut off: 0.0025 s gives 2 ms.
  if (ms >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(ms);
}

ReturnCode FixedTimeslotTaskBase::addComponent(ObjectId, uint8_t) { return RESULT_FAILED; }
ReturnCode FixedTimeslotTaskBase::addComponent(ObjectId) { return RESULT_FAILED; }
ReturnCode FixedTimeslotTaskBase::addComponent(ExecutableObjectIF*, uint8_t) {
  return RESULT_FAILED;
}
ReturnCode FixedTimeslotTaskBase::addComponent(ExecutableObjectIF*) { return RESULT_FAILED; }

uint32_t FixedTimeslotTaskBase::getPeriodInMs() const { return periodToMs(period); }

bool FixedTimeslotTaskBase::hasNoComponents() const { return pollingSequence.isEmpty(); }

ReturnCode FixedTimeslotTaskBase::addPollingSlot(ObjectId componentId, ExecutableObjectIF* object,
                                                 uint32_t slotTimeMs, uint8_t executionStep) {
  if (object == nullptr) {
    // Base and fill character stay set on a stream, hence the reset after the id.
    errorStream << "Component 0x" << std::hex << std::setw(8) << std::setfill('0') << componentId
                << std::dec << std::setfill(' ') << " not found, not adding it to PST" << std::endl;
    return RESULT_FAILED;
  }
  pollingSequence.addSlot(componentId, slotTimeMs, executionStep, object, this);
  return RESULT_OK;
}

ReturnCode FixedTimeslotTaskBase::addPollingSlot(ObjectId componentId, uint32_t slotTimeMs,
                                                 uint8_t executionStep) {
  auto* object = ObjectManager::singleton()->findObjectAs<ExecutableObjectIF>(componentId);
  return addPollingSlot(componentId, object, slotTimeMs, executionStep);
}

ReturnCode FixedTimeslotTaskBase::checkSequence() { return pollingSequence.checkSequence(); }
