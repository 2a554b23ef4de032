/*
 * Checks how a type code maps to its value size and to the two-byte PTC and PFC pair that
 * represents it in a stream. The table test goes from type to pair and back for each row, and the
 * other tests cover unknown types and buffers or streams that end between the two bytes. Writing
 * and reading go byte by byte, so a short buffer can leave the PTC written or consumed on its own.
 */
#include <gtest/gtest.h>

#include <array>

#include "framework/core/globalfunctions/Type.h"

namespace {

TEST(Type, TableOfCodesAndSizes) {
  struct Row {
    Type::ActualType type;
    uint8_t ptc;
    uint8_t pfc;
    uint8_t size;
  };
  const Row rows[] = {{Type::UINT8_T, 3, 4, 1},   {Type::INT8_T, 4, 4, 1},
                      {Type::UINT16_T, 3, 12, 2}, {Type::INT16_T, 4, 12, 2},
                      {Type::UINT32_T, 3, 14, 4}, {Type::INT32_T, 4, 14, 4},
                      {Type::FLOAT, 5, 1, 4},     {Type::DOUBLE, 5, 2, 8}};
  for (const Row& r : rows) {
    Type type(r.type);
    EXPECT_EQ(type.getSize(), r.size);
    EXPECT_EQ(Type::fromPtcPfc(r.ptc, r.pfc), r.type);
    std::array<uint8_t, 2> out{};
    size_t written = 0;
    // Each code is a single byte, so the pair must look the same in every byte order.
    for (ByteOrder order : {ByteOrder::BIG, ByteOrder::LITTLE, ByteOrder::HOST}) {
      // The count is not reset between orders: this form starts counting at zero on each call,
      // otherwise the second order would find no room in the two bytes.
      ASSERT_EQ(type.serialize(out.data(), &written, 2, order), RESULT_OK);
      EXPECT_EQ(out, (std::array<uint8_t, 2>{r.ptc, r.pfc}));
      Type back;
      size_t consumed = 0;
      ASSERT_EQ(back.deserialize(out.data(), &consumed, 2, order), RESULT_OK);
      EXPECT_EQ(static_cast<Type::ActualType>(back), r.type);
    }
  }
  EXPECT_EQ(Type::fromPtcPfc(3, 16), Type::UNKNOWN_TYPE);
  EXPECT_EQ(Type(Type::UNKNOWN_TYPE).getSize(), 0);
  EXPECT_EQ(Type::of<uint64_t>(), Type::UNKNOWN_TYPE);
  EXPECT_EQ(Type::of<float>(), Type::FLOAT);
  // This is the length of the pair, not of a value of the type, which for INT8_T would be 1.
  EXPECT_EQ(Type(Type::INT8_T).serializedLength(), 2u);
}

TEST(Type, UnknownRefusedOneByteOfRoomWritesThePtc) {
  std::array<uint8_t, 2> out{};
  size_t written = 0;
  // An unknown type has no pair to write, so it fails before the first byte.
  EXPECT_EQ(Type(Type::UNKNOWN_TYPE).serialize(out.data(), &written, 2), RESULT_FAILED);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Type(Type::DOUBLE).serialize(out.data(), &written, 1),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 0);

  // Also without a running count the second byte is held to maxSize.
  out.fill(0);
  uint8_t* cursor = out.data();
  EXPECT_EQ(Type(Type::DOUBLE).serialize(&cursor, nullptr, 1, ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(out[1], 0);
}

TEST(Type, DeserialiseShortStreamAndUnknownPair) {
  const uint8_t one[] = {3};
  Type type(Type::FLOAT);
  const uint8_t* cursor = one;
  size_t remaining = 1;
  // The type is replaced only once both bytes are read, so it is still FLOAT afterwards.
  EXPECT_EQ(type.deserialize(&cursor, &remaining), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  EXPECT_EQ(remaining, 0u);  // the PTC stays consumed
  EXPECT_EQ(static_cast<Type::ActualType>(type), Type::FLOAT);

  const uint8_t unknown[] = {9, 9};
  size_t consumed = 0;
  // A complete pair that matches no type is not a read error: the call succeeds and the object
  // becomes UNKNOWN_TYPE, which callers have to check themselves.
  EXPECT_EQ(type.deserialize(unknown, &consumed, 2), RESULT_OK);
  EXPECT_EQ(static_cast<Type::ActualType>(type), Type::UNKNOWN_TYPE);
  EXPECT_FALSE(type != Type::UNKNOWN_TYPE);
  Type other(Type::INT16_T);
  EXPECT_TRUE(type != other);
  type = other;
  EXPECT_FALSE(type != other);
}

}  // namespace
