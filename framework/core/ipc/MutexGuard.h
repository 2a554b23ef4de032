#pragma once

#include "framework/core/ipc/MutexIF.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

// Holds a lock for the length of a scope. The guarded code reads result() to learn whether it
// may proceed; a failed lock is not unlocked at the end of the scope. M is the mutex's type: a
// guard of the concrete Mutex takes an uncontended lock inline.
template <typename M>
class BasicMutexGuard {
 public:
  explicit BasicMutexGuard(M* mutex, LockWaitMode mode = LockWaitMode::WAIT_FOREVER,
                           uint32_t timeoutMs = 0)
      : mutex(mutex) {
    if (mutex == nullptr) {
      reportFailure(RESULT_OK, timeoutMs, true);
      return;
    }
    lockResult = mutex->lock(mode, timeoutMs);
    if (lockResult != RESULT_OK) [[unlikely]] {
      reportFailure(lockResult, timeoutMs, false);
    }
  }

  ~BasicMutexGuard() {
    if (mutex != nullptr && lockResult == RESULT_OK) {
      mutex->unlock();
    }
  }

  BasicMutexGuard(const BasicMutexGuard&) = delete;
  BasicMutexGuard& operator=(const BasicMutexGuard&) = delete;

  ReturnCode result() const { return lockResult; }

 private:
  // The failure lines, out of the inlined fast path.
  [[gnu::noinline, gnu::cold]] static void reportFailure(ReturnCode result, uint32_t timeoutMs,
                                                         bool noMutex) {
    if (noMutex) {
      errorStream << "MutexGuard: Passed mutex is invalid!" << std::endl;
    } else if (result == MutexIF::MUTEX_TIMEOUT) {
      errorStream << "MutexGuard: Lock of mutex failed with timeout of " << timeoutMs
                  << " milliseconds!" << std::endl;
    } else {
      errorStream << "MutexGuard: Lock of Mutex failed with code " << result << std::endl;
    }
  }

  M* mutex;
  ReturnCode lockResult = RESULT_FAILED;
};

using MutexGuard = BasicMutexGuard<MutexIF>;
