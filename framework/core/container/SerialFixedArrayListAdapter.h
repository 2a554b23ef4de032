#pragma once

#include "framework/core/container/ArrayList.h"
#include "framework/core/serialize/SerialCodec.h"

// A FixedArrayList serialised as its count (one count_t) followed by its elements.
template <typename T, uint32_t N, typename count_t = uint8_t>
class SerialFixedArrayListAdapter : public FixedArrayList<T, N, count_t>, public SerializeIF {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  SerialFixedArrayListAdapter() = default;

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    size_t privateCount = 0;
    if (size == nullptr) {
      size = &privateCount;
    }
    ReturnCode result = SerialCodec::serialize(&this->size, buffer, size, maxSize, order);
    for (count_t i = 0; i < this->size && result == RESULT_OK; i++) {
      result = SerialCodec::serialize(&this->entries[i], buffer, size, maxSize, order);
    }
    return result;
  }

  size_t serializedLength() const override {
    size_t length = sizeof(count_t);
    for (count_t i = 0; i < this->size; i++) {
      length += SerialCodec::serializedLength(this->entries[i]);
    }
    return length;
  }

  // A count above the capacity is refused after it was consumed, with the size unchanged. When
  // the stream ends inside the elements, those read stay and the size is the received count.
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override {
    count_t count = 0;
    ReturnCode result = SerialCodec::deserialize(&count, buffer, size, order);
    if (result != RESULT_OK) {
      return result;
    }
    if (count > this->maxSize_) {
      return SERIALIZE_TOO_MANY_ELEMENTS;
    }
    this->size = count;
    for (count_t i = 0; i < count; i++) {
      result = SerialCodec::deserialize(&this->entries[i], buffer, size, order);
      if (result != RESULT_OK) {
        return result;
      }
    }
    return RESULT_OK;
  }
};
