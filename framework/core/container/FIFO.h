#pragma once

#include <cstdint>

#include "framework/core/container/ArrayList.h"

// First-in first-out queue over storage of fixed capacity. A value offered to a full queue is
// refused and nothing changes.
template <typename T>
class FIFOBase {
 public:
  static constexpr ReturnCode FULL = container::FULL;
  static constexpr ReturnCode EMPTY = container::EMPTY;

  FIFOBase(T* storage, uint32_t capacity) : capacity(capacity), values(storage) {}
  virtual ~FIFOBase() = default;
  FIFOBase(const FIFOBase&) = delete;
  FIFOBase& operator=(const FIFOBase&) = delete;

  ReturnCode insert(const T& value) {
    if (full()) {
      return FULL;
    }
    values[writeIndex] = value;
    currentSize++;
    writeIndex = next(writeIndex);
    return RESULT_OK;
  }

  // Takes the oldest value; out may be none to drop it.
  ReturnCode retrieve(T* value) {
    if (empty()) {
      return EMPTY;
    }
    if (value != nullptr) {
      *value = values[readIndex];
    }
    currentSize--;
    readIndex = next(readIndex);
    return RESULT_OK;
  }

  ReturnCode peek(T* value) const {
    if (empty() || value == nullptr) {
      return EMPTY;
    }
    *value = values[readIndex];
    return RESULT_OK;
  }

  bool empty() const { return currentSize == 0; }
  bool full() const { return currentSize >= capacity; }
  uint32_t size() const { return currentSize; }
  uint32_t maxCapacity() const { return capacity; }
  void clear() {
    readIndex = 0;
    writeIndex = 0;
    currentSize = 0;
  }

 protected:
  // Takes over the content of a queue of the same capacity (used by the copies of FIFO).
  void copyFrom(const FIFOBase& other) {
    for (uint32_t i = 0; i < capacity && i < other.capacity; i++) {
      values[i] = other.values[i];
    }
    readIndex = other.readIndex;
    writeIndex = other.writeIndex;
    currentSize = other.currentSize;
  }

 private:
  uint32_t next(uint32_t index) const { return index + 1 >= capacity ? 0 : index + 1; }

  uint32_t capacity;
  T* values;
  uint32_t readIndex = 0;
  uint32_t writeIndex = 0;
  uint32_t currentSize = 0;
};

// A FIFOBase with its storage inline; copies carry the queued values.
template <typename T, uint32_t N>
class FIFO : public FIFOBase<T> {
  static_assert(N > 0, "FIFO: capacity must not be 0");

 public:
  FIFO() : FIFOBase<T>(storage, N) {}
  FIFO(const FIFO& other) : FIFOBase<T>(storage, N) { this->copyFrom(other); }
  FIFO& operator=(const FIFO& other) {
    if (this != &other) {
      this->copyFrom(other);
    }
    return *this;
  }

 private:
  T storage[N]{};
};
