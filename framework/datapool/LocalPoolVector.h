/*
 * Holds an array of N elements for its user and moves it to and from a pool entry whose length may
 * differ. The path is that of the scalar variable: check access, resolve the entry, transfer
 * through the copy object. A short entry is accepted here, however, and a failed lookup on read
 * clears the array. The elements are serialised one after another without a length, so both sides
 * must agree on N.
 */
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
      : LocalPoolObjectBase(poolOwner, poolId, dataSet, setReadWriteMode) {
    bindValues(value, readValue, sizeof(value));
  }
  // Must stay in this class: value and readValue are still alive here, and the commit inside may
  // need them.
  ~LocalPoolVector() override { departFromSet(); }

  T value[N] = {};

  // The index is not checked; it must be below N.
  T& operator[](size_t i) { return value[i]; }
  const T& operator[](size_t i) const { return value[i]; }
  static constexpr uint16_t size() { return N; }

  ReturnCode serialize(uint8_t** cursor, size_t* written, size_t maxSize,
                       ByteOrder order) const override {
    // One count has to run through all elements for the limit to apply to the whole array, so a
    // local one replaces a null pointer.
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
  // When the input ends early, the elements already decoded keep their new values and the rest
  // keep their old ones.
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
    // Copies stay within the smaller of the entry and the vector; the rest reads zero.
    ReturnCode result = resolveEntry<T>(false);
    if (result != RESULT_OK) {
      // A failed lookup must not leave old data looking like a fresh read. A refused access
      // returns earlier and leaves the array alone.
      std::memset(value, 0, sizeof(value));
      copy.state.holdsReadCopy = false;
      reportReadCommitError("LocalPoolVector", result, true, ownerObjectId(), localPoolId);
      return result;
    }
    copy.read();
    return RESULT_OK;
  }

  ReturnCode commitUnguarded() override {
    if (ReturnCode allowed = checkAccess(false, "LocalPoolVector"); allowed != RESULT_OK) {
      return allowed;
    }
    ReturnCode result = resolveEntry<T>(false);
    if (result != RESULT_OK) {
      reportReadCommitError("LocalPoolVector", result, false, ownerObjectId(), localPoolId);
      return result;
    }
    copy.commit();
    return RESULT_OK;
  }

 private:
  // bindValues takes the size as uint16_t: 8191 elements of eight bytes give 65528 and fit, 8192
  // would give 65536 and wrap to 0.
  static_assert(sizeof(T) * N <= UINT16_MAX, "a vector's copy is counted in 16 bits");

  T readValue[N] = {};
};
