#pragma once

#include <cstdint>
#include <map>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/storagemanager/StoreId.h"

class PoolEntryIF;

// One entry of an owner's local data pool.
using LocalPoolId = uint32_t;
using SetId = uint32_t;

// Pool id that names no entry.
constexpr LocalPoolId NO_PARAMETER = 0xFFFFFFFF;

// The owner's pool: entries by pool id. The entries belong to the owner.
using LocalDataPool = std::map<LocalPoolId, PoolEntryIF*>;

namespace localpool {
constexpr ReturnCode POOL_ENTRY_NOT_FOUND = makeReturnCode(ifid::POOL_ENTRY, 0x00);
constexpr ReturnCode POOL_ENTRY_TYPE_CONFLICT = makeReturnCode(ifid::POOL_ENTRY, 0x01);

// Every reader and writer of the system waits this long for an owner's pool lock.
constexpr uint32_t DEFAULT_LOCK_TIMEOUT_MS = 20;
}  // namespace localpool

// Program-wide name of a dataset: owner object and set id.
struct Sid {
  ObjectId objectId = NO_OBJECT;
  SetId ownerSetId = 0xFFFFFFFF;

  constexpr Sid() = default;
  constexpr Sid(ObjectId objectId, SetId setId) : objectId(objectId), ownerSetId(setId) {}

  constexpr uint64_t raw() const { return (static_cast<uint64_t>(objectId) << 32) | ownerSetId; }
  constexpr bool notSet() const { return objectId == NO_OBJECT && ownerSetId == 0xFFFFFFFF; }
  constexpr bool operator==(const Sid& other) const { return raw() == other.raw(); }
  constexpr bool operator!=(const Sid& other) const { return !(*this == other); }
};

// Program-wide name of a pool entry: owner object and pool id.
struct GlobalPoolId {
  ObjectId objectId = NO_OBJECT;
  LocalPoolId localPoolId = NO_PARAMETER;

  constexpr GlobalPoolId() = default;
  constexpr GlobalPoolId(ObjectId objectId, LocalPoolId localPoolId)
      : objectId(objectId), localPoolId(localPoolId) {}
  constexpr bool operator==(const GlobalPoolId& other) const {
    return objectId == other.objectId && localPoolId == other.localPoolId;
  }
};
