#pragma once

#include <cstdint>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/returnvalues/ReturnCode.h"

class ExecutableObjectIF;

// A task: one thread that runs its objects once per period.
class PeriodicTaskIF {
 public:
  virtual ~PeriodicTaskIF() = default;
  // Creates the thread; RESULT_FAILED when there is nothing to run or no thread could be made.
  virtual ReturnCode start() = 0;
  // Looks the object up as ExecutableObjectIF and adds it with the operation code.
  virtual ReturnCode addComponent(ObjectId object, uint8_t operationCode) = 0;
  virtual ReturnCode addComponent(ObjectId object) { return addComponent(object, 0); }
  virtual ReturnCode addComponent(ExecutableObjectIF* object, uint8_t operationCode) = 0;
  virtual ReturnCode addComponent(ExecutableObjectIF* object) { return addComponent(object, 0); }
  // Sleeps the calling thread.
  virtual ReturnCode sleepMs(uint32_t ms) = 0;
  virtual uint32_t getPeriodInMs() const = 0;
  virtual bool hasNoComponents() const = 0;
};
