#pragma once

#include "framework/core/tasks/FixedTimeslotTaskBase.h"
#include "framework/core/tasks/PosixThread.h"

// A fixed-timeslot task on its own POSIX thread: sleeps until each slot's time within the
// period and runs that slot's object with the slot's step.
class FixedTimeslotTask : public FixedTimeslotTaskBase {
 public:
  FixedTimeslotTask(const char* name, int priority, uint32_t stackSize, double periodSeconds,
                    DeadlineMissedFunction deadlineMissedFunction);
  ~FixedTimeslotTask() override = default;

  // RESULT_FAILED when already started or when the thread cannot be created. The sequence
  // is checked by whoever fills it (checkSequence), not here.
  ReturnCode start() override;
  ReturnCode sleepMs(uint32_t ms) override;
  void runTaskBody() override;

  const PosixThread& getThread() const { return thread; }
  // Test support only: ends the thread after its current slot and waits for it.
  void stopForTests() { thread.joinForTests(); }

 private:
  static void* taskEntryPoint(void* argument);

  PosixThread thread;
};
