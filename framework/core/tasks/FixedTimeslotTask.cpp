/*
 * Runs a slot sequence on its own POSIX thread. start() passes this object through the static
 * entry point to runTaskBody(), which loops until a stop is requested. Each round waits until the
 * current slot is due, unless it follows immediately, then runs it and advances.
 */
#include "framework/core/tasks/FixedTimeslotTask.h"

FixedTimeslotTask::FixedTimeslotTask(const char* name, int priority, uint32_t stackSize,
                                     double periodSeconds, DeadlineMissedFunction function)
    : FixedTimeslotTaskBase(periodSeconds, function), thread(name, priority, stackSize) {}

ReturnCode FixedTimeslotTask::start() {
  // The thread refuses a second start itself.
  return thread.createTask(taskEntryPoint, this);
}

ReturnCode FixedTimeslotTask::sleepMs(uint32_t ms) { return PosixThread::sleepMs(ms); }

void* FixedTimeslotTask::taskEntryPoint(void* argument) {
  static_cast<FixedTimeslotTask*>(argument)->runTaskBody();
  return nullptr;
}

void FixedTimeslotTask::runTaskBody() {
  pollingSequence.intializeSequenceAfterTaskCreation();
  uint64_t lastWakeNs = PosixThread::monotonicNs();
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
      // The ULL factor widens the product to 64 bits: a gap of 5000 ms is 5,000,000,000 ns, more
      // than 32 bits hold.
      const uint64_t intervalNs = pollingSequence.getIntervalToCurrentSlotMs() * 1000000ULL;
      // A late slot still runs; the time base then restarts from now.
      if (!PosixThread::sleepUntilNextPeriodNs(lastWakeNs, intervalNs) &&
          deadlineMissedFunction != nullptr) {
        deadlineMissedFunction();
      }
    }
    pollingSequence.runCurrentSlotAndAdvance();
  }
}
