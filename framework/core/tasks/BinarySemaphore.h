#pragma once

#include <semaphore.h>

#include "framework/core/tasks/SemaphoreIF.h"

// A counting semaphore limited to one; built available. Helpers sleep on it until work is
// handed to them. Timed waits measure on the monotonic clock.
class BinarySemaphore : public SemaphoreIF {
 public:
  BinarySemaphore();
  ~BinarySemaphore() override;
  BinarySemaphore(const BinarySemaphore&) = delete;
  BinarySemaphore& operator=(const BinarySemaphore&) = delete;

  ReturnCode acquire(LockWaitMode mode = LockWaitMode::WAIT_FOREVER,
                     uint32_t timeoutMs = 0) override;
  ReturnCode release() override;
  uint8_t getSemaphoreCounter() const override;

 private:
  mutable sem_t handle;
};
