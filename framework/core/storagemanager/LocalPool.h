#pragma once

#include <vector>

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/storagemanager/PoolConfiguration.h"
#include "framework/core/storagemanager/StorageManagerIF.h"

// A store: sub-pools of equal-sized elements, allocated once at construction and never grown.
// A request for n bytes takes the lowest free element of the first sub-pool whose elements hold
// n bytes; when that sub-pool is full it fails with STORE_FULL (or, with spilling, tries the
// following sub-pools). Not locked: its owner serialises access (PoolManager adds a mutex).
// Each sub-pool keeps its free elements as a bit set with the first word that may hold a free
// one, so a reservation takes the lowest free element without walking the used ones.
class LocalPool : public SystemObject, public StorageManagerIF {
 public:
  static constexpr uint32_t STORAGE_FREE = 0xFFFFFFFF;
  static constexpr uint8_t MAX_SUB_POOLS = 255;

  LocalPool(ObjectId objectId, const PoolConfiguration& config, bool registered = false,
            bool spillsToHigherPools = false);
  ~LocalPool() override;

  // Resolves the internal error reporter; checks the configuration.
  ReturnCode initialize() override;

  ReturnCode storeData(StoreId* storeId, const uint8_t* data, size_t size,
                       bool ignoreFault = false) override;
  ReturnCode reserveElement(StoreId* storeId, size_t size, uint8_t** dataPtr,
                            bool ignoreFault = false) override;
  std::pair<ReturnCode, ConstStorageAccessor> readData(StoreId storeId) override;
  ReturnCode readData(StoreId storeId, ConstStorageAccessor& accessor) override;
  ReturnCode accessData(StoreId storeId, uint8_t** packetPtr, size_t* size) override;
  std::pair<ReturnCode, StorageAccessor> accessData(StoreId storeId) override;
  ReturnCode accessData(StoreId storeId, StorageAccessor& accessor) override;
  ReturnCode readData(StoreId storeId, const uint8_t** packetPtr, size_t* size) override;
  ReturnCode deleteData(StoreId storeId) override;
  ReturnCode deleteData(uint8_t* buffer, size_t size, StoreId* storeId = nullptr) override;
  size_t getTotalSize(size_t* additionalSize) override;
  void reportFillLevels(uint8_t* buffer, uint8_t* count) override;
  void clearAllPools() override;
  void clearSubPool(uint8_t subPoolIndex) override;
  uint8_t getSubPoolCount() const override;
  size_t getLargestElementSize() const override;
  bool hasEntry(StoreId storeId) override;
  uint16_t getFreeElements(uint8_t subPoolIndex) override;

  // Number of elements of a sub-pool in use (0 for an index out of range).
  uint16_t getUsedElements(uint8_t subPoolIndex) const;

 protected:
  // Finds and marks an element of size bytes; see the class comment.
  virtual ReturnCode reserveSpace(size_t size, StoreId* storeId, bool ignoreFault);

  // The work of the operations, for subclasses that wrap them in a lock.
  ReturnCode deleteElement(StoreId storeId);
  ReturnCode locate(const uint8_t* buffer, StoreId* storeId) const;
  void clearAllElements();
  void clearSubPoolElements(uint8_t subPoolIndex);
  void writeFillLevels(uint8_t* buffer, uint8_t* count) const;
  bool isInUse(StoreId storeId) const;

 private:
  struct SubPool {
    uint32_t elementSize = 0;
    uint16_t numberOfElements = 0;
    uint16_t used = 0;
    // No word below this one has a free bit.
    uint16_t firstFreeWord = 0;
    std::vector<uint8_t> data;
    std::vector<uint32_t> sizes;  // bytes stored per element, STORAGE_FREE when free
    std::vector<uint64_t> freeBits;  // bit i of word w: element 64 w + i is free

    void markAllFree();
    void markFree(uint16_t element);
    // The lowest free element, marked in use; false when the sub-pool is full.
    bool takeLowestFree(uint16_t& element);
  };

  // STORE_ILLEGAL_ID or STORE_DATA_NOT_FOUND for an id that names no stored element.
  // Inline into every operation of the .cpp: each is a few loads, less than a call's frame.
  [[gnu::always_inline]] inline ReturnCode checkId(StoreId storeId) const;
  [[gnu::always_inline]] inline uint8_t* elementAddress(StoreId storeId);
  [[gnu::always_inline]] inline bool takeFreeElement(uint16_t subPoolIndex, size_t size,
                                                     StoreId* storeId);
  // The failure lines and the count of a full store, out of the fast paths.
  [[gnu::noinline, gnu::cold]] void reportFull();
  [[gnu::noinline, gnu::cold]] void printTooLarge() const;
  [[gnu::noinline, gnu::cold]] static void printIllegalDelete();

  std::vector<SubPool> subPools;
  bool spillsToHigherPools;
  InternalErrorReporterIF* errorReporter = nullptr;
};
