/*
 * Writes a telemetry body as an object id directly followed by one payload, which the constructor
 * selects: raw bytes, a serialisable or nothing. serialize compares the total from
 * serializedLength with the space left, then writes the id and the payload, moving the caller's
 * pointer and count along. The payload is kept as a pointer, so it must stay alive until
 * serialisation is done.
 */
#pragma once

#include <cstring>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/serialize/SerialCodec.h"

namespace telemetry {

// Telemetry body made of an object id followed by raw bytes or a serialisable (neither owned).
class DataWithObjectIdPrefix : public WriteOnlySerializeIF {
 public:
  enum class DataKind : uint8_t { NONE = 0, RAW = 1, SERIALIZABLE = 2 };

  DataWithObjectIdPrefix(ObjectId objectId, const uint8_t* data, size_t dataLen)
      : objectId(objectId), kind(DataKind::RAW), rawData(data), rawLen(dataLen) {}
  DataWithObjectIdPrefix(ObjectId objectId, const SerializeIF& serializable)
      : objectId(objectId), kind(DataKind::SERIALIZABLE), serializable(&serializable) {}
  explicit DataWithObjectIdPrefix(ObjectId objectId) : objectId(objectId) {}

  using SerializeIF::serialize;

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    size_t privateCount = 0;
    // Without a caller's count, counting starts at zero, so the full maxSize is taken as free.
    if (size == nullptr) {
      size = &privateCount;
    }
    if (buffer == nullptr || *buffer == nullptr) {
      return RESULT_FAILED;
    }
    // Checking the whole body before writing leaves pointer and count untouched when space is
    // short: a four-byte id with 6 raw bytes needs 10.
    if (!serialFits(*size, serializedLength(), maxSize)) {
      return SERIALIZE_BUFFER_TOO_SHORT;
    }
    if (kind == DataKind::RAW && rawData == nullptr && rawLen > 0) {
      return RESULT_FAILED;
    }
    ReturnCode result = SerialCodec::serialize(&objectId, buffer, size, maxSize, order);
    if (result != RESULT_OK) {
      return result;
    }
    // Raw bytes are copied unchanged; order affects only the id and a serialisable.
    if (kind == DataKind::RAW) {
      if (rawLen > 0) {
        std::memcpy(*buffer, rawData, rawLen);
        *buffer += rawLen;
        *size += rawLen;
      }
      return RESULT_OK;
    }
    if (kind == DataKind::SERIALIZABLE) {
      return serializable->serialize(buffer, size, maxSize, order);
    }
    return RESULT_OK;
  }

  size_t serializedLength() const override {
    size_t length = sizeof(objectId);
    if (kind == DataKind::RAW) {
      length += rawLen;
    } else if (kind == DataKind::SERIALIZABLE) {
      length += serializable->serializedLength();
    }
    return length;
  }

 private:
  ObjectId objectId;
  DataKind kind = DataKind::NONE;
  const uint8_t* rawData = nullptr;
  size_t rawLen = 0;
  const SerializeIF* serializable = nullptr;
};

}  // namespace telemetry
