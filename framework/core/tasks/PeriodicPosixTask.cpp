/*
 * Runs a list of components once per period on its own POSIX thread. start() refuses an empty
 * list, so components must be added before it; the static entry point then leads into
 * runTaskBody(), which initialises the objects in the new thread before the first cycle.
 */
#include "framework/core/tasks/PeriodicPosixTask.h"

#include "framework/core/objectmanager/ExecutableObjectIF.h"

PeriodicPosixTask::PeriodicPosixTask(const char* name, int priority, uint32_t stackSize,
                                     double periodSeconds, DeadlineMissedFunction function)
    : PeriodicTaskBase(periodSeconds, function), thread(name, priority, stackSize) {}

ReturnCode PeriodicPosixTask::start() {
  if (objectList.empty()) {
    return RESULT_FAILED;
  }
  // The thread refuses a second start itself.
  return thread.createTask(taskEntryPoint, this);
}

ReturnCode PeriodicPosixTask::sleepMs(uint32_t ms) { return PosixThread::sleepMs(ms); }

void* PeriodicPosixTask::taskEntryPoint(void* argument) {
  static_cast<PeriodicPosixTask*>(argument)->runTaskBody();
  return nullptr;
}

void PeriodicPosixTask::runTaskBody() {
  initObjectsInTaskContext();
  uint64_t lastWakeNs = PosixThread::monotonicNs();
  const uint64_t periodNs = getPeriodInMs() * 1000000ULL;
  while (!thread.stopRequested()) {
    for (auto& [object, operationCode] : objectList) {
      object->performOperation(operationCode);
    }
    // After an overrun the time base restarts from now, so missed cycles are not made up.
    if (!PosixThread::sleepUntilNextPeriodNs(lastWakeNs, periodNs) &&
        deadlineMissedFunction != nullptr) {
      deadlineMissedFunction();
    }
  }
}
