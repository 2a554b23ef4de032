#pragma once

#include <cstdint>

#include "framework/core/ipc/MutexIF.h"
#include "framework/datapool/localPoolDefinitions.h"

// Copy from and back to the pool under the owner's pool lock.
class ReadCommitIF {
 public:
  virtual ~ReadCommitIF() = default;
  virtual ReturnCode read(LockWaitMode mode = LockWaitMode::WAIT_TIMEOUT,
                          uint32_t timeoutMs = localpool::DEFAULT_LOCK_TIMEOUT_MS) = 0;
  virtual ReturnCode commit(LockWaitMode mode = LockWaitMode::WAIT_TIMEOUT,
                            uint32_t timeoutMs = localpool::DEFAULT_LOCK_TIMEOUT_MS) = 0;
  // The copies without taking the lock; for a pass that already holds it.
  virtual ReturnCode readUnguarded() {
    return read(LockWaitMode::WAIT_TIMEOUT, localpool::DEFAULT_LOCK_TIMEOUT_MS);
  }
  virtual ReturnCode commitUnguarded() {
    return commit(LockWaitMode::WAIT_TIMEOUT, localpool::DEFAULT_LOCK_TIMEOUT_MS);
  }
  // Ends a pass whose read failed without writing anything back: the local copies are stale
  // defaults, and a commit would overwrite the owner's newer data with them.
  virtual void abandonRead() {}
};
