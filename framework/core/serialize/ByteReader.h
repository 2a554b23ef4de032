#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "framework/core/serialize/ByteBudget.h"
#include "framework/core/serialize/SerialCodec.h"

// A bounded cursor that reads scalars out of a byte span, big- or little-endian. A read that
// does not fit consumes nothing and answers SERIALIZE_STREAM_TOO_SHORT; the first failure also
// sticks, so a parse is a plain sequence of reads checked once at its end (status()).
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size)
      : cursor(data), budget(data != nullptr, size, SerializeIF::SERIALIZE_STREAM_TOO_SHORT) {}
  explicit ByteReader(std::span<const uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

  template <typename T>
  ReturnCode read(T& value, ByteOrder order) {
    static_assert(SerialCodec::isScalar<T>, "ByteReader reads scalars");
    if (ReturnCode result = budget.take(sizeof(T)); result != RESULT_OK) {
      return result;
    }
    if constexpr (std::is_same_v<T, bool>) {
      value = cursor[0] != 0;
    } else {
      value = SerialCodec::fromBytes<T>(cursor, order);
    }
    cursor += sizeof(T);
    budget.consume(sizeof(T));
    return RESULT_OK;
  }
  template <typename T>
  ReturnCode readBig(T& value) {
    return read(value, ByteOrder::BIG);
  }
  template <typename T>
  ReturnCode readLittle(T& value) {
    return read(value, ByteOrder::LITTLE);
  }
  // Several big-endian fields in order; stops at the first that fails.
  template <typename... Ts>
  ReturnCode readBigFields(Ts&... values) {
    (readBig(values), ...);
    return status();
  }

  // A signed 24-bit two's complement field, most significant byte first (sensor outputs).
  ReturnCode readSignedBig24(int32_t& value) {
    const uint8_t* at = nullptr;
    if (ReturnCode result = view(at, 3); result != RESULT_OK) {
      return result;
    }
    int32_t raw = (at[0] << 16) | (at[1] << 8) | at[2];
    value = (raw & 0x800000) != 0 ? raw - 0x1000000 : raw;
    return RESULT_OK;
  }

  // Copies the next n bytes out.
  ReturnCode readBytes(uint8_t* out, size_t n) {
    if (ReturnCode result = budget.take(n); result != RESULT_OK) {
      return result;
    }
    if (n > 0) {
      std::memcpy(out, cursor, n);
    }
    cursor += n;
    budget.consume(n);
    return RESULT_OK;
  }
  // Points at the next n bytes in place and moves past them.
  ReturnCode view(const uint8_t*& at, size_t n) {
    if (ReturnCode result = budget.take(n); result != RESULT_OK) {
      return result;
    }
    at = cursor;
    cursor += n;
    budget.consume(n);
    return RESULT_OK;
  }
  ReturnCode skip(size_t n) {
    const uint8_t* ignored = nullptr;
    return view(ignored, n);
  }

  size_t remaining() const { return budget.remaining(); }
  const uint8_t* current() const { return cursor; }
  // RESULT_OK while every read fitted, else the code of the first that failed.
  ReturnCode status() const { return budget.status(); }

 private:
  const uint8_t* cursor;
  ByteBudget budget;
};
