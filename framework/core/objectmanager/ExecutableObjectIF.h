#pragma once

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"

class PeriodicTaskIF;

// Everything a task runs.
class ExecutableObjectIF {
 public:
  virtual ~ExecutableObjectIF() = default;
  // One step of the object's work; the operation code is the task's (for device handlers the
  // communication step).
  virtual ReturnCode performOperation(uint8_t operationCode) = 0;
  // Tells the object which task runs it.
  virtual void setOwningTask(PeriodicTaskIF* task) { (void)task; }
  // Called once by the task's own thread before the first performOperation.
  virtual ReturnCode initializeInTaskContext() { return RESULT_OK; }
};
