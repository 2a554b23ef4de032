#pragma once

#include <algorithm>
#include <cstring>

#include "framework/core/serialize/SerialCodec.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/datapool/LocalPoolObjectBase.h"
#include "framework/datapool/PoolEntry.h"

// An owner's local copy of a pool entry of N elements. Copies stay within the smaller of the
// entry and the vector.
template <typename T, uint16_t N>
class LocalPoolVector : public LocalPoolObjectBase {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  LocalPoolVector(ObjectId poolOwner, LocalPoolId poolId, DataSetIF* dataSet = nullptr,
                  AccessMode setReadWriteMode = AccessMode::READ_WRITE)
      : LocalPoolObjectBase(poolOwner, poolId, dataSet, setReadWriteMode) {}
  ~LocalPoolVector() override { departFromSet(); }

  T value[N] = {};

  T& operator[](size_t i) { return value[i]; }
  const T& operator[](size_t i) const { return value[i]; }
  static constexpr uint16_t size() { return N; }

  ReturnCode serialize(uint8_t** cursor, size_t* written, size_t maxSize,
                       ByteOrder order) const override {
    size_t ownCount = 0;
    if (written == nullptr) {
      written = &ownCount;
    }
    for (uint16_t i = 0; i < N; i++) {
      ReturnCode result = SerialCodec::serialize(&value[i], cursor, written, maxSize, order);
      if (result != RESULT_OK) {
        return result;
      }
    }
    return RESULT_OK;
  }
  size_t serializedLength() const override { return static_cast<size_t>(N) * sizeof(T); }
  ReturnCode deserialize(const uint8_t** cursor, size_t* remaining, ByteOrder order) override {
    for (uint16_t i = 0; i < N; i++) {
      ReturnCode result = SerialCodec::deserialize(&value[i], cursor, remaining, order);
      if (result != RESULT_OK) {
        return result;
      }
    }
    return RESULT_OK;
  }

  ReturnCode readUnguarded() override {
    if (ReturnCode allowed = checkAccess(true, "LocalPoolVector"); allowed != RESULT_OK) {
      return allowed;
    }
    ReturnCode result = hkManager->fetchPoolEntry(localPoolId, cachedEntry);
    PoolEntry<T>* entry = cachedEntry.entry;
    std::memset(value, 0, sizeof(value));
    if (result != RESULT_OK) {
      holdsReadCopy = false;
      reportReadCommitError("LocalPoolVector", result, true, ownerObjectId(), localPoolId);
      return result;
    }
    std::memcpy(value, entry->getTypedAddress(), copyLength(*entry));
    valid = entry->isEntryValid();
    std::memcpy(readValue, value, sizeof(value));
    readValid = valid;
    holdsReadCopy = true;
    return RESULT_OK;
  }

  ReturnCode commitUnguarded() override {
    if (ReturnCode allowed = checkAccess(false, "LocalPoolVector"); allowed != RESULT_OK) {
      return allowed;
    }
    ReturnCode result = hkManager->fetchPoolEntry(localPoolId, cachedEntry);
    PoolEntry<T>* entry = cachedEntry.entry;
    if (result != RESULT_OK) {
      reportReadCommitError("LocalPoolVector", result, false, ownerObjectId(), localPoolId);
      return result;
    }
    if (unchangedSinceRead()) {
      return RESULT_OK;
    }
    std::memcpy(entry->getTypedAddress(), value, copyLength(*entry));
    entry->setEntryValid(valid);
    return RESULT_OK;
  }

 private:
  // A reader that changed nothing writes nothing back: the owner may have committed newer data
  // since the read, and writing the old copy back would lose it.
  bool unchangedSinceRead() {
    bool unchanged =
        holdsReadCopy && valid == readValid && std::memcmp(value, readValue, sizeof(value)) == 0;
    holdsReadCopy = false;
    return unchanged;
  }

  T readValue[N] = {};
  bool readValid = false;
  bool holdsReadCopy = false;
  // The pool entry, resolved at the first access instead of at every read and commit.
  LocalDataPoolManager::CachedEntry<T> cachedEntry;

  static size_t copyLength(const PoolEntry<T>& entry) {
    return std::min<size_t>(entry.getByteLength(), sizeof(T) * N);
  }
};
