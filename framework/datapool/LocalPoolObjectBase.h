#pragma once

#include <cstdint>

#include "framework/datapool/DataSetIF.h"
#include "framework/datapool/MarkChangedIF.h"
#include "framework/datapool/PoolVariableIF.h"
#include "framework/datapool/localPoolDefinitions.h"

class LocalDataPoolManager;
class PoolDataSetBase;

// Common part of pool variables and vectors: finds the owner's pool manager and joins the set.
class LocalPoolObjectBase : public PoolVariableIF, public MarkChangedIF {
 public:
  LocalPoolObjectBase(ObjectId poolOwner, LocalPoolId poolId, DataSetIF* dataSet = nullptr,
                      AccessMode setReadWriteMode = AccessMode::READ_WRITE);
  ~LocalPoolObjectBase() override = default;
  LocalPoolObjectBase(const LocalPoolObjectBase&) = delete;
  LocalPoolObjectBase& operator=(const LocalPoolObjectBase&) = delete;

  AccessMode getAccessMode() const override { return readWriteMode; }
  void setAccessMode(AccessMode mode) override { readWriteMode = mode; }
  LocalPoolId getLocalPoolId() const override { return localPoolId; }
  bool isDataValid() const override { return valid; }
  void setDataValid(bool isValid) override { valid = isValid; }
  void markChanged(bool isChanged) override { changed = isChanged; }
  bool wasChanged() const override { return changed; }

  // One pass under the owner's pool lock.
  ReturnCode read(LockWaitMode mode = LockWaitMode::WAIT_TIMEOUT,
                  uint32_t timeoutMs = localpool::DEFAULT_LOCK_TIMEOUT_MS) override;
  ReturnCode commit(LockWaitMode mode = LockWaitMode::WAIT_TIMEOUT,
                    uint32_t timeoutMs = localpool::DEFAULT_LOCK_TIMEOUT_MS) override;

  LocalDataPoolManager* getPoolManager() const { return hkManager; }
  // The set this variable joined goes away first: forget it.
  void leaveSet() { joinedSet = nullptr; }

  // Code returned by every access of a variable that found no pool manager.
  static constexpr ReturnCode NO_POOL_MANAGER = RESULT_FAILED;

 protected:
  void reportReadCommitError(const char* variableType, ReturnCode error, bool read,
                             ObjectId objectId, LocalPoolId lpId) const;
  ObjectId ownerObjectId() const;
  MutexIF* poolMutex() const;
  // RESULT_OK when a read (or commit) may go to the pool: the access mode allows it (else the
  // report line and VARIABLE_WRONG_ACCESS_MODE) and a pool manager exists.
  ReturnCode checkAccess(bool reading, const char* variableType) const;
  // Runs readUnguarded (or commitUnguarded) under the owner's pool lock.
  ReturnCode underPoolLock(bool reading, LockWaitMode mode, uint32_t timeoutMs);
  // Called from the destructor of the complete variable: a variable destroyed while its set is
  // read is marked invalid and committed, then it leaves the set.
  void departFromSet();

  LocalPoolId localPoolId = NO_PARAMETER;
  bool valid = false;
  bool changed = false;
  AccessMode readWriteMode = AccessMode::READ_WRITE;
  LocalDataPoolManager* hkManager = nullptr;

 private:
  PoolDataSetBase* joinedSet = nullptr;
};
