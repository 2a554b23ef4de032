#pragma once

#include <cstdint>
#include <type_traits>

#include "framework/core/serialize/SerializeIF.h"

// Element type of parameters and pool entries, serialised as its ECSS PTC and PFC bytes.
class Type : public SerializeIF {
 public:
  enum ActualType : uint8_t {
    UINT8_T = 0,
    INT8_T = 1,
    UINT16_T = 2,
    INT16_T = 3,
    UINT32_T = 4,
    INT32_T = 5,
    FLOAT = 6,
    DOUBLE = 7,
    UNKNOWN_TYPE = 8,
  };

  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  Type(ActualType actualType = UNKNOWN_TYPE);  // NOLINT: converts on purpose
  Type(const Type& type) = default;
  ~Type() override = default;

  Type& operator=(const Type& type) = default;
  Type& operator=(ActualType actualType);
  operator ActualType() const;
  bool operator!=(const Type& other) const { return actualType != other.actualType; }
  bool operator!=(ActualType other) const { return actualType != other; }

  // Element size in bytes, 0 for the unknown type.
  uint8_t getSize() const;
  // PTC and PFC of the type; false (and both 0) for the unknown type.
  bool getPtcPfc(uint8_t* ptc, uint8_t* pfc) const;
  static ActualType fromPtcPfc(uint8_t ptc, uint8_t pfc);

  // The element type of a C++ scalar; 64-bit integers and everything else are unknown.
  template <typename T>
  static constexpr ActualType of() {
    if constexpr (std::is_same_v<T, uint8_t>)
      return UINT8_T;
    else if constexpr (std::is_same_v<T, int8_t>)
      return INT8_T;
    else if constexpr (std::is_same_v<T, uint16_t>)
      return UINT16_T;
    else if constexpr (std::is_same_v<T, int16_t>)
      return INT16_T;
    else if constexpr (std::is_same_v<T, uint32_t>)
      return UINT32_T;
    else if constexpr (std::is_same_v<T, int32_t>)
      return INT32_T;
    else if constexpr (std::is_same_v<T, float>)
      return FLOAT;
    else if constexpr (std::is_same_v<T, double>)
      return DOUBLE;
    else
      return UNKNOWN_TYPE;
  }

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override;
  size_t serializedLength() const override;
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override;

 private:
  ActualType actualType;
};

using ActualType = Type::ActualType;
