#pragma once

#include <pthread.h>

#include "framework/core/ipc/MutexIF.h"

// Operating-system mutex with priority inheritance, not recursive. Timed waits measure on the
// monotonic clock, so a jump of the real-time clock neither stretches nor cuts them.
class Mutex : public MutexIF {
 public:
  Mutex();
  ~Mutex() override;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  ReturnCode lock(LockWaitMode mode, uint32_t timeoutMs) override;
  ReturnCode unlock() override;

 private:
  pthread_mutex_t mutex;
};
