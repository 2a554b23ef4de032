/*
 * Puts a lock around the bookkeeping of the underlying LocalPool. Storing, reserving an element
 * and plain reserving all meet in reserveLocked, while deletions, clears and queries take the same
 * mutex themselves and then call the unlocked base code. A guard holds the mutex until its scope
 * ends, and its result has to be checked before any shared state is touched.
 */
#include "framework/core/storagemanager/PoolManager.h"

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexGuard.h"

namespace {
using StoreGuard = BasicMutexGuard<Mutex>;
}  // namespace

// The guards need the concrete Mutex type, so the factory has to produce objects of that type for
// the cast to succeed.
PoolManager::PoolManager(ObjectId objectId, const PoolConfiguration& config,
                         bool spillsToHigherPools)
    : LocalPool(objectId, config, true, spillsToHigherPools),
      mutex(dynamic_cast<Mutex*>(MutexFactory::singleton()->newMutex())) {}

// The mutex goes back to the factory that made it. No other task may still be using the store,
// because the base part is torn down afterwards without a lock.
PoolManager::~PoolManager() { MutexFactory::singleton()->destroyMutex(mutex); }

inline ReturnCode PoolManager::reserveLocked(size_t size, StoreId* storeId, uint8_t** address,
                                             bool ignoreFault) {
  // Looked up before locking, which keeps the time under the mutex short.
  const size_t first = firstFittingSubPool(size);
  StoreGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (guard.result() != RESULT_OK) {
    return guard.result();
  }
  if (reserveIn(first, size, storeId, address)) {
    return RESULT_OK;
  }
  // The guard is still alive here, so no other task can reserve or delete between the failed first
  // try and the wider search.
  return reserveAfterFirstFit(first, size, storeId, address, ignoreFault);
}

ReturnCode PoolManager::reserveSpace(size_t size, StoreId* storeId, bool ignoreFault) {
  // The id is the only result handed back, so without a place for it the reserved element could
  // never be deleted.
  if (storeId == nullptr) {
    return RESULT_FAILED;
  }
  uint8_t* address = nullptr;
  return reserveLocked(size, storeId, &address, ignoreFault);
}

ReturnCode PoolManager::storeData(StoreId* storeId, const uint8_t* data, size_t size,
                                  bool ignoreFault) {
  // The guard lives inside reserveLocked, so the mutex is free again once the lambda returns.
  // Whatever storeWith does with the address after that runs without the lock.
  return storeWith(storeId, data, size, [&](StoreId* id, uint8_t** address) {
    return reserveLocked(size, id, address, ignoreFault);
  });
}

ReturnCode PoolManager::reserveElement(StoreId* storeId, size_t size, uint8_t** dataPtr,
                                       bool ignoreFault) {
  return reserveElementWith(storeId, dataPtr, [&](StoreId* id, uint8_t** address) {
    return reserveLocked(size, id, address, ignoreFault);
  });
}

ReturnCode PoolManager::deleteData(StoreId storeId) {
  StoreGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (guard.result() != RESULT_OK) {
    return guard.result();
  }
  return deleteElement(storeId);
}

ReturnCode PoolManager::deleteData(uint8_t* buffer, size_t size, StoreId* storeId) {
  StoreGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (guard.result() != RESULT_OK) {
    if (storeId != nullptr) {
      *storeId = INVALID_STORE_ID;
    }
    return guard.result();
  }
  // Located and deleted inside one hold of the mutex.
  return LocalPool::deleteData(buffer, size, storeId);
}

// A lock timeout also gives false, so false does not prove that the element is free.
bool PoolManager::hasEntry(StoreId storeId) {
  StoreGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  return guard.result() == RESULT_OK && isInUse(storeId);
}

void PoolManager::clearAllPools() {
  StoreGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (guard.result() == RESULT_OK) {
    clearAllElements();
  }
}

void PoolManager::clearSubPool(uint8_t subPoolIndex) {
  StoreGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (guard.result() == RESULT_OK) {
    clearSubPoolElements(subPoolIndex);
  }
}

uint16_t PoolManager::getFreeElements(uint8_t subPoolIndex) {
  StoreGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  return guard.result() == RESULT_OK ? LocalPool::getFreeElements(subPoolIndex) : 0;
}

// On a lock timeout neither the buffer nor *count changes, so a caller can tell from an unchanged
// count that nothing was written.
void PoolManager::reportFillLevels(uint8_t* buffer, uint8_t* count) {
  StoreGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (guard.result() == RESULT_OK) {
    writeFillLevels(buffer, count);
  }
}
