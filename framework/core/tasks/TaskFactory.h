#pragma once

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/tasks/FixedTimeslotTaskIF.h"
#include "framework/core/tasks/PeriodicTaskIF.h"
#include "framework/core/tasks/TaskDefinitions.h"

// Makes the tasks of the start-up configuration. A made task has no thread until started.
class TaskFactory {
 public:
  virtual ~TaskFactory() = default;
  static TaskFactory* singleton();

  PeriodicTaskIF* newPeriodicTask(const char* name, int priority, uint32_t stackSize,
                                  double periodSeconds,
                                  DeadlineMissedFunction deadlineMissedFunction);
  FixedTimeslotTaskIF* newFixedTimeslotTask(const char* name, int priority, uint32_t stackSize,
                                            double periodSeconds,
                                            DeadlineMissedFunction deadlineMissedFunction);
  // Sleeps the calling thread; RESULT_FAILED when the sleep failed.
  static ReturnCode delayMs(uint32_t ms);

  TaskFactory(const TaskFactory&) = delete;
  TaskFactory& operator=(const TaskFactory&) = delete;

 private:
  TaskFactory() = default;
};
