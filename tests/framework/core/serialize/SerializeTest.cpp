/*
 * Checks the serialisation layers from single scalars up to whole records. SerialCodec moves one
 * value, or a list of them, through a cursor and a running count; SerialBufferAdapter does the
 * same for a byte array with an optional length prefix; SerialLinkedListAdapter walks linked
 * SerializeElement fields in order. The tests share one rule: a scalar is written or read whole or
 * not at all, while the fields completed before a failure stay done. Most of them therefore check
 * the count, the cursor and the untouched bytes as well as the result.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/core/serialize/SerialBufferAdapter.h"
#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serialize/SerialLinkedListAdapter.h"
#include "framework/core/serialize/SerializeElement.h"

namespace {

constexpr ByteOrder ALL_ORDERS[] = {ByteOrder::BIG, ByteOrder::LITTLE, ByteOrder::HOST};

template <typename T>
class CodecRoundTrip : public ::testing::Test {};

using ScalarTypes = ::testing::Types<uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t,
                                     uint64_t, int64_t, bool, float, double>;
// Runs each TYPED_TEST of this fixture once per listed type, so a new scalar only has to be added
// to the list.
TYPED_TEST_SUITE(CodecRoundTrip, ScalarTypes);

// Edge values for T. For floating-point types lowest() is the most negative value and min() the
// smallest positive normal one; for unsigned types -1 wraps to the maximum, so some samples
// repeat. The last entry is also used alone by the short-buffer test.
template <typename T>
std::vector<T> samples() {
  if constexpr (std::is_same_v<T, bool>) {
    return {false, true};
  } else {
    return {std::numeric_limits<T>::lowest(),
            static_cast<T>(0),
            static_cast<T>(1),
            static_cast<T>(-1),
            std::numeric_limits<T>::max(),
            std::numeric_limits<T>::min()};
  }
}

TYPED_TEST(CodecRoundTrip, EveryOrderRestoresTheValueAndMovesTheCursorsExactly) {
  using T = TypeParam;
  for (ByteOrder order : ALL_ORDERS) {
    // Taken by value because std::vector<bool> yields proxies, while the codec needs the address
    // of a real T.
    for (T value : samples<T>()) {
      std::array<uint8_t, 16> buf{};
      uint8_t* cursor = buf.data() + 1;
      // Starting one byte in, with the count at 1 to match, shows that the codec adds to the
      // running count rather than setting it.
      size_t written = 1;
      ASSERT_EQ(SerialCodec::serialize(&value, &cursor, &written, buf.size(), order), RESULT_OK);
      EXPECT_EQ(written, 1 + sizeof(T));
      EXPECT_EQ(cursor, buf.data() + 1 + sizeof(T));
      EXPECT_EQ(SerialCodec::serializedLength(value), sizeof(T));

      const uint8_t* in = buf.data() + 1;
      // The three extra bytes must be left over, which proves that the read takes exactly
      // sizeof(T).
      size_t remaining = sizeof(T) + 3;
      T back{};
      ASSERT_EQ(SerialCodec::deserialize(&back, &in, &remaining, order), RESULT_OK);
      // Compares the bit patterns, which is stricter than == for floating-point values.
      EXPECT_EQ(std::memcmp(&back, &value, sizeof(T)), 0);
      EXPECT_EQ(remaining, 3u);
      EXPECT_EQ(in, buf.data() + 1 + sizeof(T));
    }
  }
}

TYPED_TEST(CodecRoundTrip, OneByteTooFewWritesAndConsumesNothing) {
  using T = TypeParam;
  T value = samples<T>().back();
  std::array<uint8_t, 16> buf{};
  // A filler other than zero, since the sample is 0 for unsigned types and a stray write of it
  // would not show in a cleared buffer.
  buf.fill(0xEE);
  uint8_t* cursor = buf.data();
  size_t written = 2;
  // The limit is a total that includes the 2 bytes already counted, which leaves sizeof(T) - 1:
  // for uint32_t the limit is 5, so 3 bytes remain for 4.
  EXPECT_EQ(SerialCodec::serialize(&value, &cursor, &written, 1 + sizeof(T), ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(cursor, buf.data());
  for (uint8_t b : buf) EXPECT_EQ(b, 0xEE);

  const uint8_t* in = buf.data();
  // For one-byte types this is an empty stream.
  size_t remaining = sizeof(T) - 1;
  T back{};
  EXPECT_EQ(SerialCodec::deserialize(&back, &in, &remaining, ByteOrder::BIG),
            SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  EXPECT_EQ(remaining, sizeof(T) - 1);
  EXPECT_EQ(in, buf.data());
}

TEST(SerialCodec, ByteLayoutOfEachOrder) {
  uint32_t value = 0xA1B2C3D4;
  const std::array<uint8_t, 4> big = {0xA1, 0xB2, 0xC3, 0xD4};
  const std::array<uint8_t, 4> little = {0xD4, 0xC3, 0xB2, 0xA1};
  for (ByteOrder order : ALL_ORDERS) {
    std::array<uint8_t, 4> buf{};
    uint8_t* cursor = buf.data();
    // Without a running count the limit applies to this value alone, so 4 is exactly enough.
    ASSERT_EQ(SerialCodec::serialize(&value, &cursor, nullptr, 4, order), RESULT_OK);
    // HOST shares the little-endian expectation, so this check holds on little-endian machines
    // only.
    EXPECT_EQ(buf, order == ByteOrder::BIG ? big : little);
  }
  float f = 1.0f;  // 0x3F800000
  std::array<uint8_t, 4> buf{};
  uint8_t* cursor = buf.data();
  ASSERT_EQ(SerialCodec::serialize(&f, &cursor, nullptr, 4, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(buf, (std::array<uint8_t, 4>{0x3F, 0x80, 0x00, 0x00}));
  double d = -2.0;  // 0xC000000000000000
  std::array<uint8_t, 8> dbuf{};
  cursor = dbuf.data();
  ASSERT_EQ(SerialCodec::serialize(&d, &cursor, nullptr, 8, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(dbuf, (std::array<uint8_t, 8>{0xC0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SerialCodec, FailedFieldLeavesTheFieldBeforeIt) {
  std::array<uint8_t, 8> buf{};
  uint8_t* cursor = buf.data();
  size_t written = 0;
  uint16_t first = 0x1234;
  uint32_t second = 0xDEADBEEF;
  ASSERT_EQ(SerialCodec::serialize(&first, &cursor, &written, 5, ByteOrder::BIG), RESULT_OK);
  // Two of the five bytes are used and four do not fit in the remaining three. The first field,
  // its count and the cursor stay as they were, so the caller sees how far the record got.
  EXPECT_EQ(SerialCodec::serialize(&second, &cursor, &written, 5, ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(cursor, buf.data() + 2);
  EXPECT_EQ(buf[0], 0x12);
  EXPECT_EQ(buf[1], 0x34);
  EXPECT_EQ(buf[2], 0x00);
}

TEST(SerialCodec, CountNearTheTopOfTheSizeTypeDoesNotWrap) {
  std::array<uint8_t, 8> buf{};
  uint8_t* cursor = buf.data();
  // One byte of room is left. Adding 4 to this count would wrap around to 2 and look as if it
  // fitted, so the room has to be found without that sum.
  size_t written = std::numeric_limits<size_t>::max() - 1;
  uint32_t value = 7;
  EXPECT_EQ(SerialCodec::serialize(&value, &cursor, &written, std::numeric_limits<size_t>::max(),
                                   ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(cursor, buf.data());
}

TEST(SerialCodec, BoolReadsAnyNonZeroByteAsTrue) {
  const uint8_t bytes[] = {0x00, 0x01, 0x7F};
  const uint8_t* in = bytes;
  size_t remaining = 3;
  bool b = true;
  ASSERT_EQ(SerialCodec::deserialize(&b, &in, &remaining, ByteOrder::BIG), RESULT_OK);
  EXPECT_FALSE(b);
  ASSERT_EQ(SerialCodec::deserialize(&b, &in, &remaining, ByteOrder::BIG), RESULT_OK);
  EXPECT_TRUE(b);
  ASSERT_EQ(SerialCodec::deserialize(&b, &in, &remaining, ByteOrder::BIG), RESULT_OK);
  EXPECT_TRUE(b);
  EXPECT_EQ(remaining, 0u);
}

TEST(SerialCodec, MissingCursorIsAFailureNotACrash) {
  uint16_t value = 1;
  size_t written = 0;
  // Three things can be missing: the pointer to the cursor, the cursor itself and, when reading,
  // the remaining count. Each gives RESULT_FAILED rather than a short-buffer code.
  EXPECT_EQ(SerialCodec::serialize(&value, nullptr, &written, 8, ByteOrder::BIG), RESULT_FAILED);
  uint8_t* nullCursor = nullptr;
  EXPECT_EQ(SerialCodec::serialize(&value, &nullCursor, &written, 8, ByteOrder::BIG),
            RESULT_FAILED);
  size_t remaining = 8;
  EXPECT_EQ(SerialCodec::deserialize(&value, nullptr, &remaining, ByteOrder::BIG), RESULT_FAILED);
  const uint8_t byte = 0;
  const uint8_t* in = &byte;
  EXPECT_EQ(SerialCodec::deserialize(&value, &in, nullptr, ByteOrder::BIG), RESULT_FAILED);
}

// A record of three fields of 1, 2 and 4 bytes, through the linked-list adapter.
class Record : public SerialLinkedListAdapter<SerializeIF> {
 public:
  // The members are constructed before this body runs, so the links refer to finished elements.
  // The order of the links, not of the declarations, sets the order in the stream, and markLast()
  // ends the walk.
  explicit Record(bool printCount = false) : SerialLinkedListAdapter(printCount) {
    setStart(&a);
    a.linkNext(&b);
    b.linkNext(&c);
    c.markLast();
  }
  SerializeElement<uint8_t> a{static_cast<uint8_t>(0x11)};
  SerializeElement<uint16_t> b{static_cast<uint16_t>(0x2233)};
  SerializeElement<uint32_t> c{static_cast<uint32_t>(0x44556677)};
};

TEST(SerialLinkedListAdapter, FieldsInLinkOrderInEveryOrder) {
  Record record;
  EXPECT_EQ(record.serializedLength(), 7u);
  std::array<uint8_t, 7> buf{};
  size_t written = 0;
  ASSERT_EQ(record.serialize(buf.data(), &written, buf.size(), ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(written, 7u);
  EXPECT_EQ(buf, (std::array<uint8_t, 7>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
  // The count still holds 7 from the call before; the form that takes the buffer start begins
  // again at zero, so the full size is available. Little-endian order swaps the bytes inside each
  // field but leaves the fields in place.
  ASSERT_EQ(record.serialize(buf.data(), &written, buf.size(), ByteOrder::LITTLE), RESULT_OK);
  EXPECT_EQ(buf, (std::array<uint8_t, 7>{0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44}));

  for (ByteOrder order : ALL_ORDERS) {
    ASSERT_EQ(record.serialize(buf.data(), &written, buf.size(), order), RESULT_OK);
    Record back;
    // Clears the defaults, which equal the expected values and would otherwise hide a field that
    // was never read.
    back.a = 0;
    back.b = 0;
    back.c = 0;
    size_t consumed = 0;
    ASSERT_EQ(back.deserialize(buf.data(), &consumed, buf.size(), order), RESULT_OK);
    EXPECT_EQ(consumed, 7u);
    EXPECT_EQ(back.a.get(), 0x11);
    EXPECT_EQ(back.b.get(), 0x2233);
    EXPECT_EQ(back.c.get(), 0x44556677u);
  }
}

TEST(SerialLinkedListAdapter, PartialWriteAtEveryFieldBoundary) {
  // maxSize -> bytes that stay written (whole fields only) and the result.
  struct Case {
    size_t maxSize;
    size_t written;
    ReturnCode result;
  };
  // With a limit of 6, the first two fields take 3 bytes and the last needs 4 of the 3 left, so 3
  // stay written. Limits 2 and 6 fall inside a field, the others on a boundary.
  const Case cases[] = {{0, 0, SerializeIF::SERIALIZE_BUFFER_TOO_SHORT},
                        {1, 1, SerializeIF::SERIALIZE_BUFFER_TOO_SHORT},
                        {2, 1, SerializeIF::SERIALIZE_BUFFER_TOO_SHORT},
                        {3, 3, SerializeIF::SERIALIZE_BUFFER_TOO_SHORT},
                        {6, 3, SerializeIF::SERIALIZE_BUFFER_TOO_SHORT},
                        {7, 7, RESULT_OK}};
  Record record;
  for (const Case& c : cases) {
    std::array<uint8_t, 8> buf{};
    buf.fill(0xEE);
    // A stale count that each call must replace, even when nothing fits.
    size_t written = 99;
    EXPECT_EQ(record.serialize(buf.data(), &written, c.maxSize, ByteOrder::BIG), c.result)
        << c.maxSize;
    EXPECT_EQ(written, c.written) << c.maxSize;
    for (size_t i = c.written; i < buf.size(); i++) EXPECT_EQ(buf[i], 0xEE) << c.maxSize;
  }
  // The same boundaries when reading: the fields read before the short one stay read.
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  // Here the written member holds the number of bytes consumed.
  const Case reads[] = {{0, 0, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
                        {2, 1, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
                        {6, 3, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
                        {7, 7, RESULT_OK}};
  for (const Case& c : reads) {
    Record back;
    back.a = 0;
    size_t consumed = 0;
    EXPECT_EQ(back.deserialize(bytes, &consumed, c.maxSize, ByteOrder::BIG), c.result);
    EXPECT_EQ(consumed, c.written);
    // The first field changes as soon as one byte is available, even if the whole record fails
    // later.
    EXPECT_EQ(back.a.get(), c.written >= 1 ? 0x11 : 0);
  }
}

TEST(SerialLinkedListAdapter, PrintCountPrefixesTheNumberOfLinks) {
  class Bytes3 : public SerialLinkedListAdapter<SerializeIF> {
   public:
    // Passing true puts a one-byte count of the linked elements in front: three fields of one byte
    // give a length of 4.
    Bytes3() : SerialLinkedListAdapter(true) {
      setStart(&x);
      x.linkNext(&y);
      y.linkNext(&z);
      z.markLast();
    }
    SerializeElement<uint8_t> x{static_cast<uint8_t>(7)}, y{static_cast<uint8_t>(8)},
        z{static_cast<uint8_t>(9)};
  } record;
  EXPECT_EQ(record.serializedLength(), 4u);
  std::array<uint8_t, 4> buf{};
  size_t written = 0;
  ASSERT_EQ(record.serialize(buf.data(), &written, 4, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(buf, (std::array<uint8_t, 4>{3, 7, 8, 9}));
  // With no room at all, even the count is not written.
  EXPECT_EQ(record.serialize(buf.data(), &written, 0, ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 0u);

  // A list without a start element is valid and consists of its count, 0.
  SerialLinkedListAdapter<SerializeIF> empty(true);
  EXPECT_EQ(empty.serialize(buf.data(), &written, 4, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(buf[0], 0);
}

TEST(SerializeIF, BufferStartFormReportsZeroForAZeroMaximum) {
  Record record;
  uint8_t buf[1];
  size_t written = 42;
  // The zero limit still resets the count, so the caller never reads the old 42 as a length.
  EXPECT_EQ(record.serialize(buf, &written, 0), SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 0u);
}

TEST(SerialBufferAdapter, LengthPrefixedReceiveWithinAndAboveCapacity) {
  std::array<uint8_t, 10> storage{};
  // The third argument turns on the length prefix, and the template type sets its width, one byte
  // here.
  SerialBufferAdapter<uint8_t> adapter(storage.data(), 10, true);
  const uint8_t tooMany[] = {11, 1, 2, 3};
  const uint8_t* in = tooMany;
  size_t remaining = sizeof(tooMany);
  // The announced 11 exceeds the capacity of 10. This is found before the data is looked at, so
  // the result is not a short stream even though only 3 bytes follow. The length byte stays
  // consumed.
  EXPECT_EQ(adapter.deserialize(&in, &remaining), SerializeIF::SERIALIZE_TOO_MANY_ELEMENTS);
  EXPECT_EQ(in, tooMany + 1);
  EXPECT_EQ(remaining, 3u);

  const uint8_t three[] = {3, 0xA, 0xB, 0xC, 0xD};
  in = three;
  remaining = sizeof(three);
  ASSERT_EQ(adapter.deserialize(&in, &remaining), RESULT_OK);
  EXPECT_EQ(remaining, 1u);
  // Receiving replaces the adapter's length, 10 before, with the announced 3, so serialising it
  // again gives the prefix and three bytes.
  EXPECT_EQ(adapter.getBufferLength(), 3);
  EXPECT_EQ(adapter.serializedLength(), 4u);
  std::array<uint8_t, 8> out{};
  size_t written = 0;
  ASSERT_EQ(adapter.serialize(out.data(), &written, out.size()), RESULT_OK);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(std::memcmp(out.data(), three, 4), 0);

  // A stream that ends inside the announced data.
  const uint8_t cut[] = {2, 0xA};
  in = cut;
  remaining = sizeof(cut);
  // Two bytes are announced and only one follows. The length is within capacity, so this time the
  // stream is at fault.
  EXPECT_EQ(adapter.deserialize(&in, &remaining), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
}

TEST(SerialBufferAdapter, SixteenBitLengthFollowsTheByteOrder) {
  const uint8_t data[] = {1, 2, 3};
  SerialBufferAdapter<uint16_t> adapter(data, 3, true);
  std::array<uint8_t, 5> out{};
  size_t written = 0;
  ASSERT_EQ(adapter.serialize(out.data(), &written, 5, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(out, (std::array<uint8_t, 5>{0, 3, 1, 2, 3}));
  // Only the prefix follows the byte order; the payload is raw bytes and keeps its sequence.
  ASSERT_EQ(adapter.serialize(out.data(), &written, 5, ByteOrder::LITTLE), RESULT_OK);
  EXPECT_EQ(out, (std::array<uint8_t, 5>{3, 0, 1, 2, 3}));
  // Room for the length only: the length stays written.
  out.fill(0);
  // The prefix uses 2 of the 4 bytes and the three data bytes do not fit in the other 2, so none
  // of them is copied.
  EXPECT_EQ(adapter.serialize(out.data(), &written, 4, ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(out, (std::array<uint8_t, 5>{0, 3, 0, 0, 0}));
}

TEST(SerialBufferAdapter, ReadOnlyOrMissingBuffersFail) {
  const uint8_t data[] = {1, 2};
  // Built from a pointer to const and without a prefix, this adapter can be written out but not
  // received into. The refusal comes before anything is consumed.
  SerialBufferAdapter<uint32_t> readOnly(data, 2);
  const uint8_t* in = data;
  size_t remaining = 2;
  EXPECT_EQ(readOnly.deserialize(&in, &remaining), RESULT_FAILED);
  EXPECT_EQ(remaining, 2u);

  // The cast gives the null pointer a definite type. A stated length of 4 does not help: without a
  // buffer, serialising fails.
  SerialBufferAdapter<uint8_t> nothing(static_cast<const uint8_t*>(nullptr), 4);
  uint8_t out[8];
  size_t written = 0;
  EXPECT_EQ(nothing.serialize(out, &written, 8), RESULT_FAILED);

  // Without a running count the adapter counts privately instead of dereferencing none.
  uint8_t* cursor = out;
  EXPECT_EQ(readOnly.serialize(&cursor, nullptr, 8, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(cursor, out + 2);
}

TEST(SerializeElement, AdapterFieldsInsideARecord) {
  uint8_t payload[] = {0xAA, 0xBB};
  class WithBuffer : public SerialLinkedListAdapter<SerializeIF> {
   public:
    // The element passes its arguments on to the adapter it wraps, so a length-prefixed buffer
    // becomes a field like any scalar.
    explicit WithBuffer(uint8_t* p) : data(p, static_cast<uint8_t>(2), true) {
      setStart(&id);
      id.linkNext(&data);
      data.markLast();
    }
    SerializeElement<uint16_t> id{static_cast<uint16_t>(0x0102)};
    SerializeElement<SerialBufferAdapter<uint8_t>> data;
  } record(payload);
  // Two bytes of id, one of length prefix and two of payload.
  EXPECT_EQ(record.serializedLength(), 5u);
  std::array<uint8_t, 5> out{};
  size_t written = 0;
  // No order is given, and the id comes out high byte first.
  ASSERT_EQ(record.serialize(out.data(), &written, 5), RESULT_OK);
  EXPECT_EQ(out, (std::array<uint8_t, 5>{1, 2, 2, 0xAA, 0xBB}));
}

}  // namespace

TEST(SerialCodec, FieldListStopsAtTheFirstFieldThatDoesNotFit) {
  const uint16_t a = 0x0102;
  const uint32_t b = 0x03040506;
  const uint8_t c = 0x07;
  uint8_t buffer[8] = {};
  uint8_t* cursor = buffer;
  size_t size = 0;
  // Room for a and two bytes more: b does not fit, so neither b nor c is written.
  EXPECT_EQ(SerialCodec::serializeFields(&cursor, &size, 4, ByteOrder::BIG, &a, &b, &c),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_EQ(buffer[2], 0x00);
  // Cursor and count are carried on from call to call in this form, so both go back to the start
  // before the second attempt.
  cursor = buffer;
  size = 0;
  ASSERT_EQ(SerialCodec::serializeFields(&cursor, &size, 8, ByteOrder::LITTLE, &a, &b, &c),
            RESULT_OK);
  EXPECT_EQ(size, 7u);
  // Each field is reversed on its own, two bytes and then four, while the fields keep the order of
  // the arguments.
  const uint8_t expected[7] = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x07};
  EXPECT_EQ(0, memcmp(buffer, expected, 7));
}
