/*
 * Keeps the pairs packed in places 0 to count - 1 of one array, so lookup, iteration and the
 * serialised form all walk that range. findIndex is the one search behind insert, exists, find,
 * findValue and erase by key; for a missing key it answers count, which is also the position of
 * end(). Erasing fills the gap from the back, which keeps the range dense but changes the order.
 * Serialising writes the count and then each key with its value, and deserialize reads that layout
 * back and checks the keys again.
 */
#pragma once

#include <utility>

#include "framework/core/container/ArrayList.h"
#include "framework/core/serialize/SerialCodec.h"

// Map of unique keys with a capacity fixed at construction (the pairs are allocated then). Pairs
// stand in insertion order; erasing moves the last pair into the freed place.
template <typename key_t, typename T>
class FixedMap : public SerializeIF {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;
  using Pair = std::pair<key_t, T>;

  static constexpr ReturnCode KEY_ALREADY_EXISTS = container::KEY_ALREADY_EXISTS;
  static constexpr ReturnCode MAP_FULL = container::FULL;
  static constexpr ReturnCode KEY_DOES_NOT_EXIST = container::KEY_DOES_NOT_EXIST;

  // Position in the map. After erase(&it) the iterator stands one place back, so that ++ visits
  // the pair moved into the erased place.
  class Iterator {
   public:
    Iterator() = default;
    Iterator(FixedMap* map, uint32_t index) : map(map), index(index) {}
    // The key is writable through this reference too, but only insert and deserialize check for
    // duplicates, so change nothing but second.
    Pair& operator*() const { return map->theMap[index]; }
    Pair* operator->() const { return &map->theMap[index]; }
    Iterator& operator++() {
      index++;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      index++;
      return old;
    }
    bool operator==(const Iterator& other) const {
      return map == other.map && index == other.index;
    }
    bool operator!=(const Iterator& other) const { return !(*this == other); }
    T& value() const { return map->theMap[index].second; }
    key_t key() const { return map->theMap[index].first; }
    uint32_t position() const { return index; }

   private:
    friend class FixedMap;
    FixedMap* map = nullptr;
    uint32_t index = 0;
  };

  // theMap is declared before capacity and so is built first; capacity can therefore take the size
  // the list reports.
  explicit FixedMap(uint32_t maxSize) : theMap(maxSize), capacity(theMap.maxSize()) {}
  FixedMap(const FixedMap&) = delete;
  FixedMap& operator=(const FixedMap&) = delete;

  ReturnCode insert(key_t key, const T& value, Iterator* stored = nullptr) {
    // Checked before the capacity, so a known key in a full map gives KEY_ALREADY_EXISTS and not
    // MAP_FULL. The value already stored is kept.
    if (exists(key)) {
      return KEY_ALREADY_EXISTS;
    }
    if (count >= capacity) {
      return MAP_FULL;
    }
    theMap[count] = Pair(key, value);
    if (stored != nullptr) {
      *stored = Iterator(this, count);
    }
    count++;
    return RESULT_OK;
  }
  ReturnCode insert(const Pair& pair) { return insert(pair.first, pair.second); }

  bool exists(key_t key) const { return findIndex(key) < count; }

  Iterator find(key_t key) { return Iterator(this, findIndex(key)); }

  // Value of the key, or none.
  T* findValue(key_t key) {
    uint32_t i = findIndex(key);
    // The pointer belongs to the place, not to the key: a later erase can move another pair into
    // it.
    return i < count ? &theMap[i].second : nullptr;
  }

  ReturnCode erase(Iterator* iter) {
    // The index test also refuses end() and an iterator that wrapped when place 0 was erased.
    if (iter == nullptr || iter->map != this || iter->index >= count) {
      return KEY_DOES_NOT_EXIST;
    }
    uint32_t last = count - 1;
    if (iter->index != last) {
      // Erasing B from A, B, C, D leaves A, D, C and the iterator at 0; ++ then takes it to 1,
      // where D has not been visited yet.
      theMap[iter->index] = theMap[last];
    }
    count--;
    iter->index--;  // wraps below 0 on purpose: ++ brings it back to 0
    return RESULT_OK;
  }

  ReturnCode erase(key_t key) {
    Iterator it = find(key);
    if (it == end()) {
      return KEY_DOES_NOT_EXIST;
    }
    return erase(&it);
  }

  // Only the count drops; the old pairs stay in their places until they are overwritten.
  void clear() { count = 0; }

  Iterator begin() { return Iterator(this, 0); }
  Iterator end() { return Iterator(this, count); }

  uint32_t size() const { return count; }
  uint32_t maxSize() const { return capacity; }
  bool full() const { return count >= capacity; }

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    size_t privateCount = 0;
    // All codec calls share one running size, so maxSize bounds the whole map and not each field
    // by itself.
    if (size == nullptr) {
      size = &privateCount;
    }
    ReturnCode result = SerialCodec::serialize(&count, buffer, size, maxSize, order);
    for (uint32_t i = 0; i < count && result == RESULT_OK; i++) {
      result = SerialCodec::serialize(&theMap[i].first, buffer, size, maxSize, order);
      if (result == RESULT_OK) {
        result = SerialCodec::serialize(&theMap[i].second, buffer, size, maxSize, order);
      }
    }
    return result;
  }

  size_t serializedLength() const override {
    size_t length = sizeof(count);
    for (uint32_t i = 0; i < count; i++) {
      length += SerialCodec::serializedLength(theMap[i].first) +
                SerialCodec::serializedLength(theMap[i].second);
    }
    return length;
  }

  // Replaces the content. A count above the capacity is refused after it was consumed; a key that
  // repeats is refused, so the keys stay unique. The pairs read before a failure stay.
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override {
    uint32_t received = 0;
    ReturnCode result = SerialCodec::deserialize(&received, buffer, size, order);
    if (result != RESULT_OK) {
      return result;
    }
    if (received > capacity) {
      return SERIALIZE_TOO_MANY_ELEMENTS;
    }
    // Reached only with an acceptable count, so a failure before this point leaves the old content
    // in place.
    clear();
    for (uint32_t i = 0; i < received; i++) {
      key_t key{};
      result = SerialCodec::deserialize(&key, buffer, size, order);
      if (result != RESULT_OK) {
        return result;
      }
      if (exists(key)) {
        return KEY_ALREADY_EXISTS;
      }
      theMap[count].first = key;
      result = SerialCodec::deserialize(&theMap[count].second, buffer, size, order);
      if (result != RESULT_OK) {
        return result;
      }
      // Counted only when key and value are both read: if the third value fails, the map holds two
      // pairs.
      count++;
    }
    return RESULT_OK;
  }

 private:
  uint32_t findIndex(key_t key) const {
    uint32_t i = 0;
    for (; i < count; i++) {
      if (theMap[i].first == key) {
        break;
      }
    }
    return i;
  }

  ArrayList<Pair, uint32_t> theMap;
  uint32_t capacity;
  uint32_t count = 0;
};
