#pragma once

#include <bit>
#include <cstring>
#include <type_traits>

#include "framework/core/serialize/SerializeIF.h"

// The scalar codec: integers of 1, 2, 4 and 8 bytes, bool (one byte), float and double (IEEE-754
// bytes), and any SerializeIF, whose own operations it forwards to.
//
// serialize: a missing running count is replaced by a private zero count; a scalar that does not
// fit writes nothing and returns SERIALIZE_BUFFER_TOO_SHORT. deserialize: fewer bytes left than the
// scalar needs consume nothing and return SERIALIZE_STREAM_TOO_SHORT.
class SerialCodec {
 public:
  template <typename T>
  static constexpr bool isScalar =
      std::is_integral_v<T> || std::is_same_v<T, float> || std::is_same_v<T, double>;

  template <typename T>
  static ReturnCode serialize(const T* object, uint8_t** buffer, size_t* size, size_t maxSize,
                              ByteOrder order) {
    size_t privateCount = 0;
    if (size == nullptr) {
      size = &privateCount;
    }
    if constexpr (std::is_base_of_v<SerializeIF, T>) {
      if (object == nullptr) {
        return RESULT_FAILED;
      }
      return object->serialize(buffer, size, maxSize, order);
    } else {
      static_assert(isScalar<T>, "SerialCodec: type is neither a scalar nor a SerializeIF");
      if (object == nullptr || buffer == nullptr || *buffer == nullptr) {
        return RESULT_FAILED;
      }
      if (!serialFits(*size, sizeof(T), maxSize)) {
        return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
      }
      uint8_t raw[sizeof(T)];
      if constexpr (std::is_same_v<T, bool>) {
        raw[0] = *object ? 1 : 0;
      } else {
        std::memcpy(raw, object, sizeof(T));
      }
      copyOrdered(*buffer, raw, sizeof(T), order);
      *buffer += sizeof(T);
      *size += sizeof(T);
      return RESULT_OK;
    }
  }

  // Serialises the fields in order and stops at the first that fails; the fields before it
  // stay written.
  template <typename... Ts>
  static ReturnCode serializeFields(uint8_t** buffer, size_t* size, size_t maxSize,
                                    ByteOrder order, const Ts*... fields) {
    ReturnCode result = RESULT_OK;
    ((result = (result == RESULT_OK ? serialize(fields, buffer, size, maxSize, order) : result)),
     ...);
    return result;
  }

  template <typename T>
  static ReturnCode deserialize(T* object, const uint8_t** buffer, size_t* size, ByteOrder order) {
    if constexpr (std::is_base_of_v<SerializeIF, T>) {
      if (object == nullptr) {
        return RESULT_FAILED;
      }
      return object->deserialize(buffer, size, order);
    } else {
      static_assert(isScalar<T>, "SerialCodec: type is neither a scalar nor a SerializeIF");
      if (object == nullptr || buffer == nullptr || *buffer == nullptr || size == nullptr) {
        return RESULT_FAILED;
      }
      if (*size < sizeof(T)) {
        return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
      }
      uint8_t raw[sizeof(T)];
      copyOrdered(raw, *buffer, sizeof(T), order);
      if constexpr (std::is_same_v<T, bool>) {
        // Any byte other than 0 reads as true; copying it into a bool would be undefined.
        *object = raw[0] != 0;
      } else {
        std::memcpy(object, raw, sizeof(T));
      }
      *buffer += sizeof(T);
      *size -= sizeof(T);
      return RESULT_OK;
    }
  }

  template <typename T>
  static size_t serializedLength(const T& object) {
    if constexpr (std::is_base_of_v<SerializeIF, T>) {
      return object.serializedLength();
    } else {
      static_assert(isScalar<T>, "SerialCodec: type is neither a scalar nor a SerializeIF");
      return sizeof(T);
    }
  }

  // Host-order value <-> bytes in the given order, for code that handles single raw words.
  template <typename T>
  static void toBytes(T value, uint8_t* out, ByteOrder order) {
    static_assert(std::is_arithmetic_v<T>);
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    copyOrdered(out, raw, sizeof(T), order);
  }
  template <typename T>
  static T fromBytes(const uint8_t* in, ByteOrder order) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    uint8_t raw[sizeof(T)];
    copyOrdered(raw, in, sizeof(T), order);
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }

 private:
  static bool reverses(ByteOrder order) {
    if (order == ByteOrder::BIG) {
      return std::endian::native == std::endian::little;
    }
    if (order == ByteOrder::LITTLE) {
      return std::endian::native == std::endian::big;
    }
    return false;
  }
  static void copyOrdered(uint8_t* to, const uint8_t* from, size_t n, ByteOrder order) {
    if (reverses(order)) {
      for (size_t i = 0; i < n; i++) {
        to[i] = from[n - 1 - i];
      }
    } else {
      std::memcpy(to, from, n);
    }
  }
};
