/*
 * Keeps data in fixed blocks of equal-sized elements, one block per sub-pool. A reservation picks
 * the first sub-pool that fits, takes its lowest free bit and records the byte count in sizes; the
 * store id is made of the sub-pool index and the element index. Reads check the id against sizes
 * and then compute the address, so callers get pointers into the pool itself. Deleting zeroes the
 * element and sets its bit again. The free bits, sizes and used count describe the same state and
 * must change together, under the owner's serialisation.
 */
#include "framework/core/storagemanager/LocalPool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ios>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

LocalPool::LocalPool(ObjectId objectId, const PoolConfiguration& config, bool registered,
                     bool spillsToHigherPools)
    : SystemObject(objectId, registered), spillsToHigherPools(spillsToHigherPools) {
  // The store then has no sub-pools: reservations fail with STORE_DATA_TOO_LARGE and ids are
  // answered with STORE_ILLEGAL_ID.
  if (config.empty()) {
    errorStream << "LocalPool::LocalPool: Passed pool configuration is "
                << " invalid!" << std::endl;
    return;
  }
  if (config.size() > MAX_SUB_POOLS) {
    errorStream << "LocalPool::LocalPool: Pool configuration has more than 255 sub-pools, "
                << "the rest is not built!" << std::endl;
  }
  // The size class table keeps the sub-pool count itself in a uint8_t to say that none fits, so
  // 255 is the highest count it can hold.
  const size_t count = config.size() > MAX_SUB_POOLS ? MAX_SUB_POOLS : config.size();
  memory.resize(count);
  subPools.resize(count);
  for (size_t i = 0; i < count; i++) {
    SubPool& pool = subPools[i];
    SubPoolMemory& owned = memory[i];
    pool.elementSize = config[i].elementSize;
    // An element size of 0xFFFFFFFF is refused by initialize; its block is not allocated, so
    // the configuration fault cannot exhaust the memory first. The sub-pool serves nothing.
    pool.numberOfElements = pool.elementSize == STORAGE_FREE ? 0 : config[i].numberOfElements;
    // Rounds up to whole 64-bit words: 64 elements need 1 word, 100 elements need (100 + 63) / 64
    // = 2.
    pool.words = static_cast<uint16_t>((size_t{pool.numberOfElements} + 63) / 64);
    owned.data.assign(size_t{pool.elementSize} * pool.numberOfElements, 0);
    owned.sizes.assign(pool.numberOfElements, STORAGE_FREE);
    owned.freeBits.assign(pool.words, 0);
    pool.data = owned.data.data();
    pool.sizes = owned.sizes.data();
    pool.freeBits = owned.freeBits.data();
    pool.markAllFree();
  }
  subPoolCount = subPools.size();
  // Example with element sizes 16, 64 and 256: width 5 covers requests of 16 to 31 bytes and
  // starts at sub-pool 0, width 6 starts at sub-pool 1, and width 10 (512 and up) gets 3, the
  // count. A request of 20 bytes starts at 0, and firstFittingSubPool then steps on to 1.
  for (size_t width = 0; width < firstOfSizeClass.size(); width++) {
    // The smallest size of this bit width: 0 for width 1 (which sizes 0 and 1 share), else
    // 2^(width - 1).
    const uint64_t smallest = width <= 1 ? 0 : uint64_t{1} << (width - 1);
    size_t first = 0;
    while (first < subPoolCount && subPools[first].elementSize < smallest) {
      first++;
    }
    firstOfSizeClass[width] = static_cast<uint8_t>(first);
  }
}

void LocalPool::SubPool::markAllFree() {
  std::fill(sizes, sizes + numberOfElements, STORAGE_FREE);
  std::fill(freeBits, freeBits + words, ~uint64_t{0});
  // The bits past the last element are never free.
  if (numberOfElements % 64 != 0) {
    // With 70 elements there are 2 words, and the last keeps bits 0 to 5 for elements 64 to 69. A
    // stray bit would let takeLowestFree hand out an element beyond the block. For a multiple of
    // 64 the last word is full and stays as filled.
    freeBits[words - 1] = (uint64_t{1} << (numberOfElements % 64)) - 1;
  }
  used = 0;
  firstFreeWord = 0;
}

LocalPool::~LocalPool() = default;

