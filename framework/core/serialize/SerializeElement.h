/*
 * Lets a plain value take part in a linked record by being list node and serialisable object at
 * once. The serialisation operations pass the wrapped entry to SerialCodec, which treats it as a
 * scalar or forwards to its own operations, depending on T. The conversions and accessors return
 * references or pointers to entry, so changes made through them are what gets serialised.
 */
#pragma once

#include <utility>

#include "framework/core/container/SinglyLinkedList.h"
#include "framework/core/serialize/SerialCodec.h"

// One typed field of a record built as a SerialLinkedListAdapter. The link's value is the
// element itself, so the list serialises the fields in link order.
template <typename T>
class SerializeElement : public SerializeIF, public LinkedElement<SerializeIF> {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  // Value-initialises entry, so a scalar field starts at zero.
  SerializeElement() : LinkedElement<SerializeIF>(this), entry() {}
  template <typename... Args>
  explicit SerializeElement(Args&&... args)
      : LinkedElement<SerializeIF>(this), entry(std::forward<Args>(args)...) {}

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    return SerialCodec::serialize(&entry, buffer, size, maxSize, order);
  }
  size_t serializedLength() const override { return SerialCodec::serializedLength(entry); }
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override {
    return SerialCodec::deserialize(&entry, buffer, size, order);
  }

  // Replaces only the value; the element's place in the list stays unchanged.
  SerializeElement& operator=(const T& value) {
    entry = value;
    return *this;
  }
  operator T&() { return entry; }
  operator const T&() const { return entry; }
  T* operator->() { return &entry; }
  const T* operator->() const { return &entry; }
  T& get() { return entry; }
  const T& get() const { return entry; }

  T entry;
};
