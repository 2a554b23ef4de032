#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "framework/core/serialize/ByteBudget.h"
#include "framework/core/serialize/SerialCodec.h"

// A bounded cursor that writes scalars into a byte span, big- or little-endian. A write that
// does not fit writes nothing and answers SERIALIZE_BUFFER_TOO_SHORT; the first failure also
// sticks, so a build is a plain sequence of writes checked once at its end (status()).
class ByteWriter {
 public:
  ByteWriter(uint8_t* data, size_t size)
      : start(data), cursor(data),
        budget(data != nullptr, size, SerializeIF::SERIALIZE_BUFFER_TOO_SHORT) {}
  explicit ByteWriter(std::span<uint8_t> bytes) : ByteWriter(bytes.data(), bytes.size()) {}

  template <typename T>
  ReturnCode write(T value, ByteOrder order) {
    static_assert(SerialCodec::isScalar<T>, "ByteWriter writes scalars");
    if (ReturnCode result = budget.take(sizeof(T)); result != RESULT_OK) {
      return result;
    }
    if constexpr (std::is_same_v<T, bool>) {
      cursor[0] = value ? 1 : 0;
    } else {
      SerialCodec::toBytes(value, cursor, order);
    }
    cursor += sizeof(T);
    budget.consume(sizeof(T));
    return RESULT_OK;
  }
  template <typename T>
  ReturnCode writeBig(T value) {
    return write(value, ByteOrder::BIG);
  }
  template <typename T>
  ReturnCode writeLittle(T value) {
    return write(value, ByteOrder::LITTLE);
  }
  // Several big-endian fields in order; stops at the first that fails.
  template <typename... Ts>
  ReturnCode writeBigFields(Ts... values) {
    (writeBig(values), ...);
    return status();
  }

  // The low 24 bits of value, most significant byte first (sensor outputs).
  ReturnCode writeSignedBig24(int32_t value) {
    auto raw = static_cast<uint32_t>(value);
    const uint8_t bytes[3] = {static_cast<uint8_t>(raw >> 16), static_cast<uint8_t>(raw >> 8),
                              static_cast<uint8_t>(raw)};
    return writeBytes(bytes, sizeof(bytes));
  }

  ReturnCode writeBytes(const uint8_t* from, size_t n) {
    if (ReturnCode result = budget.take(n); result != RESULT_OK) {
      return result;
    }
    if (n > 0) {
      std::memcpy(cursor, from, n);
    }
    cursor += n;
    budget.consume(n);
    return RESULT_OK;
  }
  // Moves past n bytes, setting them to zero.
  ReturnCode skip(size_t n) {
    if (ReturnCode result = budget.take(n); result != RESULT_OK) {
      return result;
    }
    if (n > 0) {
      std::memset(cursor, 0, n);
    }
    cursor += n;
    budget.consume(n);
    return RESULT_OK;
  }

  size_t remaining() const { return budget.remaining(); }
  size_t written() const { return static_cast<size_t>(cursor - start); }
  uint8_t* current() const { return cursor; }
  ReturnCode status() const { return budget.status(); }

 private:
  uint8_t* start;
  uint8_t* cursor;
  ByteBudget budget;
};