ReturnCode LocalPool::initialize() {
  errorReporter = ObjectManager::singleton()->findObjectAs<InternalErrorReporterIF>(
      objects::INTERNAL_ERROR_REPORTER);
  if (errorReporter == nullptr) {
    return ObjectManagerIF::OBJECT_INIT_FAILED;
  }
  for (const SubPool& pool : subPools) {
    // STORAGE_FREE marks a free entry in sizes, so an element filled with that many bytes would
    // look free.
    if (pool.elementSize == STORAGE_FREE) {
      errorStream << "LocalPool::initialize: Pool is too large! Max. allowed size is: "
                  << (STORAGE_FREE - 1) << std::endl;
      return STORE_POOL_TOO_LARGE;
    }
  }
  return RESULT_OK;
}

void LocalPool::printTooLarge() const noexcept {
  // std::hex sticks to the stream, which lives as long as the thread; std::dec keeps later numbers
  // decimal.
  errorStream << "LocalPool( " << std::hex << getIdentifier() << std::dec
              << " )::reserveSpace: Packet too large." << std::endl;
}

void LocalPool::printIllegalDelete() noexcept {
  errorStream << "LocalPool::deleteData: Illegal store ID, no deletion!" << std::endl;
}

void LocalPool::reportFull() noexcept {
  if (errorReporter == nullptr) {
    // Not resolved yet (initialize ran before the reporter existed, or not at all).
    errorReporter = ObjectManager::singleton()->findObjectAs<InternalErrorReporterIF>(
        objects::INTERNAL_ERROR_REPORTER);
  }
  // If the lookup fails again, this occurrence is not counted and the next one tries once more.
  if (errorReporter != nullptr) {
    errorReporter->reportStoreFull();
  }
}

ReturnCode LocalPool::reserveSpace(size_t size, StoreId* storeId, bool ignoreFault) {
  if (storeId == nullptr) {
    return RESULT_FAILED;
  }
  const size_t first = firstFittingSubPool(size);
  uint8_t* address = nullptr;
  // storeId is written only on success, so a failed call leaves the caller's id as it was.
  if (reserveIn(first, size, storeId, &address)) {
    return RESULT_OK;
  }
  return reserveAfterFirstFit(first, size, storeId, &address, ignoreFault);
}

ReturnCode LocalPool::reserveAfterFirstFit(size_t first, size_t size, StoreId* storeId,
                                           uint8_t** address, bool ignoreFault) noexcept {
  // No element is large enough, so freeing elements would not help. This line is printed even with
  // ignoreFault, which only holds back the report of a full store.
  if (first >= subPoolCount) {
    printTooLarge();
    return STORE_DATA_TOO_LARGE;
  }
  ReturnCode result = STORE_FULL;
  if (spillsToHigherPools) {
    for (size_t i = first + 1; i < subPoolCount; i++) {
      // The size is tested again, so a too small element cannot be taken whatever the order of the
      // sub-pools.
      if (subPools[i].elementSize >= size && reserveIn(i, size, storeId, address)) {
        return RESULT_OK;
      }
    }
    // With spilling, a request that finds the later sub-pools full as well ends in this code, not
    // in STORE_FULL.
    result = STORE_DATA_TOO_LARGE;
  }
  if (!ignoreFault) {
    reportFull();
  }
  return result;
}

ReturnCode LocalPool::reserveSpaceAt(size_t size, StoreId* storeId, uint8_t** address,
                                     bool ignoreFault) {
  // Goes through the virtual reserveSpace, so an override also governs storeData and
  // reserveElement. On failure address is left untouched.
  ReturnCode result = reserveSpace(size, storeId, ignoreFault);
  if (result == RESULT_OK) {
    *address = elementAddress(*storeId);
  }
  return result;
}

ReturnCode LocalPool::storeData(StoreId* storeId, const uint8_t* data, size_t size,
                                bool ignoreFault) {
  return storeWith(storeId, data, size, [&](StoreId* id, uint8_t** address) {
    return reserveSpaceAt(size, id, address, ignoreFault);
  });
}

ReturnCode LocalPool::reserveElement(StoreId* storeId, size_t size, uint8_t** dataPtr,
                                     bool ignoreFault) {
  // Unlike storeData, this accepts a null storeId: the reservation fills a local id, and the
  // element can still be freed through its address. On failure dataPtr receives nullptr.
  return reserveElementWith(storeId, dataPtr, [&](StoreId* id, uint8_t** address) {
    return reserveSpaceAt(size, id, address, ignoreFault);
  });
}

