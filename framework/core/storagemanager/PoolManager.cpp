#include "framework/core/storagemanager/PoolManager.h"

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexGuard.h"

namespace {
using StoreGuard = BasicMutexGuard<Mutex>;
}  // namespace

PoolManager::PoolManager(ObjectId objectId, const PoolConfiguration& config,
                         bool spillsToHigherPools)
    : LocalPool(objectId, config, true, spillsToHigherPools),
      mutex(dynamic_cast<Mutex*>(MutexFactory::singleton()->newMutex())) {}

PoolManager::~PoolManager() { MutexFactory::singleton()->destroyMutex(mutex); }

ReturnCode PoolManager::reserveSpace(size_t size, StoreId* storeId, bool ignoreFault) {
  StoreGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (guard.result() != RESULT_OK) {
    return guard.result();
  }
  if (storeId != nullptr && reserveFirstFit(size, storeId)) {
    return RESULT_OK;
  }
  // Full, too large or no id: the general reservation spills or reports it.
  return LocalPool::reserveSpace(size, storeId, ignoreFault);
}

ReturnCode PoolManager::storeData(StoreId* storeId, const uint8_t* data, size_t size,
                                  bool ignoreFault) {
  return storeWith(storeId, data, size, [&](StoreId* id) {
    return PoolManager::reserveSpace(size, id, ignoreFault);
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
  MutexGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  return guard.result() == RESULT_OK ? LocalPool::getFreeElements(subPoolIndex) : 0;
}

void PoolManager::reportFillLevels(uint8_t* buffer, uint8_t* count) {
  StoreGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (guard.result() == RESULT_OK) {
    writeFillLevels(buffer, count);
  }
}
