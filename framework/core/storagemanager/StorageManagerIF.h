#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/storagemanager/StorageAccessor.h"
#include "framework/core/storagemanager/StoreId.h"

// A store of fixed-size elements named by StoreIds. Whoever holds an id owns the element and
// deletes it when done.
class StorageManagerIF {
 public:
  // No sub-pool's elements are large enough (with spilling: no free element in any that fits).
  static constexpr ReturnCode STORE_DATA_TOO_LARGE = makeReturnCode(ifid::STORAGE_MANAGER_IF, 1);
  // The fitting sub-pool has no free element.
  static constexpr ReturnCode STORE_FULL = makeReturnCode(ifid::STORAGE_MANAGER_IF, 2);
  // Sub-pool or element index out of range.
  static constexpr ReturnCode STORE_ILLEGAL_ID = makeReturnCode(ifid::STORAGE_MANAGER_IF, 3);
  // The element is free.
  static constexpr ReturnCode STORE_DATA_NOT_FOUND = makeReturnCode(ifid::STORAGE_MANAGER_IF, 4);
  // The pointer lies in no sub-pool.
  static constexpr ReturnCode STORE_ILLEGAL_ADDRESS = makeReturnCode(ifid::STORAGE_MANAGER_IF, 5);
  // An element size of 0xFFFFFFFF in the configuration.
  static constexpr ReturnCode STORE_POOL_TOO_LARGE = makeReturnCode(ifid::STORAGE_MANAGER_IF, 6);

  static constexpr StoreId INVALID_ADDRESS = INVALID_STORE_ID;

  virtual ~StorageManagerIF() = default;

  // Copies size bytes into a new element; without storeId (the only way back to the element)
  // nothing is stored and the result is RESULT_FAILED.
  virtual ReturnCode storeData(StoreId* storeId, const uint8_t* data, size_t size,
                               bool ignoreFault = false) = 0;
  virtual ReturnCode deleteData(StoreId storeId) = 0;
  // Deletes the element the pointer falls in; storeId (may be none) receives its id, or
  // INVALID_STORE_ID when the pointer lies in no sub-pool.
  virtual ReturnCode deleteData(uint8_t* buffer, size_t size, StoreId* storeId = nullptr) = 0;
  // The accessor deletes the element when destroyed, unless told keepInStore. An accessor whose
  // read failed deletes nothing.
  virtual std::pair<ReturnCode, ConstStorageAccessor> readData(StoreId storeId) = 0;
  virtual ReturnCode readData(StoreId storeId, ConstStorageAccessor& accessor) = 0;
  // Writable address of the element (none on failure) and its recorded size.
  virtual ReturnCode accessData(StoreId storeId, uint8_t** packetPtr, size_t* size) = 0;
  virtual std::pair<ReturnCode, StorageAccessor> accessData(StoreId storeId) = 0;
  virtual ReturnCode accessData(StoreId storeId, StorageAccessor& accessor) = 0;
  // Read-only address of the element (unchanged on failure) and its recorded size.
  virtual ReturnCode readData(StoreId storeId, const uint8_t** packetPtr, size_t* size) = 0;
  // Reserves an element of size bytes for the caller to fill.
  virtual ReturnCode reserveElement(StoreId* storeId, size_t size, uint8_t** dataPtr,
                                    bool ignoreFault = false) = 0;
  virtual bool hasEntry(StoreId storeId) = 0;
  virtual void clearAllPools() = 0;
  virtual void clearSubPool(uint8_t subPoolIndex) = 0;
  // One byte per sub-pool (percent in use), then their mean; each byte adds 1 to *count.
  virtual void reportFillLevels(uint8_t* buffer, uint8_t* count) = 0;
  // Bytes of all data blocks; additionalSize (may be none) gets the bytes of the size lists.
  virtual size_t getTotalSize(size_t* additionalSize) = 0;
  virtual uint8_t getSubPoolCount() const = 0;
  // The most bytes one element holds (0 without sub-pools): anything longer can never be stored.
  virtual size_t getLargestElementSize() const = 0;
  // Free elements of a sub-pool (0 for an index out of range, or when it cannot be told now).
  virtual uint16_t getFreeElements(uint8_t subPoolIndex) = 0;
};
