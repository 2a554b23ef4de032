#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>

#include "framework/datapool/PoolEntryIF.h"

// Typed pool entry. The entry owns its value array; its element count never changes.
template <typename T>
class PoolEntry : public PoolEntryIF {
 public:
  static_assert(std::is_arithmetic_v<T>, "pool entries hold scalars");
  static constexpr size_t MAX_ELEMENTS = 255;

  explicit PoolEntry(uint8_t length = 1, bool valid = false)
      : length(length), valid(valid), address(new T[length]()) {}

  // A list longer than 255 values cannot be described by the element count: refuse it rather
  // than silently dropping values.
  PoolEntry(std::initializer_list<T> initValues, bool valid = false)
      : length(checkedLength(initValues.size())), valid(valid), address(new T[length]()) {
    size_t i = 0;
    for (const T& value : initValues) {
      address[i++] = value;
    }
  }

  PoolEntry(const T* initValue, uint8_t length, bool valid = false)
      : length(length), valid(valid), address(new T[length]()) {
    if (initValue != nullptr) {
      std::memcpy(address, initValue, getByteLength());
    }
  }

  ~PoolEntry() override { delete[] address; }
  PoolEntry(const PoolEntry&) = delete;
  PoolEntry& operator=(const PoolEntry&) = delete;

  uint8_t getElementCount() const override { return length; }
  uint32_t getByteLength() const override { return static_cast<uint32_t>(length) * sizeof(T); }
  void* getRawAddress() override { return address; }
  T* getTypedAddress() { return address; }
  void setEntryValid(bool isValid) override { valid = isValid; }
  bool isEntryValid() const override { return valid; }
  // For the resolved copies of variables (PoolCopy), which write the flag under the pool lock.
  bool* validAddress() { return &valid; }
  void printEntry() const override;
  Type getElementType() const override;
  const void* typeTag() const override { return tag(); }
  static const void* tag() {
    static const char unique = 0;
    return &unique;
  }

 private:
  static uint8_t checkedLength(size_t count) {
    if (count > MAX_ELEMENTS) {
      throw std::invalid_argument("PoolEntry: more than 255 initial values");
    }
    return static_cast<uint8_t>(count);
  }

  uint8_t length;
  bool valid;
  T* address;
};

extern template class PoolEntry<uint8_t>;
extern template class PoolEntry<int8_t>;
extern template class PoolEntry<uint16_t>;
extern template class PoolEntry<int16_t>;
extern template class PoolEntry<uint32_t>;
extern template class PoolEntry<int32_t>;
extern template class PoolEntry<uint64_t>;
extern template class PoolEntry<float>;
extern template class PoolEntry<double>;
