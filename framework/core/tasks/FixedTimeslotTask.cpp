#include "framework/core/tasks/FixedTimeslotTask.h"

FixedTimeslotTask::FixedTimeslotTask(const char* name, int priority, uint32_t stackSize,
                                     double periodSeconds, DeadlineMissedFunction function)
    : FixedTimeslotTaskBase(periodSeconds, function), thread(name, priority, stackSize) {}

ReturnCode FixedTimeslotTask::start() {
  if (started) {
    return RESULT_FAILED;
  }
  started = true;
  ReturnCode result = thread.createTask(taskEntryPoint, this);
  if (result != RESULT_OK) {
    started = false;
  }
  return result;
}

ReturnCode FixedTimeslotTask::sleepMs(uint32_t ms) { return PosixThread::sleepMs(ms); }

void* FixedTimeslotTask::taskEntryPoint(void* argument) {
  static_cast<FixedTimeslotTask*>(argument)->runTaskBody();
  return nullptr;
}

void FixedTimeslotTask::runTaskBody() {
  pollingSequence.intializeSequenceAfterTaskCreation();
  uint64_t lastWakeMs = PosixThread::monotonicMs();
  if (pollingSequence.isEmpty()) {
    // Nothing to run: sleep the period rather than spin.
    const uint32_t periodMs = getPeriodInMs();
    while (!thread.stopRequested()) {
      PosixThread::sleepMs(periodMs > 0 ? periodMs : 1);
    }
    return;
  }
  while (!thread.stopRequested()) {
    if (!pollingSequence.slotFollowsImmediately()) {
      if (!PosixThread::sleepUntilNextPeriod(lastWakeMs,
                                             pollingSequence.getIntervalToCurrentSlotMs()) &&
          deadlineMissedFunction != nullptr) {
        deadlineMissedFunction();
      }
    }
    pollingSequence.runCurrentSlotAndAdvance();
  }
}
