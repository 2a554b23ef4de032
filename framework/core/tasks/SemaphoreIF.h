/*
 * Abstract semaphore: acquiring with a wait mode and timeout, releasing, and reading the counter,
 * with result codes of its own.
 */
#pragma once

#include <cstdint>

#include "framework/core/ipc/MutexIF.h"
#include "framework/core/returnvalues/ReturnCode.h"

class SemaphoreIF {
 public:
  static constexpr ReturnCode SEMAPHORE_TIMEOUT = makeReturnCode(ifid::SEMAPHORE_IF, 0x01);
  static constexpr ReturnCode SEMAPHORE_NOT_OWNED = makeReturnCode(ifid::SEMAPHORE_IF, 0x02);
  static constexpr ReturnCode SEMAPHORE_INVALID = makeReturnCode(ifid::SEMAPHORE_IF, 0x03);

  virtual ~SemaphoreIF() = default;
  /* Default arguments follow the static type, so calls through this interface use these, whatever
     an override declares. */
  virtual ReturnCode acquire(LockWaitMode mode = LockWaitMode::WAIT_FOREVER,
                             uint32_t timeoutMs = 0) = 0;
  virtual ReturnCode release() = 0;
  virtual uint8_t getSemaphoreCounter() const = 0;
};
