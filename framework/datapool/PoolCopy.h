#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The copy between a pool variable (or vector) and its pool entry, resolved once: set passes and
// a lone variable's read and commit run it without map look-ups or virtual calls while the
// owner's map is the one it was resolved in. Unresolved (no entry found yet, or the map was
// filled again), they take the variable's own path, which resolves it and reports what it finds.
// Like the entry it mirrors, it is used only under the owner's pool lock.
struct PoolCopy {
  // The variable's own copy, fixed at construction.
  uint8_t* value = nullptr;
  uint8_t* readValue = nullptr;  // the values as read, to tell an unchanged commit
  uint16_t valueBytes = 0;
  bool valid = false;
  bool readValid = false;
  bool holdsReadCopy = false;
  // What its access mode and pool id allow a set pass.
  bool readable = false;
  bool writable = false;

  // The entry, once resolved.
  uint8_t* entryData = nullptr;
  bool* entryValid = nullptr;
  const uint32_t* mapGeneration = nullptr;
  uint32_t generation = 0;
  uint16_t copyBytes = 0;  // the smaller of the entry and the variable

  bool resolved() const { return entryData != nullptr && *mapGeneration == generation; }

  void resolve(void* data, bool* dataValid, uint32_t entryBytes, const uint32_t* generationOf) {
    entryData = static_cast<uint8_t*>(data);
    entryValid = dataValid;
    mapGeneration = generationOf;
    generation = *generationOf;
    copyBytes = static_cast<uint16_t>(entryBytes < valueBytes ? entryBytes : valueBytes);
  }
  void forget() { entryData = nullptr; }

  // Entry to variable; a shorter entry leaves the rest of the variable zero.
  void read() {
    if (copyBytes < valueBytes) {
      std::memset(value, 0, valueBytes);
    }
    copy(value, entryData, copyBytes);
    valid = *entryValid;
    copy(readValue, value, valueBytes);
    readValid = valid;
    holdsReadCopy = true;
  }

  // Variable to entry. A reader that changed nothing writes nothing back: the owner may have
  // committed newer data since the read, and writing the old copy back would lose it.
  void commit() {
    const bool unchanged = holdsReadCopy && valid == readValid &&
                           same(value, readValue, valueBytes);
    holdsReadCopy = false;
    if (unchanged) {
      return;
    }
    copy(entryData, value, copyBytes);
    *entryValid = valid;
  }

 private:
  // Scalars are copied as scalars, not through a call.
  static void copy(uint8_t* to, const uint8_t* from, size_t bytes) {
    switch (bytes) {
      case 1:
        std::memcpy(to, from, 1);
        return;
      case 2:
        std::memcpy(to, from, 2);
        return;
      case 4:
        std::memcpy(to, from, 4);
        return;
      case 8:
        std::memcpy(to, from, 8);
        return;
      default:
        std::memcpy(to, from, bytes);
    }
  }
  static bool same(const uint8_t* a, const uint8_t* b, size_t bytes) {
    switch (bytes) {
      case 1:
        return *a == *b;
      case 2:
        return std::memcmp(a, b, 2) == 0;
      case 4:
        return std::memcmp(a, b, 4) == 0;
      case 8:
        return std::memcmp(a, b, 8) == 0;
      default:
        return std::memcmp(a, b, bytes) == 0;
    }
  }
};
