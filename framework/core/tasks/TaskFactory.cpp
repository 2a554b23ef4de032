/*
 * Creates the POSIX-thread tasks and hands them out as interface pointers, so callers need not
 * know the concrete classes. Each creation method allocates with new and keeps no record of the
 * task, which leaves the pointer to the caller.
 */
#include "framework/core/tasks/TaskFactory.h"

#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/PosixThread.h"

namespace {
// Exists from static initialisation on.
[[maybe_unused]] TaskFactory* const factoryInstance = TaskFactory::singleton();
}  // namespace

TaskFactory* TaskFactory::singleton() {
  // Built on the first call, so another file's static initialiser may call this before
  // factoryInstance is set and still gets a constructed factory.
  static TaskFactory instance;
  return &instance;
}

PeriodicTaskIF* TaskFactory::newPeriodicTask(const char* name, int priority, uint32_t stackSize,
                                             double periodSeconds,
                                             DeadlineMissedFunction deadlineMissedFunction) {
  return new PeriodicPosixTask(name, priority, stackSize, periodSeconds, deadlineMissedFunction);
}

FixedTimeslotTaskIF* TaskFactory::newFixedTimeslotTask(
    const char* name, int priority, uint32_t stackSize, double periodSeconds,
    DeadlineMissedFunction deadlineMissedFunction) {
  return new FixedTimeslotTask(name, priority, stackSize, periodSeconds, deadlineMissedFunction);
}

ReturnCode TaskFactory::delayMs(uint32_t ms) { return PosixThread::sleepMs(ms); }
