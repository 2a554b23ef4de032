#pragma once

#include <cstdint>

#include "framework/core/ipc/Mutex.h"
#include "framework/datapool/DataSetIF.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/datapool/MarkChangedIF.h"
#include "framework/datapool/PoolCopy.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/datapool/PoolVariableIF.h"
#include "framework/datapool/localPoolDefinitions.h"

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
  void setAccessMode(AccessMode mode) override;
  LocalPoolId getLocalPoolId() const override { return localPoolId; }
  bool isDataValid() const override { return copy.state.valid; }
  void setDataValid(bool isValid) override { copy.state.valid = isValid; }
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
  // Runs readUnguarded (or commitUnguarded) under the owner's pool lock; one copy of the code
  // each way, so neither tests the direction again.
  template <bool READING>
  ReturnCode underPoolLock(LockWaitMode mode, uint32_t timeoutMs);
  // Called from the destructor of the complete variable: a variable destroyed while its set is
  // read is marked invalid and committed, then it leaves the set.
  void departFromSet();

  // Called from the constructor of the complete variable: where its values live.
  void bindValues(void* value, void* readValue, uint16_t bytes) {
    copy.value = static_cast<uint8_t*>(value);
    copy.readValue = static_cast<uint8_t*>(readValue);
    copy.valueBytes = bytes;
  }
  // Finds the entry of type T unless the copy is resolved. With wholeValue, an entry shorter
  // than the variable is refused (RESULT_FAILED, nothing printed) and stays unresolved.
  template <typename T>
  ReturnCode resolveEntry(bool wholeValue);

  LocalPoolId localPoolId = NO_PARAMETER;
  bool changed = false;
  AccessMode readWriteMode = AccessMode::READ_WRITE;
  LocalDataPoolManager* hkManager = nullptr;
  PoolCopy copy;

 private:
  void updatePassFlags();

  PoolDataSetBase* joinedSet = nullptr;
  MutexIF* mutex = nullptr;
  // The same mutex as its concrete type, whose uncontended lock is inline; none for another kind.
  Mutex* concreteMutex = nullptr;
};

template <typename T>
ReturnCode LocalPoolObjectBase::resolveEntry(bool wholeValue) {
  if (copy.resolved()) {
    return RESULT_OK;
  }
  copy.forget();
  PoolEntry<T>* entry = nullptr;
  ReturnCode result = hkManager->fetchPoolEntry<T>(localPoolId, &entry);
  if (result != RESULT_OK) {
    return result;
  }
  if (wholeValue && entry->getByteLength() < copy.valueBytes) {
    return RESULT_FAILED;
  }
  copy.resolve(entry->getTypedAddress(), entry->validAddress(), entry->getByteLength(),
               hkManager->mapGenerationAddress());
  return RESULT_OK;
}
