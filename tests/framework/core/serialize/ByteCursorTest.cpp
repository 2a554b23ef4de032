/*
 * Checks the reader and writer that walk a caller's byte buffer and remember their first failure.
 * Scalars are compared with hand-written bytes in both orders, so a matching mistake in writer and
 * reader cannot hide. The remaining tests mix field lists, skips, views and raw copies, and
 * confirm that a step which does not fit moves nothing and makes the later steps fail too, which
 * lets a caller check status() once at the end.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serialize/ByteWriter.h"

namespace {

// Each scalar against the bytes written out by hand, in both orders.
template <typename T>
void roundTrip(T value, std::vector<uint8_t> big) {
  // The little-endian form is the big-endian one reversed, so each caller spells out only one.
  std::vector<uint8_t> little(big.rbegin(), big.rend());
  for (ByteOrder order : {ByteOrder::BIG, ByteOrder::LITTLE}) {
    const std::vector<uint8_t>& expected = order == ByteOrder::BIG ? big : little;
    std::array<uint8_t, 16> buffer{};
    // The writer gets exactly the bytes the value needs, although the buffer is larger, so
    // remaining() must end at zero.
    ByteWriter writer(buffer.data(), expected.size());
    ASSERT_EQ(writer.write(value, order), RESULT_OK);
    EXPECT_EQ(writer.remaining(), 0u);
    EXPECT_EQ(writer.written(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()))
        << sizeof(T) << " bytes, order " << static_cast<int>(order);
    ByteReader reader(expected.data(), expected.size());
    T back{};
    ASSERT_EQ(reader.read(back, order), RESULT_OK);
    EXPECT_EQ(back, value);
    EXPECT_EQ(reader.remaining(), 0u);
  }
}

}  // namespace

TEST(ByteCursor, EveryScalarInBothOrders) {
  roundTrip<uint8_t>(0xA5, {0xA5});
  roundTrip<int8_t>(-2, {0xFE});
  roundTrip<uint16_t>(0x1234, {0x12, 0x34});
  roundTrip<int16_t>(-2, {0xFF, 0xFE});
  roundTrip<uint32_t>(0x01020304, {0x01, 0x02, 0x03, 0x04});
  // 16909061 is 0x01020305, and its two's complement is 0xFEFDFCFB: four different bytes, so any
  // swap shows.
  roundTrip<int32_t>(-16909061, {0xFE, 0xFD, 0xFC, 0xFB});
  roundTrip<uint64_t>(0x0102030405060708ULL, {1, 2, 3, 4, 5, 6, 7, 8});
  roundTrip<int64_t>(-1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  roundTrip<float>(1.0f, {0x3F, 0x80, 0x00, 0x00});
  // Negative sign, exponent field 0x400 and fraction 0.25 give 0xC004 followed by zeros.
  roundTrip<double>(-2.5, {0xC0, 0x04, 0, 0, 0, 0, 0, 0});
  roundTrip<bool>(true, {0x01});
}

TEST(ByteCursor, ShortReadConsumesNothingAndEndsTheParse) {
  const uint8_t bytes[] = {0x00, 0x01, 0x02};
  ByteReader reader(bytes, sizeof(bytes));
  uint16_t first = 0;
  uint32_t second = 0xDEADBEEF;
  EXPECT_EQ(reader.readBig(first), RESULT_OK);
  // Four bytes are wanted and one is left, so the target keeps its old value and the position
  // stays at offset 2.
  EXPECT_EQ(reader.readBig(second), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  EXPECT_EQ(second, 0xDEADBEEFu);
  EXPECT_EQ(reader.remaining(), 1u);
  EXPECT_EQ(reader.current(), bytes + 2);
  // The first failure ends the parse: a read that would fit fails as well.
  uint8_t third = 0x77;
  EXPECT_EQ(reader.readBig(third), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  EXPECT_EQ(third, 0x77);
  EXPECT_EQ(reader.status(), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
}

TEST(ByteCursor, FieldsSkipViewAndBytes) {
  const uint8_t bytes[] = {0x44, 0x12, 0x00, 0x10, 0xAB, 0xCD, 9, 8, 7, 6, 0x01};
  ByteReader reader(bytes, sizeof(bytes));
  uint32_t id = 0;
  uint16_t word = 0;
  ASSERT_EQ(reader.readBigFields(id, word), RESULT_OK);
  EXPECT_EQ(id, 0x44120010u);
  EXPECT_EQ(word, 0xABCD);
  ASSERT_EQ(reader.skip(1), RESULT_OK);
  const uint8_t* at = nullptr;
  // A view hands out a pointer into the source instead of copying, and still moves the reader past
  // the two bytes.
  ASSERT_EQ(reader.view(at, 2), RESULT_OK);
  EXPECT_EQ(at, bytes + 7);
  uint8_t last[2] = {};
  EXPECT_EQ(reader.readBytes(last, 2), RESULT_OK);
  EXPECT_EQ(last[0], 6);
  EXPECT_EQ(last[1], 1);
  EXPECT_EQ(reader.skip(1), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  uint8_t none = 0;
  ByteReader empty(nullptr, 0);
  EXPECT_EQ(empty.readBig(none), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  // A null source counts as having no bytes whatever size is given, and reports a general failure
  // rather than a short stream.
  ByteReader missing(nullptr, 4);
  EXPECT_EQ(missing.remaining(), 0u);
  EXPECT_EQ(missing.readBig(none), RESULT_FAILED);
}

TEST(ByteCursor, WriterThatRunsOutWritesNothingMore) {
  uint8_t buffer[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  ByteWriter writer(buffer, 5);
  EXPECT_EQ(writer.writeBigFields(uint16_t{0x0102}, uint8_t{3}), RESULT_OK);
  // Three of five bytes are used, so four do not fit. The one-byte write after it would fit but is
  // refused, because the writer has already failed.
  EXPECT_EQ(writer.writeLittle(uint32_t{0x04050607}), SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(writer.written(), 3u);
  EXPECT_EQ(buffer[3], 0xEE);
  EXPECT_EQ(writer.writeBig(uint8_t{1}), SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(buffer[3], 0xEE);

  ByteWriter padded(buffer, 6);
  const uint8_t raw[] = {9, 9};
  // Skipping writes zeros: the buffer still holds 1 and 2 here from the first writer, and the
  // expected bytes start with 0, 0.
  EXPECT_EQ(padded.skip(2), RESULT_OK);
  EXPECT_EQ(padded.writeBytes(raw, 2), RESULT_OK);
  EXPECT_EQ(padded.writeLittle(uint16_t{0x0A0B}), RESULT_OK);
  const uint8_t expected[] = {0, 0, 9, 9, 0x0B, 0x0A};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), buffer));
  EXPECT_EQ(padded.status(), RESULT_OK);
}
