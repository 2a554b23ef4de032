#pragma once

#include <array>
#include <bit>
#include <cstring>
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

  // The work of the operations, for subclasses that wrap them in a lock. Inline: a locked
  // store's fast paths are a few loads and stores, less than the calls around them.
  [[gnu::always_inline]] inline ReturnCode deleteElement(StoreId storeId);
  // A reservation of size bytes in the given sub-pool (the first that fits, see
  // firstFittingSubPool), without reports or spilling; false when there is no such sub-pool or it
  // is full (reserveSpace then gives the failure and its reports). address receives the element's.
  [[gnu::always_inline]] inline bool reserveIn(size_t subPoolIndex, size_t size, StoreId* storeId,
                                               uint8_t** address);
  // Index of the first sub-pool whose elements hold size bytes; the count when none does. The
  // configuration never changes, so this needs no lock.
  size_t firstFittingSubPool(size_t size) const {
    // No sub-pool below the first one of size's power-of-two class holds size bytes (0 and 1
    // share a class, so finding the class needs no test for 0).
    size_t first = firstOfSizeClass[std::bit_width(size | 1)];
    while (first < subPoolCount && subPools[first].elementSize < size) {
      first++;
    }
    return first;
  }
  // storeData around a given reservation, which also gives the element's address and sets the
  // id only on success. Without an id the element could never be read or freed: refused.
  template <typename Reserve>
  [[gnu::always_inline]] static ReturnCode storeWith(StoreId* storeId, const uint8_t* data,
                                                     size_t size, Reserve reserve) {
    if (storeId == nullptr || (data == nullptr && size > 0)) {
      return RESULT_FAILED;
    }
    uint8_t* address = nullptr;
    ReturnCode result = reserve(storeId, &address);
    if (result != RESULT_OK) {
      return result;
    }
    if (size > 0) {
      std::memcpy(address, data, size);
    }
    return RESULT_OK;
  }
  // reserveElement around a given reservation.
  template <typename Reserve>
  [[gnu::always_inline]] static ReturnCode reserveElementWith(StoreId* storeId, uint8_t** dataPtr,
                                                              Reserve reserve) {
    StoreId id = INVALID_STORE_ID;
    uint8_t* address = nullptr;
    ReturnCode result = reserve(&id, &address);
    if (result != RESULT_OK) {
      address = nullptr;
    } else if (storeId != nullptr) {
      *storeId = id;
    }
    if (dataPtr != nullptr) {
      *dataPtr = address;
    }
    return result;
  }
  // The rest of a reservation whose first fitting sub-pool (first, the count when none fits)
  // was full: the spilling, or the failure with its line or count.
  [[gnu::noinline]] ReturnCode reserveAfterFirstFit(size_t first, size_t size, StoreId* storeId,
                                                    uint8_t** address, bool ignoreFault) noexcept;
  // The address of an element of a checked id.
  [[gnu::always_inline]] inline uint8_t* elementAddress(StoreId storeId);
  // reserveSpace, then the reserved element's address.
  ReturnCode reserveSpaceAt(size_t size, StoreId* storeId, uint8_t** address, bool ignoreFault);
  ReturnCode locate(const uint8_t* buffer, StoreId* storeId) const;
  void clearAllElements();
  void clearSubPoolElements(uint8_t subPoolIndex);
  void writeFillLevels(uint8_t* buffer, uint8_t* count) const;
  bool isInUse(StoreId storeId) const;

 private:
  // What the operations read of a sub-pool, in one cache line; its memory is in SubPoolMemory.
  struct alignas(64) SubPool {
    uint8_t* data = nullptr;  // elementSize × numberOfElements bytes
    uint32_t* sizes = nullptr;  // bytes stored per element, STORAGE_FREE when free
    uint64_t* freeBits = nullptr;  // bit i of word w: element 64 w + i is free
    uint32_t elementSize = 0;
    uint16_t numberOfElements = 0;
    uint16_t used = 0;
    // No word below this one has a free bit.
    uint16_t firstFreeWord = 0;
    uint16_t words = 0;  // of freeBits

    void markAllFree();
    inline void markFree(uint16_t element);
    // The lowest free element, marked in use; false when the sub-pool is full.
    inline bool takeLowestFree(uint16_t& element);
  };

  // STORE_ILLEGAL_ID or STORE_DATA_NOT_FOUND for an id that names no stored element.
  // Inline into every operation: each is a few loads, less than a call's frame.
  [[gnu::always_inline]] inline ReturnCode checkId(StoreId storeId) const;
  // The failure lines and the count of a full store, out of the fast paths.
  [[gnu::noinline, gnu::cold]] void reportFull() noexcept;
  [[gnu::noinline, gnu::cold]] void printTooLarge() const noexcept;
  [[gnu::noinline, gnu::cold]] static void printIllegalDelete() noexcept;

  struct SubPoolMemory {
    std::vector<uint8_t> data;
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> freeBits;
  };

  // Allocated at construction and never resized, so the sub-pools' pointers stay valid.
  std::vector<SubPoolMemory> memory;
  std::vector<SubPool> subPools;
  size_t subPoolCount = 0;
  // Per bit width of a request's size (1 to 64; 0 counts as 1): the first sub-pool whose
  // elements hold at least the smallest size of that width, so the search starts there.
  std::array<uint8_t, 65> firstOfSizeClass{};
  bool spillsToHigherPools;
  InternalErrorReporterIF* errorReporter = nullptr;
};

