#pragma once

#include <cstring>

#include "framework/core/serialize/SerialCodec.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/datapool/LocalPoolObjectBase.h"
#include "framework/datapool/PoolEntry.h"

// An owner's local copy of a one-element pool entry. The value is public: the user works on it
// between a read and a commit.
template <typename T>
class LocalPoolVariable : public LocalPoolObjectBase {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  LocalPoolVariable(ObjectId poolOwner, LocalPoolId poolId, DataSetIF* dataSet = nullptr,
                    AccessMode setReadWriteMode = AccessMode::READ_WRITE)
      : LocalPoolObjectBase(poolOwner, poolId, dataSet, setReadWriteMode) {}
  ~LocalPoolVariable() override { departFromSet(); }

  T value = 0;

  ReturnCode serialize(uint8_t** cursor, size_t* written, size_t maxSize,
                       ByteOrder order) const override {
    return SerialCodec::serialize(&value, cursor, written, maxSize, order);
  }
  size_t serializedLength() const override { return sizeof(T); }
  ReturnCode deserialize(const uint8_t** cursor, size_t* remaining, ByteOrder order) override {
    return SerialCodec::deserialize(&value, cursor, remaining, order);
  }

  ReturnCode readUnguarded() override {
    if (ReturnCode allowed = checkAccess(true, "LocalPoolVariable"); allowed != RESULT_OK) {
      return allowed;
    }
    ReturnCode result = hkManager->fetchPoolEntry(localPoolId, cachedEntry);
    PoolEntry<T>* entry = cachedEntry.entry;
    if (result != RESULT_OK) {
      holdsReadCopy = false;
      reportReadCommitError("LocalPoolVariable", result, true, ownerObjectId(), localPoolId);
      return result;
    }
    if (entry->getElementCount() == 0) {
      return RESULT_FAILED;
    }
    value = *entry->getTypedAddress();
    valid = entry->isEntryValid();
    readValue = value;
    readValid = valid;
    holdsReadCopy = true;
    return RESULT_OK;
  }

  ReturnCode commitUnguarded() override {
    if (ReturnCode allowed = checkAccess(false, "LocalPoolVariable"); allowed != RESULT_OK) {
      return allowed;
    }
    ReturnCode result = hkManager->fetchPoolEntry(localPoolId, cachedEntry);
    PoolEntry<T>* entry = cachedEntry.entry;
    if (result != RESULT_OK) {
      reportReadCommitError("LocalPoolVariable", result, false, ownerObjectId(), localPoolId);
      return result;
    }
    if (entry->getElementCount() == 0) {
      return RESULT_FAILED;
    }
    if (unchangedSinceRead()) {
      return RESULT_OK;
    }
    *entry->getTypedAddress() = value;
    entry->setEntryValid(valid);
    return RESULT_OK;
  }

 private:
  // A reader that changed nothing writes nothing back: the owner may have committed newer data
  // since the read, and writing the old copy back would lose it.
  bool unchangedSinceRead() {
    bool unchanged =
        holdsReadCopy && valid == readValid && std::memcmp(&value, &readValue, sizeof(T)) == 0;
    holdsReadCopy = false;
    return unchanged;
  }

  T readValue = 0;
  bool readValid = false;
  bool holdsReadCopy = false;
  // The pool entry, resolved at the first access instead of at every read and commit.
  LocalDataPoolManager::CachedEntry<T> cachedEntry;
};
