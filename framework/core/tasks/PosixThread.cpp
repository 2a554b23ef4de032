#include "framework/core/tasks/PosixThread.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/tasks/TaskDefinitions.h"

namespace {

constexpr const char* CLASS_NAME = "PosixThread";
constexpr const char* FUNCTION_NAME = "createTask";

// Whether a refused SCHED_FIFO may fall back to normal scheduling (a profile's seam), and the
// warning about it, printed once per process.
std::atomic<bool> fifoFallbackAllowed{false};
std::atomic<bool> fifoRefusalReported{false};

size_t pageSize() {
  const long value = sysconf(_SC_PAGESIZE);
  return value > 0 ? static_cast<size_t>(value) : 4096;
}

void printFailure(const char* call, int error) {
  errno = error;
  printOsError(CLASS_NAME, FUNCTION_NAME, call);
}

void printCapabilityHint() {
  errorStream << "For VOLN_USE_REALTIME_FOR_LINUX == 1 make sure to call "
              << "\"all sudo setcap 'cap_sys_nice=eip'\" on the application or set "
                 "/etc/security/limit.conf"
              << std::endl;
}

// Sleeps the whole time even when a signal interrupts the sleep.
bool sleepNs(uint64_t ns) {
  timespec remaining{};
  remaining.tv_sec = static_cast<time_t>(ns / 1000000000ULL);
  remaining.tv_nsec = static_cast<long>(ns % 1000000000ULL);
  while (nanosleep(&remaining, &remaining) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

PosixThread::PosixThread(const char* name_, int priority_, uint32_t stackSize_)
    : priority(priority_), stackSize(stackSize_) {
  if (name_ != nullptr) {
    snprintf(name, sizeof(name), "%s", name_);
  }
}

void PosixThread::allowSchedulingFallback(bool allowed) { fifoFallbackAllowed.store(allowed); }

uint64_t PosixThread::monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000ULL +
         static_cast<uint64_t>(now.tv_nsec) / 1000000ULL;
}

bool PosixThread::sleepUntilNextPeriod(uint64_t& lastWakeMs, uint64_t periodMs) {
  const uint64_t now = monotonicMs();
  const uint64_t next = lastWakeMs + periodMs;
  if (next <= now) {
    lastWakeMs = now;
    return false;
  }
  lastWakeMs = next;
  sleepNs((next - now) * 1000000ULL);
  return true;
}

uint64_t PosixThread::monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

bool PosixThread::sleepUntilNextPeriodNs(uint64_t& lastWakeNs, uint64_t periodNs) {
  const uint64_t next = lastWakeNs + periodNs;
  if (next <= monotonicNs()) {
    lastWakeNs = monotonicNs();
    return false;
  }
  lastWakeNs = next;
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(next / 1000000000ULL);
  deadline.tv_nsec = static_cast<long>(next % 1000000000ULL);
  // A signal ends the sleep early; the deadline stays the same.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
  return true;
}

ReturnCode PosixThread::sleepMs(uint32_t ms) {
  return sleepNs(static_cast<uint64_t>(ms) * 1000000ULL) ? RESULT_OK : RESULT_FAILED;
}

void* PosixThread::mapStack(size_t& usableSize) {
  const size_t page = pageSize();
  const size_t requested = static_cast<size_t>(stackSize);
  void* base = MAP_FAILED;
  size_t usable = 0;
  if (requested <= (SIZE_MAX - 2 * page) / STACK_SCALE) {
    usable = (requested * STACK_SCALE + page - 1) / page * page;
    base = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  } else {
    errno = ENOMEM;
  }
  if (base == MAP_FAILED) {
    if (errno == ENOMEM) {
      errorStream << "PosixThread::createTask: Insufficient memory for the requested "
                  << stackSize / 1000000 << " MB" << std::endl;
      printOsError(CLASS_NAME, FUNCTION_NAME, "ENOMEM");
    } else if (errno == EINVAL) {
      errorStream << "PosixThread::createTask: Wrong alignment argument!" << std::endl;
      printOsError(CLASS_NAME, FUNCTION_NAME, "EINVAL");
    }
    return nullptr;
  }
  // The lowest page stays inaccessible: an overflowing stack faults there instead of
  // overwriting whatever lies below.
  if (mprotect(base, page, PROT_NONE) != 0) {
    printOsError(CLASS_NAME, FUNCTION_NAME, "mprotect");
  }
  usableSize = usable;
  return static_cast<uint8_t*>(base) + page;
}

int PosixThread::createThread(pthread_attr_t& attributes, void* (*body)(void*), void* argument) {
  int status = pthread_create(&thread, &attributes, body, argument);
  if (status == EPERM && fifoFallbackAllowed.load()) {
    // A machine that may refuse real-time scheduling runs its tasks with normal scheduling
    // then, and says so once.
    if (!fifoRefusalReported.exchange(true)) {
      printFailure("pthread_create", status);
      printCapabilityHint();
      warningStream << "PosixThread::createTask: SCHED_FIFO refused, tasks run with normal "
                       "scheduling"
                    << std::endl;
    }
    sched_param normal{};
    normal.sched_priority = 0;
    pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    pthread_attr_setschedparam(&attributes, &normal);
    status = pthread_create(&thread, &attributes, body, argument);
  }
  return status;
}

ReturnCode PosixThread::createTask(void* (*body)(void*), void* argument) {
  if (created || body == nullptr) {
    return RESULT_FAILED;
  }
  pthread_attr_t attributes;
  int status = pthread_attr_init(&attributes);
  if (status != 0) {
    // Nothing below may use attributes that were never initialised.
    printFailure("pthread_attr_init", status);
    return RESULT_FAILED;
  }

  size_t usable = 0;
  void* stack = mapStack(usable);
  if (stack == nullptr) {
    pthread_attr_destroy(&attributes);
    return RESULT_FAILED;
  }
  const size_t page = pageSize();
  status = pthread_attr_setstack(&attributes, stack, usable);
  if (status != 0) {
    printFailure("pthread_attr_setstack", status);
    warningStream << "Make sure the specified stack size is valid and is larger than the "
                     "minimum allowed stack size."
                  << std::endl;
    // The thread gets the library's default stack; this mapping is of no use.
    munmap(static_cast<uint8_t*>(stack) - page, usable + page);
    stack = nullptr;
  }

  status = pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
  if (status != 0) printFailure("pthread_attr_setinheritsched", status);
  status = pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
  if (status != 0) printFailure("pthread_attr_setschedpolicy", status);
  sched_param scheduling{};
  scheduling.sched_priority = priority;
  status = pthread_attr_setschedparam(&attributes, &scheduling);
  if (status != 0) printFailure("pthread_attr_setschedparam", status);

  // Threads inherit the mask, so SIGUSR1 sent to the process reaches none of them.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  status = pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  if (status != 0) printFailure("pthread_sigmask", status);

  taskBody = body;
  taskArgument = argument;
  status = createThread(attributes, threadEntry, this);
  if (status != 0) {
    printFailure("pthread_create", status);
    printCapabilityHint();
    pthread_attr_destroy(&attributes);
    if (stack != nullptr) munmap(static_cast<uint8_t*>(stack) - page, usable + page);
    return RESULT_FAILED;
  }
  created = true;

  status = pthread_attr_destroy(&attributes);
  if (status != 0) printFailure("pthread_attr_destroy", status);
  // The stack stays mapped for the life of the process.
  return RESULT_OK;
}

void* PosixThread::threadEntry(void* self) {
  auto* thread = static_cast<PosixThread*>(self);
  // Named by the thread itself before any of its work, so that even the first cycle (and a
  // deadline missed in it) runs under the task's name.
  int status = pthread_setname_np(pthread_self(), thread->name);
  if (status != 0) printFailure("pthread_setname_np", status);
  return thread->taskBody(thread->taskArgument);
}

void PosixThread::joinForTests() {
  stopFlag.store(true, std::memory_order_relaxed);
  if (created) {
    pthread_join(thread, nullptr);
    created = false;
  }
}

void task::printMissedDeadline() {
  char name[20] = {};
  int status = pthread_getname_np(pthread_self(), name, sizeof(name));
  if (status != 0) {
    warningStream << "task::printMissedDeadline: Unknown task name" << status << std::endl;
    return;
  }
  // A task that misses every deadline (a silent device in its slots) prints once, then counts;
  // the count follows with the first miss after a quiet spell.
  thread_local RepeatedLine missed(MISSED_DEADLINE_QUIET_MS);
  missed.occurred([&](uint32_t more) {
    warningStream << "task::printMissedDeadline: " << name;
    warningStream << RepeatedLine::countSuffix(more) << std::endl;
  });
}
