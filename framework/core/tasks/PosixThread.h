#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"

// The operating-system thread of a task: own stack with a guard page below it, SCHED_FIFO at
// the task's priority, SIGUSR1 blocked, named after the task.
class PosixThread {
 public:
  static constexpr size_t MAX_NAME_LENGTH = 15;
#ifdef RUZA_SANITIZE
  // Sanitizer builds inflate every frame with red zones; the task table's sizes are for plain
  // builds, so there every stack is this many times larger.
  static constexpr size_t STACK_SCALE = 16;
#else
  static constexpr size_t STACK_SCALE = 1;
#endif

  PosixThread(const char* name, int priority, uint32_t stackSize);
  // Does nothing to the thread: a task's thread lives until the process ends.
  virtual ~PosixThread() = default;
  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;

  // Seam of the profile: where SCHED_FIFO is refused (EPERM), create the thread with normal
  // scheduling and warn once, instead of failing. Off by default, as on the board.
  static void allowSchedulingFallback(bool allowed);

  // CLOCK_MONOTONIC_RAW in milliseconds.
  static uint64_t monotonicMs();
  // Sleeps until lastWakeMs + periodMs and moves lastWakeMs there; when that time has passed,
  // sets lastWakeMs to now and returns false without sleeping.
  static bool sleepUntilNextPeriod(uint64_t& lastWakeMs, uint64_t periodMs);
  // CLOCK_MONOTONIC in nanoseconds: the clock of the periodic deadlines.
  static uint64_t monotonicNs();
  // Sleeps until the absolute deadline lastWakeNs + periodNs and moves lastWakeNs there; when
  // that time has passed, sets lastWakeNs to now and returns false without sleeping. Absolute:
  // the time the cycle took never adds to the period.
  static bool sleepUntilNextPeriodNs(uint64_t& lastWakeNs, uint64_t periodNs);
  // Sleeps the calling thread; RESULT_FAILED when the sleep failed.
  static ReturnCode sleepMs(uint32_t ms);

  // Creates the thread running body(argument). RESULT_FAILED when no thread exists afterwards.
  ReturnCode createTask(void* (*body)(void*), void* argument);

  const char* getName() const { return name; }
  int getPriority() const { return priority; }
  uint32_t getStackSize() const { return stackSize; }
  bool isCreated() const { return created; }

  // Test support only: a task body polls stopRequested() once per cycle; joinForTests asks
  // the body to return and waits for the thread.
  bool stopRequested() const { return stopFlag.load(std::memory_order_relaxed); }
  void joinForTests();

 private:
  // Maps the stack with a PROT_NONE page below it; null on failure (already printed).
  void* mapStack(size_t& usableSize);
  int createThread(pthread_attr_t& attributes, void* (*body)(void*), void* argument);
  static void* threadEntry(void* self);

  pthread_t thread{};
  bool created = false;
  char name[MAX_NAME_LENGTH + 1]{};
  int priority;
  uint32_t stackSize;
  std::atomic<bool> stopFlag{false};
  void* (*taskBody)(void*) = nullptr;
  void* taskArgument = nullptr;
};