// The pointer leads into the pool and the size is the number of bytes requested, not the element
// size. A failure clears the pointer but leaves size alone.
ReturnCode LocalPool::accessData(StoreId storeId, uint8_t** packetPtr, size_t* size) {
  ReturnCode result = checkId(storeId);
  if (result != RESULT_OK) {
    if (packetPtr != nullptr) {
      *packetPtr = nullptr;
    }
    return result;
  }
  if (packetPtr != nullptr) {
    *packetPtr = elementAddress(storeId);
  }
  if (size != nullptr) {
    *size = subPools[storeid::subPool(storeId)].sizes[storeid::element(storeId)];
  }
  return RESULT_OK;
}

// Unlike accessData, a failure leaves both outputs as they were, so callers must look at the
// result first.
ReturnCode LocalPool::readData(StoreId storeId, const uint8_t** packetPtr, size_t* size) {
  ReturnCode result = checkId(storeId);
  if (result != RESULT_OK) {
    return result;
  }
  if (packetPtr != nullptr) {
    *packetPtr = elementAddress(storeId);
  }
  if (size != nullptr) {
    *size = subPools[storeid::subPool(storeId)].sizes[storeid::element(storeId)];
  }
  return RESULT_OK;
}

ReturnCode LocalPool::readData(StoreId storeId, ConstStorageAccessor& accessor) {
  accessor.bindStore(this);
  accessor.storeId = storeId;
  const uint8_t* data = nullptr;
  size_t size = 0;
  ReturnCode result = readData(storeId, &data, &size);
  if (result == RESULT_OK) {
    accessor.constDataPointer = data;
    accessor.size_ = size;
  } else {
    // Nothing was handed out: deleting the id later could free an element another task
    // reserved meanwhile.
    accessor.keepInStore();
  }
  return result;
}

std::pair<ReturnCode, ConstStorageAccessor> LocalPool::readData(StoreId storeId) {
  ConstStorageAccessor accessor(storeId, this);
  ReturnCode result = readData(storeId, accessor);
  return std::pair<ReturnCode, ConstStorageAccessor>(result, std::move(accessor));
}

ReturnCode LocalPool::accessData(StoreId storeId, StorageAccessor& accessor) {
  accessor.bindStore(this);
  accessor.storeId = storeId;
  uint8_t* data = nullptr;
  size_t size = 0;
  ReturnCode result = accessData(storeId, &data, &size);
  if (result == RESULT_OK) {
    // Both pointers name the same bytes, so the read and write sides of the accessor agree.
    accessor.constDataPointer = data;
    accessor.dataPointer = data;
    accessor.size_ = size;
  } else {
    accessor.keepInStore();
  }
  return result;
}

std::pair<ReturnCode, StorageAccessor> LocalPool::accessData(StoreId storeId) {
  StorageAccessor accessor(storeId, this);
  ReturnCode result = accessData(storeId, accessor);
  return std::pair<ReturnCode, StorageAccessor>(result, std::move(accessor));
}

// An id within range is accepted even if its element is already free: the bytes are zeroed again,
// markFree returns early and the used count stays right.
ReturnCode LocalPool::deleteData(StoreId storeId) { return deleteElement(storeId); }

