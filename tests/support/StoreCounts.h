#pragma once

#include <cstdint>
#include <vector>

#include "framework/core/storagemanager/LocalPool.h"
#include "framework/core/storagemanager/StorageManagerIF.h"

namespace testsupport {

// Elements in use in a store, counted, not read from fill percentages: one element of a
// sub-pool of 300 is 0 percent, and would pass for an empty store.
inline uint32_t usedElements(StorageManagerIF& store) {
  auto* pool = dynamic_cast<LocalPool*>(&store);
  if (pool == nullptr) {
    return UINT32_MAX;
  }
  uint32_t used = 0;
  for (uint8_t i = 0; i < pool->getSubPoolCount(); i++) {
    used += pool->getUsedElements(i);
  }
  return used;
}

inline bool storeIsEmpty(StorageManagerIF& store) { return usedElements(store) == 0; }

// The bytes of a store element, which is then deleted as its receiver would.
inline std::vector<uint8_t> consume(StorageManagerIF& store, StoreId id) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t> bytes;
  if (store.readData(id, &data, &size) == RESULT_OK) {
    bytes.assign(data, data + size);
  }
  store.deleteData(id);
  return bytes;
}

}  // namespace testsupport
