#pragma once

#include <cstddef>
#include <cstdint>

// Positions of a byte ring of `size` bytes with N_READ_PTRS readers. The ring holds at most
// size - 1 bytes, so that read == write always means empty. Counts are taken against reader 0
// unless another is named. A ring of size 0 holds nothing and takes nothing.
template <uint8_t N_READ_PTRS = 1>
class RingBufferBase {
  static_assert(N_READ_PTRS > 0, "RingBufferBase: needs a reader");

 public:
  RingBufferBase(uint32_t start, uint32_t size, bool overwriteOld)
      : start(start), write(start), size(size), overwriteOld(overwriteOld) {
    for (uint8_t i = 0; i < N_READ_PTRS; i++) {
      read[i] = start;
    }
  }
  virtual ~RingBufferBase() = default;

  uint32_t availableReadData(uint8_t n = 0) const {
    if (size == 0) {
      return 0;
    }
    return static_cast<uint32_t>((uint64_t{write} + size - read[n]) % size);
  }
  uint32_t availableWriteSpace(uint8_t n = 0) const {
    if (size == 0) {
      return 0;
    }
    return static_cast<uint32_t>((uint64_t{size} + read[n] - 1 - write) % size);
  }
  bool isFull(uint8_t n = 0) const { return size == 0 || availableWriteSpace(n) == 0; }
  bool isEmpty(uint8_t n = 0) const { return availableReadData(n) == 0; }

  uint32_t getRead(uint8_t n = 0) const { return read[n]; }
  uint32_t getWrite() const { return write; }
  uint32_t getMaxSize() const { return size; }
  bool overwritesOld() const { return overwriteOld; }

  void clear() {
    write = start;
    for (uint8_t i = 0; i < N_READ_PTRS; i++) {
      read[i] = start;
    }
  }

 protected:
  uint32_t wrapped(uint64_t position) const {
    return size == 0 ? 0 : static_cast<uint32_t>(position % size);
  }
  void incrementWrite(uint32_t amount) { write = wrapped(uint64_t{write} + amount); }
  void incrementRead(uint32_t amount, uint8_t n = 0) {
    read[n] = wrapped(uint64_t{read[n]} + amount);
  }

  uint32_t start;
  uint32_t write;
  uint32_t read[N_READ_PTRS];
  uint32_t size;
  bool overwriteOld;
};
