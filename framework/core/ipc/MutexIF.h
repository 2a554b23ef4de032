#pragma once

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"

// How long a lock or acquire request may wait.
enum class LockWaitMode : uint8_t {
  TRY_ONCE = 0,      // one attempt, no waiting
  WAIT_TIMEOUT = 1,  // wait up to the given milliseconds
  WAIT_FOREVER = 2,  // wait without limit
};

class MutexIF {
 public:
  static constexpr ReturnCode MUTEX_INVALID = makeReturnCode(ifid::MUTEX_IF, 0x04);
  static constexpr ReturnCode MUTEX_BUSY = makeReturnCode(ifid::MUTEX_IF, 0x05);
  static constexpr ReturnCode MUTEX_UNLOCK_INVALID = makeReturnCode(ifid::MUTEX_IF, 0x06);
  static constexpr ReturnCode MUTEX_LOCK_LIMIT = makeReturnCode(ifid::MUTEX_IF, 0x07);
  static constexpr ReturnCode MUTEX_DEADLOCK = makeReturnCode(ifid::MUTEX_IF, 0x08);
  static constexpr ReturnCode MUTEX_NOT_OWNER = makeReturnCode(ifid::MUTEX_IF, 0x09);
  static constexpr ReturnCode MUTEX_TIMEOUT = makeReturnCode(ifid::MUTEX_IF, 0x0A);

  virtual ReturnCode lock(LockWaitMode mode, uint32_t timeoutMs) = 0;
  virtual ReturnCode unlock() = 0;
  virtual ~MutexIF() = default;
};
