/*
 * Moves blocks of bytes in and out of the ring, splitting a copy in two where it crosses the
 * ring's end. The base class keeps the positions, and the copies here must use them before they
 * are advanced. Reading can leave the read position alone, so a caller may look first and release
 * the bytes later with discardBytes.
 */
#include "framework/core/container/SimpleRingBuffer.h"

#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"

SimpleRingBuffer::SimpleRingBuffer(uint32_t size, bool overwriteOld, uint32_t maxExcessBytes)
    : RingBufferBase<1>(0, size, overwriteOld),
      buffer(new uint8_t[size_t{size} + maxExcessBytes]()),
      maxExcessBytes(maxExcessBytes > size ? size : maxExcessBytes) {}

SimpleRingBuffer::~SimpleRingBuffer() { delete[] buffer; }

uint32_t SimpleRingBuffer::excessByteCount() const { return excessBytes; }

void SimpleRingBuffer::wrapExcessBytes() {
  if (excessBytes == 0) {
    return;
  }
  // The excess area begins right behind the ring, at offset size. Zeroing the count afterwards
  // makes a repeated call do nothing.
  std::memcpy(buffer + start, buffer + size, excessBytes);
  excessBytes = 0;
}

ReturnCode SimpleRingBuffer::writeData(const uint8_t* data, size_t amount) {
  if (data == nullptr) {
    return RESULT_FAILED;
  }
  // Applies with overwriteOld as well. Testing size for 0 first keeps size - 1 from wrapping.
  if (size == 0 || amount > size - 1) {
    errorStream << "SimpleRingBuffer::writeData: Amount of data too large" << std::endl;
    return RESULT_FAILED;
  }
  const uint32_t n = static_cast<uint32_t>(amount);
  // Taken before the write position moves, because the overwrite step below needs the old free
  // space.
  const uint32_t freeSpace = availableWriteSpace();
  if (n > freeSpace && !overwriteOld) {
    return RESULT_FAILED;
  }
  // With size 8, write at 6 and 5 bytes to store, 2 go to places 6 and 7 and 3 to places 0 to 2;
  // write ends at 3.
  const uint32_t tillEnd = size - write;
  if (tillEnd < n) {
    std::memcpy(buffer + write, data, tillEnd);
    std::memcpy(buffer + start, data + tillEnd, n - tillEnd);
  } else if (n > 0) {
    std::memcpy(buffer + write, data, n);
  }
  incrementWrite(n);
  if (n > freeSpace) {
    // The oldest unread bytes were overwritten: the reader skips them, so the count of unread
    // bytes stays right and the stream stays in order.
    incrementRead(n - freeSpace);
  }
  return RESULT_OK;
}

ReturnCode SimpleRingBuffer::readBytes(uint8_t* out, size_t amount, bool advanceReadPosition,
                                       bool readRemaining, size_t* trueAmount) {
  if (out == nullptr) {
    return RESULT_FAILED;
  }
  const uint32_t available = availableReadData();
  if (available < amount) {
    if (!readRemaining) {
      return RESULT_FAILED;
    }
    // An empty ring therefore gives RESULT_OK with a count of 0.
    amount = available;
  }
  if (trueAmount != nullptr) {
    *trueAmount = amount;
  }
  const uint32_t n = static_cast<uint32_t>(amount);
  const uint32_t tillEnd = size - read[0];
  if (tillEnd < n) {
    std::memcpy(out, buffer + read[0], tillEnd);
    std::memcpy(out + tillEnd, buffer + start, n - tillEnd);
  } else if (n > 0) {
    std::memcpy(out, buffer + read[0], n);
  }
  if (advanceReadPosition) {
    incrementRead(n);
  }
  return RESULT_OK;
}

ReturnCode SimpleRingBuffer::discardBytes(size_t amount, bool deleteRemaining, size_t* trueAmount) {
  const uint32_t available = availableReadData();
  if (available < amount) {
    if (!deleteRemaining) {
      return RESULT_FAILED;
    }
    amount = available;
  }
  if (trueAmount != nullptr) {
    *trueAmount = amount;
  }
  // Only the read position moves; the bytes stay in memory until a write reuses their places.
  incrementRead(static_cast<uint32_t>(amount));
  return RESULT_OK;
}
