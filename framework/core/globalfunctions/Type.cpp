/*
 * Translates between a value type, its two-byte code (ptc, pfc) and the size of its values, all
 * through one table. The enum value is the table index, so the order of the rows must match
 * ActualType. The serialised form is the code pair, never the enum value.
 */
#include "framework/core/globalfunctions/Type.h"

#include "framework/core/serialize/SerialCodec.h"

namespace {

struct TypeCode {
  uint8_t ptc;
  uint8_t pfc;
  uint8_t size;
};

// Indexed by ActualType.
constexpr TypeCode TYPE_CODES[] = {
    {3, 4, 1}, {4, 4, 1}, {3, 12, 2}, {4, 12, 2}, {3, 14, 4}, {4, 14, 4}, {5, 1, 4}, {5, 2, 8},
};
constexpr uint8_t KNOWN_TYPES = sizeof(TYPE_CODES) / sizeof(TYPE_CODES[0]);

}  // namespace

Type::Type(ActualType actualType) : actualType(actualType) {}

Type& Type::operator=(ActualType newType) {
  actualType = newType;
  return *this;
}

Type::operator ActualType() const { return actualType; }

// The bounds test gives size 0 to a type without a row.
uint8_t Type::getSize() const { return actualType < KNOWN_TYPES ? TYPE_CODES[actualType].size : 0; }

bool Type::getPtcPfc(uint8_t* ptc, uint8_t* pfc) const {
  uint8_t p = 0;
  uint8_t f = 0;
  bool known = actualType < KNOWN_TYPES;
  if (known) {
    p = TYPE_CODES[actualType].ptc;
    f = TYPE_CODES[actualType].pfc;
  }
  // Both outputs are set even for an unknown type, to 0; either pointer may be null.
  if (ptc != nullptr) *ptc = p;
  if (pfc != nullptr) *pfc = f;
  return known;
}

// The reverse lookup searches the rows: (4, 12) matches row 3, which becomes the type.
Type::ActualType Type::fromPtcPfc(uint8_t ptc, uint8_t pfc) {
  for (uint8_t i = 0; i < KNOWN_TYPES; i++) {
    if (TYPE_CODES[i].ptc == ptc && TYPE_CODES[i].pfc == pfc) {
      return static_cast<ActualType>(i);
    }
  }
  return UNKNOWN_TYPE;
}

ReturnCode Type::serialize(uint8_t** buffer, size_t* size, size_t maxSize, ByteOrder order) const {
  uint8_t ptc = 0;
  uint8_t pfc = 0;
  // Checked first, so an unknown type writes nothing.
  if (!getPtcPfc(&ptc, &pfc)) {
    return RESULT_FAILED;
  }
  // One count for both bytes, so the second is held to maxSize as well.
  size_t privateCount = 0;
  if (size == nullptr) {
    size = &privateCount;
  }
  ReturnCode result = SerialCodec::serialize(&ptc, buffer, size, maxSize, order);
  if (result != RESULT_OK) {
    return result;
  }
  return SerialCodec::serialize(&pfc, buffer, size, maxSize, order);
}

// Length of the code pair, not of a value: a type of size 8 also takes 2 bytes here.
size_t Type::serializedLength() const { return 2; }

ReturnCode Type::deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) {
  uint8_t ptc = 0;
  uint8_t pfc = 0;
  ReturnCode result = SerialCodec::deserialize(&ptc, buffer, size, order);
  if (result != RESULT_OK) {
    return result;
  }
  result = SerialCodec::deserialize(&pfc, buffer, size, order);
  if (result != RESULT_OK) {
    return result;
  }
  // Set only after both bytes are read, so a short stream keeps the old type. An unlisted pair
  // still gives RESULT_OK, with UNKNOWN_TYPE.
  actualType = fromPtcPfc(ptc, pfc);
  return RESULT_OK;
}
