#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/container/RingBufferBase.h"
#include "framework/core/returnvalues/ReturnCode.h"

// A byte ring with one reader, for byte streams that arrive in pieces. The owner serialises all
// access. With overwriteOld a write that does not fit overwrites the oldest unread bytes, and the
// read position moves past them, so the reader always gets the newest size - 1 bytes in order.
class SimpleRingBuffer : public RingBufferBase<1> {
 public:
  SimpleRingBuffer(uint32_t size, bool overwriteOld, uint32_t maxExcessBytes = 0);
  ~SimpleRingBuffer() override;
  SimpleRingBuffer(const SimpleRingBuffer&) = delete;
  SimpleRingBuffer& operator=(const SimpleRingBuffer&) = delete;

  virtual uint32_t excessByteCount() const;
  // Moves the bytes of the excess area behind the ring's end to the ring's start.
  virtual void wrapExcessBytes();

  ReturnCode writeData(const uint8_t* data, size_t amount);
  // Copies `amount` bytes from the read position into out. Fewer available: with readRemaining
  // the available bytes, otherwise RESULT_FAILED. trueAmount (may be none) gets the count copied.
  ReturnCode readBytes(uint8_t* out, size_t amount, bool advanceReadPosition = false,
                       bool readRemaining = false, size_t* trueAmount = nullptr);
  ReturnCode discardBytes(size_t amount, bool deleteRemaining = false,
                          size_t* trueAmount = nullptr);

  const uint8_t* getBuffer() const { return buffer; }

 private:
  uint8_t* buffer;
  uint32_t maxExcessBytes;
  uint32_t excessBytes = 0;
};
