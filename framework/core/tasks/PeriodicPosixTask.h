#pragma once

#include "framework/core/tasks/PeriodicTaskBase.h"
#include "framework/core/tasks/PosixThread.h"

// A periodic task on its own POSIX thread: every period it runs performOperation of each
// component in the order added, on a drift-free CLOCK_MONOTONIC_RAW time base.
class PeriodicPosixTask : public PeriodicTaskBase {
 public:
  PeriodicPosixTask(const char* name, int priority, uint32_t stackSize, double periodSeconds,
                    DeadlineMissedFunction deadlineMissedFunction);
  ~PeriodicPosixTask() override = default;

  // RESULT_FAILED without components, when already started, or when the thread cannot be
  // created.
  ReturnCode start() override;
  ReturnCode sleepMs(uint32_t ms) override;
  void runTaskBody() override;

  const PosixThread& getThread() const { return thread; }
  // Test support only: ends the thread after its current cycle and waits for it.
  void stopForTests() { thread.joinForTests(); }

 private:
  static void* taskEntryPoint(void* argument);

  PosixThread thread;
};
