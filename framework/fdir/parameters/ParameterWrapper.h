#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/globalfunctions/Type.h"
#include "framework/core/serialize/SerializeIF.h"

// A typed matrix view of a parameter: the owner's variable or array, or a stream of big-endian
// elements (new values arriving in a load command). Elements lie row by row; (row, column) is
// element row * columns + column.
//
// Serialised: PTC, PFC, columns, rows (one byte each), then the elements row by row.
class ParameterWrapper : public SerializeIF {
 public:
  static constexpr ReturnCode PARAMETER_TYPE_UNKNOWN =
      makeReturnCode(ifid::PARAMETER_WRAPPER, 0x01);
  static constexpr ReturnCode PARAMETER_TYPE_DIFFERS =
      makeReturnCode(ifid::PARAMETER_WRAPPER, 0x02);
  static constexpr ReturnCode PARAMETER_TARGET_NOT_WRITABLE =
      makeReturnCode(ifid::PARAMETER_WRAPPER, 0x03);
  static constexpr ReturnCode PARAMETER_DOES_NOT_FIT =
      makeReturnCode(ifid::PARAMETER_WRAPPER, 0x04);
  static constexpr ReturnCode PARAMETER_SOURCE_MISSING =
      makeReturnCode(ifid::PARAMETER_WRAPPER, 0x05);
  static constexpr ReturnCode PARAMETER_NO_ELEMENTS =
      makeReturnCode(ifid::PARAMETER_WRAPPER, 0x06);
  static constexpr ReturnCode PARAMETER_DATA_MISSING =
      makeReturnCode(ifid::PARAMETER_WRAPPER, 0x07);
  static constexpr ReturnCode PARAMETER_EMPTY_MATRIX =
      makeReturnCode(ifid::PARAMETER_WRAPPER, 0x08);

  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  ParameterWrapper() = default;
  ~ParameterWrapper() override = default;

  // A read-only view of size bytes of big-endian elements. Refused with
  // SERIALIZE_STREAM_TOO_SHORT when they hold fewer than rows * columns elements, and with
  // PARAMETER_TYPE_UNKNOWN for a type without element size; a refused view has no data.
  ReturnCode set(Type type, uint8_t rows, uint8_t columns, const void* data, size_t size);

  // Views of the owner's memory, which must outlive the wrapper's use. Only the eight element
  // types can be viewed.
  template <typename T>
  void set(T& member) {
    static_assert(Type::of<T>() != Type::UNKNOWN_TYPE, "not an element type");
    setView(Type::of<T>(), 1, 1, &member, &member);
  }
  template <typename T>
  void set(const T& readOnly) {
    static_assert(Type::of<T>() != Type::UNKNOWN_TYPE, "not an element type");
    setView(Type::of<T>(), 1, 1, nullptr, &readOnly);
  }
  // A temporary would be gone before the wrapper is read.
  template <typename T>
  void set(const T&&) = delete;
  template <typename T, size_t N>
  void setVector(T (&member)[N]) {
    static_assert(Type::of<T>() != Type::UNKNOWN_TYPE, "not an element type");
    static_assert(N <= UINT8_MAX);
    setView(Type::of<T>(), 1, static_cast<uint8_t>(N), member, member);
  }
  template <typename T, size_t R, size_t C>
  void setMatrix(T (&member)[R][C]) {
    static_assert(Type::of<T>() != Type::UNKNOWN_TYPE, "not an element type");
    static_assert(R <= UINT8_MAX && C <= UINT8_MAX);
    setView(Type::of<T>(), static_cast<uint8_t>(R), static_cast<uint8_t>(C), member, member);
  }

  // Copies the source matrix into this one, its first element at the linear start index.
  ReturnCode copyFrom(const ParameterWrapper* from, uint16_t startWritingAtIndex);

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override;
  size_t serializedLength() const override;
  // Reads a serialised wrapper and copies its elements into this wrapper's memory at index 0.
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override;
  // The same, from the given linear start index.
  virtual ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order,
                                 uint16_t startWritingAtIndex);

  // The first element in host order. PARAMETER_DATA_MISSING without data,
  // PARAMETER_TYPE_DIFFERS unless the elements are of T's type, PARAMETER_NO_ELEMENTS for an
  // empty matrix, SERIALIZE_STREAM_TOO_SHORT for a stream shorter than one element.
  template <typename T>
  ReturnCode readFirst(T* out) const {
    static_assert(Type::of<T>() != Type::UNKNOWN_TYPE, "not an element type");
    if (readOnlyData == nullptr) {
      return PARAMETER_DATA_MISSING;
    }
    if (type != Type::of<T>()) {
      return PARAMETER_TYPE_DIFFERS;
    }
    return readFirstElement(out, sizeof(T));
  }

  bool hasData() const { return readOnlyData != nullptr; }
  Type getType() const { return type; }
  uint8_t getRows() const { return rows; }
  uint8_t getColumns() const { return columns; }
  bool viewsStream() const { return pointsToStream; }
  // Bytes of the elements: rows * columns * element size.
  size_t dataSize() const;

 private:
  ReturnCode readFirstElement(void* out, size_t size) const;
  void setView(Type type, uint8_t rows, uint8_t columns, void* data, const void* readOnlyData);

  bool pointsToStream = false;
  Type type;
  uint8_t rows = 0;
  uint8_t columns = 0;
  void* data = nullptr;
  const void* readOnlyData = nullptr;
};
