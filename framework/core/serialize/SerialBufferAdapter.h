/*
 * Puts a run of raw bytes into a serialised record and takes it back out, without keeping a copy
 * in the adapter. Both directions handle the optional length prefix first, through SerialCodec,
 * then check the room left and copy the bytes as one block, so the byte order affects only the
 * prefix. The bufferLength field serves both directions: a length that was read in is the one
 * serialize writes next.
 */
#pragma once

#include <cstring>
#include <type_traits>

#include "framework/core/serialize/SerialCodec.h"

// Bytes that live elsewhere, optionally preceded by their length as one T. Built read-only it
// can only serialise; built over writable bytes it deserialises into them, with bufferLength as
// the capacity. It never owns the bytes.
template <typename T>
class SerialBufferAdapter : public SerializeIF {
  static_assert(std::is_unsigned_v<T>, "SerialBufferAdapter: length type must be unsigned");

 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  SerialBufferAdapter(const uint8_t* buffer, T bufferLength, bool serializeLength = false)
      : serializeLength(serializeLength), constBuffer(buffer), bufferLength(bufferLength) {}
  SerialBufferAdapter(uint8_t* buffer, T bufferLength, bool serializeLength = false)
      : serializeLength(serializeLength),
        constBuffer(buffer),
        buffer(buffer),
        bufferLength(bufferLength) {}
  ~SerialBufferAdapter() override = default;

  ReturnCode serialize(uint8_t** cursor, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    size_t privateCount = 0;
    if (size == nullptr) {
      size = &privateCount;
    }
    if (cursor == nullptr || *cursor == nullptr) {
      return RESULT_FAILED;
    }
    if (serializeLength) {
      ReturnCode result = SerialCodec::serialize(&bufferLength, cursor, size, maxSize, order);
      if (result != RESULT_OK) {
        return result;
      }
    }
    // The prefix is already counted in *size here. With a uint8_t length, 4 bytes and maxSize 4
    // from count 0, the count is 1, the bytes no longer fit, and the prefix stays written.
    if (!serialFits(*size, bufferLength, maxSize)) {
      return SERIALIZE_BUFFER_TOO_SHORT;
    }
    const uint8_t* source = constBuffer != nullptr ? constBuffer : buffer;
    if (source == nullptr) {
      return RESULT_FAILED;
    }
    if (bufferLength > 0) {
      std::memcpy(*cursor, source, bufferLength);
    }
    *cursor += bufferLength;
    *size += bufferLength;
    return RESULT_OK;
  }

  size_t serializedLength() const override {
    return serializeLength ? sizeof(T) + bufferLength : bufferLength;
  }

  ReturnCode deserialize(const uint8_t** cursor, size_t* size, ByteOrder order) override {
    if (buffer == nullptr) {
      return RESULT_FAILED;
    }
    if (cursor == nullptr || *cursor == nullptr || size == nullptr) {
      return RESULT_FAILED;
    }
    if (serializeLength) {
      T received = 0;
      ReturnCode result = SerialCodec::deserialize(&received, cursor, size, order);
      if (result != RESULT_OK) {
        return result;
      }
      // Checked before bufferLength changes, so an oversized length leaves the adapter as it was,
      // though the prefix is already consumed.
      if (received > bufferLength) {
        return SERIALIZE_TOO_MANY_ELEMENTS;
      }
      // The received length now also bounds the next deserialize, until setBuffer gives a new
      // capacity.
      bufferLength = received;
    }
    // Without a prefix the stream must hold the full bufferLength; bytes beyond it stay for the
    // next field.
    if (*size < bufferLength) {
      return SERIALIZE_STREAM_TOO_SHORT;
    }
    if (bufferLength > 0) {
      std::memcpy(buffer, *cursor, bufferLength);
    }
    *cursor += bufferLength;
    *size -= bufferLength;
    return RESULT_OK;
  }

  // Writable bytes, none when built read-only.
  uint8_t* getBuffer() const { return buffer; }
  const uint8_t* getConstBuffer() const { return constBuffer; }
  T getBufferLength() const { return bufferLength; }
  void setConstBuffer(const uint8_t* newBuffer, T length) {
    constBuffer = newBuffer;
    // Clearing the writable pointer makes the adapter read-only, so deserialize fails from now on.
    buffer = nullptr;
    bufferLength = length;
  }
  void setBuffer(uint8_t* newBuffer, T length) {
    constBuffer = newBuffer;
    buffer = newBuffer;
    bufferLength = length;
  }

 private:
  bool serializeLength = false;
  const uint8_t* constBuffer = nullptr;
  uint8_t* buffer = nullptr;
  T bufferLength = 0;
};
