/*
 * Keeps the component list and period of a periodic task and prepares the objects for running.
 * Components given by id are resolved and then added like those given by pointer, which also tells
 * the object its owning task. The thread body is left to subclasses, which call
 * initObjectsInTaskContext() from the task's thread.
 */
#include "framework/core/tasks/PeriodicTaskBase.h"

#include <algorithm>

#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

PeriodicTaskBase::PeriodicTaskBase(double periodSeconds, DeadlineMissedFunction function)
    : period(periodSeconds), deadlineMissedFunction(function) {
  // Whole milliseconds 0 and 1 both warn; the task keeps its period.
  if (getPeriodInMs() <= 1) {
    // A period of 0.0015 s is cut to 1 ms and therefore warns too.
    warningStream << "Passed task period 0 or smaller than 1 ms" << std::endl;
  }
}

ReturnCode PeriodicTaskBase::addComponent(ObjectId object, uint8_t operationCode) {
  auto* executable = ObjectManager::singleton()->findObjectAs<ExecutableObjectIF>(object);
  return addComponent(executable, operationCode);
}

ReturnCode PeriodicTaskBase::addComponent(ExecutableObjectIF* object, uint8_t operationCode) {
  if (object == nullptr) {
    errorStream << "PeriodicTask::addComponent: Invalid object. Make sure"
                << " it implements ExecutableObjectIF!" << std::endl;
    return RESULT_FAILED;
  }
  // Duplicates are kept on purpose of the list's order: each entry is a separate run with its own
  // operation code.
  objectList.emplace_back(object, operationCode);
  object->setOwningTask(this);
  return RESULT_OK;
}

uint32_t PeriodicTaskBase::getPeriodInMs() const {
  const double ms = period * 1000.0;
  // Negative and non-finite periods count as 0; huge ones saturate.
  if (!(ms > 0.0)) return 0;
  if (ms >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(ms);
}

bool PeriodicTaskBase::hasNoComponents() const { return objectList.empty(); }

ReturnCode PeriodicTaskBase::initObjectsInTaskContext() {
  ReturnCode result = RESULT_OK;
  for (size_t i = 0; i < objectList.size(); i++) {
    ExecutableObjectIF* object = objectList[i].first;
    // Only entries before index i are searched: in the list A, B, A the third entry finds the
    // first and is skipped.
    bool seenBefore = std::any_of(objectList.begin(), objectList.begin() + static_cast<long>(i),
                                  [object](const auto& entry) { return entry.first == object; });
    if (seenBefore) continue;
    ReturnCode status = object->initializeInTaskContext();
    // A failure does not stop the loop, so the remaining objects are still initialised.
    if (status != RESULT_OK) result = status;
  }
  return result;
}
