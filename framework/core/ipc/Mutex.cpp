#include "framework/core/ipc/Mutex.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/serviceinterface/OsError.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

namespace {

using ClockLock = int (*)(pthread_mutex_t*, clockid_t, const timespec*);

// The clock timed waits measure on. Priority-inheritance mutexes need kernel support for a
// monotonic timed lock; where the kernel refuses it, the real-time clock serves instead.
std::atomic<clockid_t> timedLockClock{CLOCK_MONOTONIC};

timespec deadlineAfter(clockid_t clock, uint32_t timeoutMs) {
  timespec now{};
  clock_gettime(clock, &now);
  // 64-bit nanoseconds: a long timeout must not overflow.
  uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000ULL +
                static_cast<uint64_t>(now.tv_nsec) + static_cast<uint64_t>(timeoutMs) * 1000000ULL;
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(ns / 1000000000ULL);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000ULL);
  return deadline;
}

// The wait of a timed lock whose first attempt found the mutex held.
int timedWait(pthread_mutex_t* mutex, uint32_t timeoutMs) {
  clockid_t clock = timedLockClock.load(std::memory_order_relaxed);
  timespec deadline = deadlineAfter(clock, timeoutMs);
  if (clock == CLOCK_MONOTONIC) {
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  }
  return pthread_mutex_timedlock(mutex, &deadline);
}

// Codes only: a busy or timed-out lock is an answer, not a failure to print.
constexpr oserror::Row LOCK_ERRORS[] = {
    {0, RESULT_OK, false},
    {EINVAL, MutexIF::MUTEX_INVALID, false},
    {EBUSY, MutexIF::MUTEX_BUSY, false},
    {EAGAIN, MutexIF::MUTEX_LOCK_LIMIT, false},
    {EDEADLK, MutexIF::MUTEX_DEADLOCK, false},
    {ETIMEDOUT, MutexIF::MUTEX_TIMEOUT, false},
};
constexpr oserror::Row UNLOCK_ERRORS[] = {
    {0, RESULT_OK, false},
    {EINVAL, MutexIF::MUTEX_UNLOCK_INVALID, false},
    {EAGAIN, MutexIF::MUTEX_LOCK_LIMIT, false},
    {EPERM, MutexIF::MUTEX_NOT_OWNER, false},
};

struct Probe {
  pthread_mutex_t mutex;
  ClockLock lock;
  int status;
};

// A contended lock reaches the kernel: only then is the clock checked.
void* probeContender(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  timespec deadline = deadlineAfter(CLOCK_MONOTONIC, 0);
  probe->status = probe->lock(&probe->mutex, CLOCK_MONOTONIC, &deadline);
  return nullptr;
}

}  // namespace

bool Mutex::checkTimedLockClock(ClockLock lock) {
  Probe probe{};
  probe.lock = lock != nullptr ? lock : pthread_mutex_clocklock;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(&probe.mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  pthread_mutex_lock(&probe.mutex);
  pthread_t contender{};
  bool ran = pthread_create(&contender, nullptr, probeContender, &probe) == 0;
  if (ran) {
    pthread_join(contender, nullptr);
  }
  pthread_mutex_unlock(&probe.mutex);
  pthread_mutex_destroy(&probe.mutex);
  bool monotonic = !ran || probe.status == ETIMEDOUT;
  timedLockClock.store(monotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME);
  if (!monotonic) {
    warningStream << "Mutex: monotonic timed lock refused, timed locks wait on the real-time "
                     "clock"
                  << std::endl;
  }
  return monotonic;
}

bool Mutex::timedLocksAreMonotonic() {
  return timedLockClock.load(std::memory_order_relaxed) == CLOCK_MONOTONIC;
}

Mutex::Mutex() {
  pthread_mutexattr_t attr;
  int status = pthread_mutexattr_init(&attr);
  if (status != 0) {
    errno = status;
    printOsError("Mutex", "Mutex", "pthread_mutexattr_init");
  }
  status = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
  if (status != 0) {
    errno = status;
    printOsError("Mutex", "Mutex", "pthread_mutexattr_setprotocol");
  }
  // Error checking makes a relock or a foreign unlock a reported error instead of a hang.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  status = pthread_mutex_init(&mutex, &attr);
  if (status != 0) {
    errno = status;
    printOsError("Mutex", "Mutex", "pthread_mutex_init");
  }
  status = pthread_mutexattr_destroy(&attr);
  if (status != 0) {
    errno = status;
    printOsError("Mutex", "Mutex", "pthread_mutexattr_destroy");
  }
}

Mutex::~Mutex() { pthread_mutex_destroy(&mutex); }

ReturnCode Mutex::lockAfterFirstAttempt(LockWaitMode mode, uint32_t timeoutMs, int status) {
  if (mode == LockWaitMode::WAIT_TIMEOUT && status == EBUSY) {
    status = timedWait(&mutex, timeoutMs);
  }
  return oserror::translate(LOCK_ERRORS, status, "Mutex", "lock");
}

ReturnCode Mutex::unlockFailed(int status) {
  return oserror::translate(UNLOCK_ERRORS, status, "Mutex", "unlock");
}

MutexFactory* MutexFactory::singleton() {
  static MutexFactory factory;
  return &factory;
}

MutexIF* MutexFactory::newMutex() { return new Mutex(); }

void MutexFactory::destroyMutex(MutexIF* mutex) { delete mutex; }
