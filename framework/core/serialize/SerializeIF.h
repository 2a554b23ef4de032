#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/serialize/ByteOrder.h"

// The one contract for records that become bytes.
//
// Cursor contract: on success the cursor moves by exactly the bytes written or read, the written
// count grows and the remaining count shrinks by that number. A record is written field by
// field; when a field fails, the fields before it stay written (cursor and counts include them)
// and the failing field's code is returned. A field of n bytes fails with
// SERIALIZE_BUFFER_TOO_SHORT when count + n exceeds maxSize (also when the sum would overflow).
//
// Implementations override the three abstract operations and should add
// `using SerializeIF::serialize; using SerializeIF::deserialize;` so that the convenience
// overloads stay visible through the derived type.
class SerializeIF {
 public:
  static constexpr ReturnCode SERIALIZE_BUFFER_TOO_SHORT = makeReturnCode(ifid::SERIALIZE_IF, 0x01);
  static constexpr ReturnCode SERIALIZE_STREAM_TOO_SHORT = makeReturnCode(ifid::SERIALIZE_IF, 0x02);
  static constexpr ReturnCode SERIALIZE_TOO_MANY_ELEMENTS =
      makeReturnCode(ifid::SERIALIZE_IF, 0x03);

  virtual ~SerializeIF() = default;

  // Writes at *buffer and advances it; *size is the running count (may be none), maxSize the
  // limit of that count.
  virtual ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                               ByteOrder order) const = 0;
  virtual ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize) const {
    return serialize(buffer, size, maxSize, ByteOrder::BIG);
  }

  virtual size_t serializedLength() const = 0;

  // Reads at *buffer and advances it; *size is the number of bytes left and shrinks.
  virtual ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) = 0;
  virtual ReturnCode deserialize(const uint8_t** buffer, size_t* size) {
    return deserialize(buffer, size, ByteOrder::BIG);
  }

  // From the start of a buffer: *serSize receives the bytes written, also on failure.
  virtual ReturnCode serialize(uint8_t* buffer, size_t* serSize, size_t maxSize,
                               ByteOrder order) const {
    uint8_t* cursor = buffer;
    size_t written = 0;
    ReturnCode result = serialize(&cursor, &written, maxSize, order);
    if (serSize != nullptr) {
      *serSize = written;
    }
    return result;
  }
  virtual ReturnCode serialize(uint8_t* buffer, size_t* serSize, size_t maxSize) const {
    return serialize(buffer, serSize, maxSize, ByteOrder::BIG);
  }

  // From the start of a buffer of maxSize bytes: *deserSize receives the bytes consumed.
  virtual ReturnCode deserialize(const uint8_t* buffer, size_t* deserSize, size_t maxSize,
                                 ByteOrder order) {
    const uint8_t* cursor = buffer;
    size_t remaining = maxSize;
    ReturnCode result = deserialize(&cursor, &remaining, order);
    if (deserSize != nullptr) {
      *deserSize = maxSize - remaining;
    }
    return result;
  }
  virtual ReturnCode deserialize(const uint8_t* buffer, size_t* deserSize, size_t maxSize) {
    return deserialize(buffer, deserSize, maxSize, ByteOrder::BIG);
  }
};

// A record that is only ever written, such as a telemetry body: reading one back is refused.
class WriteOnlySerializeIF : public SerializeIF {
 public:
  using SerializeIF::deserialize;
  ReturnCode deserialize(const uint8_t** /*buffer*/, size_t* /*size*/,
                         ByteOrder /*order*/) override {
    return RESULT_FAILED;
  }
};

// True when a field of n bytes still fits behind count within maxSize; never overflows.
constexpr bool serialFits(size_t count, size_t n, size_t maxSize) {
  return n <= maxSize && count <= maxSize - n;
}
