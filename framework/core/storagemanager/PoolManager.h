#pragma once

#include "framework/core/ipc/Mutex.h"
#include "framework/core/storagemanager/LocalPool.h"

// A LocalPool that any task may use: reservation, deletion and the operations that touch the
// bookkeeping of elements the caller does not own (clears, fill levels, hasEntry) hold the
// store's mutex. Reading and writing an element needs no lock: only the holder of its id uses it.
// When the mutex cannot be had within the timeout, the operation changes nothing and returns the
// lock's code.
class PoolManager : public LocalPool {
 public:
  static constexpr uint32_t LOCK_TIMEOUT_MS = 20;

  // With spilling, a request whose sub-pool is full takes an element of a larger one.
  PoolManager(ObjectId objectId, const PoolConfiguration& config, bool spillsToHigherPools = false);
  ~PoolManager() override;

  // The reservation under the lock, called directly (not through the table of virtual calls).
  ReturnCode storeData(StoreId* storeId, const uint8_t* data, size_t size,
                       bool ignoreFault = false) override;
  ReturnCode reserveElement(StoreId* storeId, size_t size, uint8_t** dataPtr,
                            bool ignoreFault = false) override;
  ReturnCode deleteData(StoreId storeId) override;
  ReturnCode deleteData(uint8_t* buffer, size_t size, StoreId* storeId = nullptr) override;
  bool hasEntry(StoreId storeId) override;
  void clearAllPools() override;
  void clearSubPool(uint8_t subPoolIndex) override;
  void reportFillLevels(uint8_t* buffer, uint8_t* count) override;
  uint16_t getFreeElements(uint8_t subPoolIndex) override;

 protected:
  ReturnCode reserveSpace(size_t size, StoreId* storeId, bool ignoreFault) final;

  // The reservation under one hold of the mutex, giving the element's address too: the first
  // fitting sub-pool inline, the general reservation (spilling, failures) only when it is full.
  [[gnu::always_inline]] inline ReturnCode reserveLocked(size_t size, StoreId* storeId,
                                                         uint8_t** address, bool ignoreFault);

  // The factory's mutex as its concrete type, so the guards lock it inline.
  Mutex* mutex;
};