ReturnCode LocalPool::locate(const uint8_t* buffer, StoreId* storeId) const {
  const uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
  for (size_t i = 0; i < subPoolCount; i++) {
    const SubPool& pool = subPools[i];
    // Such a sub-pool holds no addresses, and an element size of 0 would divide by zero below.
    if (pool.numberOfElements == 0 || pool.elementSize == 0) {
      continue;
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(pool.data);
    // Testing the lower bound first keeps the unsigned subtraction from wrapping. An address
    // inside an element counts too: with 64-byte elements, offset 130 gives 130 / 64 = element 2.
    if (address >= begin &&
        address - begin < size_t{pool.elementSize} * pool.numberOfElements) {
      *storeId = storeid::make(static_cast<uint16_t>(i),
                               static_cast<uint16_t>((address - begin) / pool.elementSize));
      return RESULT_OK;
    }
  }
  *storeId = INVALID_STORE_ID;
  return STORE_ILLEGAL_ADDRESS;
}

ReturnCode LocalPool::deleteData(uint8_t* buffer, size_t size, StoreId* storeId) {
  (void)size;
  // The element follows from the address alone. storeId, when given, is set even on failure, then
  // to INVALID_STORE_ID.
  StoreId id = INVALID_STORE_ID;
  ReturnCode result = locate(buffer, &id);
  if (storeId != nullptr) {
    *storeId = id;
  }
  if (result != RESULT_OK) {
    return result;
  }
  return deleteElement(id);
}

bool LocalPool::isInUse(StoreId storeId) const { return checkId(storeId) == RESULT_OK; }

bool LocalPool::hasEntry(StoreId storeId) { return isInUse(storeId); }

// Ids handed out earlier are not tracked: they give STORE_DATA_NOT_FOUND until their element is
// reserved again, and then name the new content.
void LocalPool::clearAllElements() {
  for (SubPool& pool : subPools) {
    pool.markAllFree();
  }
}

void LocalPool::clearAllPools() { clearAllElements(); }

void LocalPool::clearSubPoolElements(uint8_t subPoolIndex) {
  if (subPoolIndex >= subPools.size()) {
    return;
  }
  SubPool& pool = subPools[subPoolIndex];
  pool.markAllFree();
  if (pool.numberOfElements > 0) {
    std::memset(pool.data, 0, pool.elementSize);
  }
}

void LocalPool::clearSubPool(uint8_t subPoolIndex) { clearSubPoolElements(subPoolIndex); }

uint16_t LocalPool::getUsedElements(uint8_t subPoolIndex) const {
  if (subPoolIndex >= subPools.size()) {
    return 0;
  }
  return subPools[subPoolIndex].used;
}

uint16_t LocalPool::getFreeElements(uint8_t subPoolIndex) {
  if (subPoolIndex >= subPools.size()) {
    return 0;
  }
  return static_cast<uint16_t>(subPools[subPoolIndex].numberOfElements -
                               getUsedElements(subPoolIndex));
}

// Writes one percentage per sub-pool and then their mean, so buffer needs room for the sub-pool
// count plus one. Levels of 50 and 25 give 50, 25 and 37, since the mean is cut and not weighted
// by size. count is added to, here by 3, so the caller must have initialised it.
void LocalPool::writeFillLevels(uint8_t* buffer, uint8_t* count) const {
  if (buffer == nullptr || count == nullptr) {
    return;
  }
  uint32_t sum = 0;
  uint16_t position = 0;
  for (size_t i = 0; i < subPools.size(); i++) {
    const SubPool& pool = subPools[i];
    uint8_t level = 0;
    // A sub-pool without elements is reported empty instead of dividing by zero.
    if (pool.numberOfElements > 0) {
      float used = static_cast<float>(getUsedElements(static_cast<uint8_t>(i)));
      float share = used / static_cast<float>(pool.numberOfElements);
      level = static_cast<uint8_t>(share * 100.0f);
    }
    buffer[position++] = level;
    sum += level;
    (*count)++;
  }
  // Without sub-pools the mean is reported as 0.
  buffer[position] = subPools.empty() ? 0 : static_cast<uint8_t>(sum / subPools.size());
  (*count)++;
}

void LocalPool::reportFillLevels(uint8_t* buffer, uint8_t* count) {
  writeFillLevels(buffer, count);
}

// Ten elements of 32 bytes and five of 64 give 640, with 15 × 4 = 60 additional bytes for the size
// entries; the free bits are not included.
size_t LocalPool::getTotalSize(size_t* additionalSize) {
  size_t total = 0;
  size_t elements = 0;
  for (const SubPool& pool : subPools) {
    total += size_t{pool.elementSize} * pool.numberOfElements;
    elements += pool.numberOfElements;
  }
  if (additionalSize != nullptr) {
    *additionalSize = elements * sizeof(uint32_t);
  }
  return total;
}

// The cast loses nothing, because the constructor builds at most 255 sub-pools.
uint8_t LocalPool::getSubPoolCount() const { return static_cast<uint8_t>(subPools.size()); }

size_t LocalPool::getLargestElementSize() const {
  // Sub-pools ascend in element size.
  return subPools.empty() ? 0 : subPools.back().elementSize;
}
