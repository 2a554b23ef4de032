#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "framework/core/returnvalues/ReturnCode.h"

namespace container {
constexpr ReturnCode FULL = makeReturnCode(ifid::CONTAINER, 0x01);
constexpr ReturnCode EMPTY = makeReturnCode(ifid::CONTAINER, 0x02);
constexpr ReturnCode KEY_ALREADY_EXISTS = makeReturnCode(ifid::CONTAINER, 0x03);
constexpr ReturnCode KEY_DOES_NOT_EXIST = makeReturnCode(ifid::CONTAINER, 0x04);
}  // namespace container

// Fixed-capacity array list, either over its own array (allocated once, at construction) or
// over storage someone else provides. The capacity never exceeds what count_t can count.
template <typename T, typename count_t = uint32_t>
class ArrayList {
  static_assert(std::is_unsigned_v<count_t>, "ArrayList: count type must be unsigned");

 public:
  static constexpr ReturnCode FULL = container::FULL;

  using Iterator = T*;
  using ConstIterator = const T*;

  explicit ArrayList(uint32_t maxSize)
      : entries(new T[maxSize]), maxSize_(limitCapacity(maxSize)), allocated(true) {}
  // Over the caller's storage of maxSize elements, of which the first `size` are in use.
  ArrayList(T* storage, uint32_t maxSize, count_t size = 0)
      : size(size), entries(storage), maxSize_(limitCapacity(maxSize)), allocated(false) {
    if (this->size > maxSize_) {
      this->size = static_cast<count_t>(maxSize_);
    }
  }
  virtual ~ArrayList() {
    if (allocated) {
      delete[] entries;
    }
  }

  // Copying would share or lose the array; assignment copies the elements that fit.
  ArrayList(const ArrayList&) = delete;
  ArrayList& operator=(const ArrayList& other) {
    if (this != &other) {
      count_t n = other.size;
      if (n > maxSize_) {
        n = static_cast<count_t>(maxSize_);
      }
      for (count_t i = 0; i < n; i++) {
        entries[i] = other.entries[i];
      }
      size = n;
    }
    return *this;
  }

  ReturnCode insert(const T& entry) {
    if (size >= maxSize_) {
      return FULL;
    }
    entries[size] = entry;
    size++;
    return RESULT_OK;
  }

  void clear() { size = 0; }

  // Unchecked index access, for indices below size.
  T& operator[](count_t index) { return entries[index]; }
  const T& operator[](count_t index) const { return entries[index]; }
  // Checked access: none for an index not below size.
  T* get(count_t index) { return index < size ? &entries[index] : nullptr; }
  const T* get(count_t index) const { return index < size ? &entries[index] : nullptr; }

  T* front() { return size > 0 ? &entries[0] : nullptr; }
  T* back() { return size > 0 ? &entries[size - 1] : nullptr; }

  Iterator begin() { return entries; }
  Iterator end() { return entries + size; }
  ConstIterator begin() const { return entries; }
  ConstIterator end() const { return entries + size; }

  uint32_t maxSize() const { return maxSize_; }
  uint32_t remaining() const { return maxSize_ - size; }
  bool full() const { return size >= maxSize_; }
  bool empty() const { return size == 0; }

  count_t size = 0;

 protected:
  static constexpr uint32_t limitCapacity(uint32_t capacity) {
    constexpr uint64_t countable = std::numeric_limits<count_t>::max();
    return capacity > countable ? static_cast<uint32_t>(countable) : capacity;
  }

  T* entries;
  uint32_t maxSize_;
  bool allocated;
};

// An ArrayList over an inline array of N elements.
template <typename T, uint32_t N, typename count_t = uint32_t>
class FixedArrayList : public ArrayList<T, count_t> {
  static_assert(N <= std::numeric_limits<count_t>::max(), "FixedArrayList: N exceeds count_t");

 public:
  FixedArrayList() : ArrayList<T, count_t>(data, N) {}
  FixedArrayList(const FixedArrayList& other) : ArrayList<T, count_t>(data, N) {
    ArrayList<T, count_t>::operator=(other);
  }
  FixedArrayList& operator=(const FixedArrayList& other) {
    ArrayList<T, count_t>::operator=(other);
    return *this;
  }
  using ArrayList<T, count_t>::operator=;

 private:
  T data[N]{};
};
