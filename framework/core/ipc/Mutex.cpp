#include "framework/core/ipc/Mutex.h"

#include <cerrno>
#include <ctime>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

namespace {

timespec deadlineAfter(uint32_t timeoutMs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 64-bit nanoseconds: a long timeout must not overflow.
  uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000ULL +
                static_cast<uint64_t>(now.tv_nsec) + static_cast<uint64_t>(timeoutMs) * 1000000ULL;
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(ns / 1000000000ULL);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000ULL);
  return deadline;
}

}  // namespace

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

ReturnCode Mutex::lock(LockWaitMode mode, uint32_t timeoutMs) {
  int status = 0;
  switch (mode) {
    case LockWaitMode::TRY_ONCE:
      status = pthread_mutex_trylock(&mutex);
      break;
    case LockWaitMode::WAIT_TIMEOUT: {
      timespec deadline = deadlineAfter(timeoutMs);
      status = pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &deadline);
      break;
    }
    case LockWaitMode::WAIT_FOREVER:
    default:
      status = pthread_mutex_lock(&mutex);
      break;
  }
  switch (status) {
    case 0:
      return RESULT_OK;
    case EINVAL:
      return MUTEX_INVALID;
    case EBUSY:
      return MUTEX_BUSY;
    case EAGAIN:
      return MUTEX_LOCK_LIMIT;
    case EDEADLK:
      return MUTEX_DEADLOCK;
    case ETIMEDOUT:
      return MUTEX_TIMEOUT;
    default:
      return RESULT_FAILED;
  }
}

ReturnCode Mutex::unlock() {
  int status = pthread_mutex_unlock(&mutex);
  switch (status) {
    case 0:
      return RESULT_OK;
    case EINVAL:
      return MUTEX_UNLOCK_INVALID;
    case EAGAIN:
      return MUTEX_LOCK_LIMIT;
    case EPERM:
      return MUTEX_NOT_OWNER;
    default:
      return RESULT_FAILED;
  }
}

MutexFactory* MutexFactory::singleton() {
  static MutexFactory factory;
  return &factory;
}

MutexIF* MutexFactory::newMutex() { return new Mutex(); }

void MutexFactory::destroyMutex(MutexIF* mutex) { delete mutex; }
