#pragma once

#include <atomic>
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
  // A scalar's values as read (readValue points here), beside the flags a pass writes with them.
  alignas(8) uint8_t scalarReadCopy[8] = {};
  uint16_t valueBytes = 0;
  // The validity and the read state, in one word that a read writes and a commit reads at once.
  struct ReadState {
    bool valid;
    bool readValid;
    bool holdsReadCopy;
    uint8_t unused;
  };
  alignas(4) ReadState state{};
  // What its access mode and pool id allow a set pass.
  bool readable = false;
  bool writable = false;

  // The entry, once resolved.
  uint8_t* entryData = nullptr;
  bool* entryValid = nullptr;
  const uint32_t* mapGeneration = nullptr;
  uint32_t generation = 0;
  uint16_t copyBytes = 0;  // the smaller of the entry and the variable
  // 1, 2, 4 or 8 when entry and variable are one scalar of that width, copied in a register;
  // 0 for any other size.
  uint8_t scalarBytes = 0;

  bool resolved() const { return entryData != nullptr && *mapGeneration == generation; }

  // Rises whenever any copy of the process is resolved, forgotten, changes what a pass may do
  // with it, or its owner's map is filled again: a set's pass plan made before a change no
  // longer holds (PoolDataSetBase).
  static inline std::atomic<uint32_t> changes{0};
  static void changed() { changes.fetch_add(1, std::memory_order_relaxed); }

  void resolve(void* data, bool* dataValid, uint32_t entryBytes, const uint32_t* generationOf) {
    changed();
    entryData = static_cast<uint8_t*>(data);
    entryValid = dataValid;
    mapGeneration = generationOf;
    generation = *generationOf;
    copyBytes = static_cast<uint16_t>(entryBytes < valueBytes ? entryBytes : valueBytes);
    const bool scalar = copyBytes == valueBytes &&
                        (valueBytes == 1 || valueBytes == 2 || valueBytes == 4 || valueBytes == 8);
    scalarBytes = scalar ? static_cast<uint8_t>(valueBytes) : 0;
  }
  void forget() {
    if (entryData != nullptr) {
      entryData = nullptr;
      changed();
    }
  }

  // Calls pass with a zero of the unsigned type of that width (1, 2, 4 or 8 bytes); false for
  // any other width.
  template <typename Pass>
  [[gnu::always_inline]] static bool withScalarType(uint8_t bytes, Pass&& pass) {
    switch (bytes) {
      case 1:
        pass(uint8_t{});
        return true;
      case 2:
        pass(uint16_t{});
        return true;
      case 4:
        pass(uint32_t{});
        return true;
      case 8:
        pass(uint64_t{});
        return true;
      default:
        return false;
    }
  }

  // Entry to variable; a shorter entry leaves the rest of the variable zero. Inline in the
  // passes: a call's frame would cost as much as the copy.
  [[gnu::always_inline]] void read() {
    if (!withScalarType(scalarBytes, [this](auto bits) { readScalar<decltype(bits)>(); })) {
      readBytes();
      setReadState(*entryValid);
    }
  }

  // Variable to entry. A reader that changed nothing writes nothing back: the owner may have
  // committed newer data since the read, and writing the old copy back would lose it.
  [[gnu::always_inline]] void commit() {
    if (withScalarType(scalarBytes, [this](auto bits) { commitScalar<decltype(bits)>(); })) {
      return;
    }
    const bool unchanged = state.holdsReadCopy && state.valid == state.readValid &&
                           same(value, readValue, valueBytes);
    state.holdsReadCopy = false;
    if (unchanged) {
      return;
    }
    copy(entryData, value, copyBytes);
    *entryValid = state.valid;
  }

 // The scalar read and commit between addresses taken before the first store (a store through a
  // byte pointer could change them as far as the compiler knows, and each would be loaded
  // again): the copy's own, or a set's pass steps.
  template <typename U>
  [[gnu::always_inline]] void readScalarFrom(const uint8_t* from, const bool* fromValid,
                                             uint8_t* to, uint8_t* asRead) {
    U bits;
    std::memcpy(&bits, from, sizeof(U));
    const bool entryIsValid = *fromValid;
    std::memcpy(to, &bits, sizeof(U));
    std::memcpy(asRead, &bits, sizeof(U));
    setReadState(entryIsValid);
  }
  template <typename U>
  [[gnu::always_inline]] void commitScalarTo(uint8_t* to, bool* toValid, const uint8_t* from,
                                             const uint8_t* asRead) {
    U now;
    U before;
    std::memcpy(&now, from, sizeof(U));
    std::memcpy(&before, asRead, sizeof(U));
    const ReadState was = loadState();
    const bool unchanged = was.holdsReadCopy && was.valid == was.readValid && now == before;
    state.holdsReadCopy = false;
    if (unchanged) {
      return;
    }
    std::memcpy(to, &now, sizeof(U));
    *toValid = was.valid;
  }

 private:
  // The word is moved as one: the compiler stores (and loads) the four flags as one, not each.
  void setReadState(bool entryIsValid) {
    const ReadState read{entryIsValid, entryIsValid, true, 0};
    uint32_t word;
    std::memcpy(&word, &read, sizeof(word));
    std::memcpy(&state, &word, sizeof(word));
  }
  ReadState loadState() const {
    uint32_t word;
    std::memcpy(&word, &state, sizeof(word));
    ReadState loaded;
    std::memcpy(&loaded, &word, sizeof(word));
    return loaded;
  }
  static_assert(sizeof(ReadState) == sizeof(uint32_t));
  template <typename U>
  void readScalar() {
    readScalarFrom<U>(entryData, entryValid, value, readValue);
  }
  template <typename U>
  void commitScalar() {
    commitScalarTo<U>(entryData, entryValid, value, readValue);
  }
  void readBytes() {
    if (copyBytes < valueBytes) {
      std::memset(value, 0, valueBytes);
    }
    copy(value, entryData, copyBytes);
    copy(readValue, value, valueBytes);
  }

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