inline void LocalPool::SubPool::markFree(uint16_t element) {
  if (sizes[element] == STORAGE_FREE) {
    return;
  }
  sizes[element] = STORAGE_FREE;
  const uint16_t word = element / 64;
  freeBits[word] |= uint64_t{1} << (element % 64);
  used--;
  if (word < firstFreeWord) {
    firstFreeWord = word;
  }
}

inline bool LocalPool::SubPool::takeLowestFree(uint16_t& element) {
  for (size_t word = firstFreeWord; word < words; word++) {
    if (freeBits[word] != 0) {
      const int bit = std::countr_zero(freeBits[word]);
      freeBits[word] &= freeBits[word] - 1;
      firstFreeWord = static_cast<uint16_t>(word);
      element = static_cast<uint16_t>(word * 64 + static_cast<size_t>(bit));
      used++;
      return true;
    }
  }
  firstFreeWord = words;
  return false;
}

inline bool LocalPool::reserveIn(size_t subPoolIndex, size_t size, StoreId* storeId,
                                 uint8_t** address) {
  if (subPoolIndex >= subPoolCount) {
    return false;
  }
  SubPool& pool = subPools[subPoolIndex];
  uint16_t element = 0;
  if (!pool.takeLowestFree(element)) {
    return false;
  }
  pool.sizes[element] = static_cast<uint32_t>(size);
  *storeId = storeid::make(static_cast<uint16_t>(subPoolIndex), element);
  *address = pool.data + size_t{element} * pool.elementSize;
  return true;
}

inline ReturnCode LocalPool::checkId(StoreId storeId) const {
  uint16_t poolIndex = storeid::subPool(storeId);
  if (poolIndex >= subPoolCount) {
    return STORE_ILLEGAL_ID;
  }
  const SubPool& pool = subPools[poolIndex];
  uint16_t element = storeid::element(storeId);
  if (element >= pool.numberOfElements) {
    return STORE_ILLEGAL_ID;
  }
  if (pool.sizes[element] == STORAGE_FREE) {
    return STORE_DATA_NOT_FOUND;
  }
  return RESULT_OK;
}

inline uint8_t* LocalPool::elementAddress(StoreId storeId) {
  SubPool& pool = subPools[storeid::subPool(storeId)];
  return pool.data + size_t{storeid::element(storeId)} * pool.elementSize;
}

inline ReturnCode LocalPool::deleteElement(StoreId storeId) {
  uint16_t poolIndex = storeid::subPool(storeId);
  uint16_t element = storeid::element(storeId);
  if (poolIndex >= subPoolCount || subPools[poolIndex].elementSize == 0 ||
      element >= subPools[poolIndex].numberOfElements) {
    printIllegalDelete();
    return STORE_ILLEGAL_ID;
  }
  SubPool& pool = subPools[poolIndex];
  std::memset(pool.data + size_t{element} * pool.elementSize, 0, pool.elementSize);
  pool.markFree(element);
  return RESULT_OK;
}
