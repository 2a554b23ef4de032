#pragma once

#include <cstdint>

// Names one store element: sub-pool index in bits 0-15, element index in bits 16-31.
using StoreId = uint32_t;

constexpr StoreId INVALID_STORE_ID = 0xFFFFFFFF;

namespace storeid {
constexpr StoreId make(uint16_t subPool, uint16_t element) {
  return static_cast<StoreId>(subPool) | (static_cast<StoreId>(element) << 16);
}
constexpr uint16_t subPool(StoreId id) { return static_cast<uint16_t>(id & 0xFFFF); }
constexpr uint16_t element(StoreId id) { return static_cast<uint16_t>(id >> 16); }
}  // namespace storeid
