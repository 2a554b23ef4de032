/*
 * Joins dataset registration with read and commit and adds the owner's pool lock; virtual bases
 * keep one shared copy of each parent interface.
 */
#pragma once

#include "framework/datapool/DataSetIF.h"
#include "framework/datapool/ReadCommitIF.h"

class PoolDataSetIF : virtual public DataSetIF, virtual public ReadCommitIF {
 public:
  ~PoolDataSetIF() override = default;
  virtual ReturnCode lockOwnerPool(LockWaitMode mode = LockWaitMode::WAIT_TIMEOUT,
                                   uint32_t timeoutMs = localpool::DEFAULT_LOCK_TIMEOUT_MS) = 0;
  virtual ReturnCode unlockOwnerPool() = 0;
  virtual bool isDataValid() const = 0;
};
