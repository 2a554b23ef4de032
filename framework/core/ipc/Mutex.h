#pragma once

#include <pthread.h>
#include <time.h>

#include "framework/core/ipc/MutexIF.h"

// Operating-system mutex with priority inheritance, not recursive. Timed waits measure on the
// monotonic clock, so a jump of the real-time clock neither stretches nor cuts them; where the
// kernel refuses a monotonic timed wait on such a mutex, they measure on the real-time clock.
class Mutex final : public MutexIF {
 public:
  Mutex();
  ~Mutex() override;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // The uncontended paths are inline, for callers that hold the concrete mutex: every mode takes
  // a free lock in one attempt, without reading a clock.
  ReturnCode lock(LockWaitMode mode, uint32_t timeoutMs) override {
    int status = mode == LockWaitMode::TRY_ONCE || mode == LockWaitMode::WAIT_TIMEOUT
                     ? pthread_mutex_trylock(&mutex)
                     : pthread_mutex_lock(&mutex);
    if (status == 0) [[likely]] {
      return RESULT_OK;
    }
    return lockAfterFirstAttempt(mode, timeoutMs, status);
  }
  ReturnCode unlock() override {
    int status = pthread_mutex_unlock(&mutex);
    if (status == 0) [[likely]] {
      return RESULT_OK;
    }
    return unlockFailed(status);
  }

  // Start-up check whether the kernel takes a monotonic timed lock on a priority-inheritance
  // mutex; where it refuses, timed locks use the real-time clock from now on, said in one line.
  // Tests pass their own lock call. Returns true for the monotonic clock.
  static bool checkTimedLockClock(int (*lock)(pthread_mutex_t*, clockid_t,
                                              const timespec*) = nullptr);
  static bool timedLocksAreMonotonic();

 private:
  // The contended and failed cases, out of the fast path.
  [[gnu::noinline]] ReturnCode lockAfterFirstAttempt(LockWaitMode mode, uint32_t timeoutMs,
                                                     int status);
  [[gnu::noinline]] static ReturnCode unlockFailed(int status);

  pthread_mutex_t mutex;
};
