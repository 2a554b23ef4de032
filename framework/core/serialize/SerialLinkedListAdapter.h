#pragma once

#include "framework/core/container/SinglyLinkedList.h"
#include "framework/core/serialize/SerialCodec.h"

// A record declared as a linked list of fields. A record type derives from this, declares its
// fields as SerializeElement members (or LinkedElement members over other SerializeIF objects),
// and links them in its constructor: setStart(&first), first.linkNext(&second), ...,
// last.markLast(). The link order is the byte order of the record.
//
// With printCount the number of links goes first as one count_t; deserialisation never reads it.
template <typename T, typename count_t = uint8_t>
class SerialLinkedListAdapter : public SinglyLinkedList<T>, public SerializeIF {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  explicit SerialLinkedListAdapter(LinkedElement<T>* start = nullptr, bool printCount = false)
      : SinglyLinkedList<T>(start), printCount(printCount) {}
  explicit SerialLinkedListAdapter(bool printCount)
      : SinglyLinkedList<T>(nullptr), printCount(printCount) {}

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    size_t privateCount = 0;
    if (size == nullptr) {
      size = &privateCount;
    }
    if (printCount) {
      count_t links = static_cast<count_t>(SinglyLinkedList<T>::size());
      ReturnCode result = SerialCodec::serialize(&links, buffer, size, maxSize, order);
      if (result != RESULT_OK) {
        return result;
      }
    }
    return serializeFrom(this->start, buffer, size, maxSize, order);
  }

  // Serialises the fields from element on, stopping at the first failure.
  static ReturnCode serializeFrom(const LinkedElement<T>* element, uint8_t** buffer, size_t* size,
                                  size_t maxSize, ByteOrder order) {
    for (; element != nullptr; element = element->nextElement()) {
      ReturnCode result = SerialCodec::serialize(element->value, buffer, size, maxSize, order);
      if (result != RESULT_OK) {
        return result;
      }
    }
    return RESULT_OK;
  }

  size_t serializedLength() const override {
    size_t length = printCount ? sizeof(count_t) : 0;
    for (const LinkedElement<T>* e = this->start; e != nullptr; e = e->nextElement()) {
      length += SerialCodec::serializedLength(*e->value);
    }
    return length;
  }

  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override {
    for (LinkedElement<T>* e = this->start; e != nullptr; e = e->nextElement()) {
      ReturnCode result = SerialCodec::deserialize(e->value, buffer, size, order);
      if (result != RESULT_OK) {
        return result;
      }
    }
    return RESULT_OK;
  }

  bool printsCount() const { return printCount; }

 private:
  bool printCount;
};
