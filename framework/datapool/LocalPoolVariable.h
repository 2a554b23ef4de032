/*
 * Holds one scalar of a pool entry for its user and moves it to and from the pool. The base class
 * takes the lock and calls readUnguarded or commitUnguarded when the entry is not yet resolved or
 * the direct path is closed. Both check access, resolve the entry and then let the copy object
 * transfer the value. Serialisation works on the local value alone and never touches the pool.
 */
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
      : LocalPoolObjectBase(poolOwner, poolId, dataSet, setReadWriteMode) {
    // Binding waits for the constructor body, when the value member exists; the base constructor
    // runs too early for that.
    bindValues(&value, copy.scalarReadCopy, sizeof(T));
  }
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

  // Takes no lock itself, so the caller must hold the pool mutex.
  ReturnCode readUnguarded() override {
    if (ReturnCode allowed = checkAccess(true, "LocalPoolVariable"); allowed != RESULT_OK) {
      return allowed;
    }
    ReturnCode result = resolveEntry<T>(true);
    if (result == RESULT_FAILED) {
      // An entry without elements.
      return result;
    }
    if (result != RESULT_OK) {
      // The lookup failed, so an earlier read copy must no longer count as current.
      copy.state.holdsReadCopy = false;
      reportReadCommitError("LocalPoolVariable", result, true, ownerObjectId(), localPoolId);
      return result;
    }
    copy.read();
    return RESULT_OK;
  }

  ReturnCode commitUnguarded() override {
    if (ReturnCode allowed = checkAccess(false, "LocalPoolVariable"); allowed != RESULT_OK) {
      return allowed;
    }
    ReturnCode result = resolveEntry<T>(true);
    // An entry shorter than T ends here without a report line, and nothing is written to the pool.
    if (result == RESULT_FAILED) {
      return result;
    }
    if (result != RESULT_OK) {
      reportReadCommitError("LocalPoolVariable", result, false, ownerObjectId(), localPoolId);
      return result;
    }
    copy.commit();
    return RESULT_OK;
  }

 private:
  static_assert(sizeof(T) <= sizeof(PoolCopy::scalarReadCopy), "a scalar's read copy is inline");
};
