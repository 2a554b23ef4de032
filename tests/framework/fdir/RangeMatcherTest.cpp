/*
 * Checks which values a RangeMatcher accepts and how it is turned into bytes and back. The match
 * tests run rows of MatchCase through a new matcher each, with 16 and 32 bit values. The
 * serialisation tests fix the layout as lower bound, upper bound and one flag byte. Short input is
 * treated differently by direction: writing keeps the fields that fitted, reading changes nothing.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "framework/fdir/events/RangeMatcher.h"

namespace {

template <typename T>
struct MatchCase {
  T lower;
  T upper;
  bool inverted;
  T value;
  bool expected;
};

}  // namespace

TEST(RangeMatcher, BoundsAreInclusiveAndInversionTakesTheOutside) {
  // With lower above upper, as in 10..5, no value lies inside, so 7 fails and then passes once the
  // range is inverted.
  const MatchCase<uint16_t> cases[] = {
      {100, 105, false, 99, false},   {100, 105, false, 100, true},  {100, 105, false, 103, true},
      {100, 105, false, 105, true},   {100, 105, false, 106, false}, {100, 105, true, 99, true},
      {100, 105, true, 100, false},   {100, 105, true, 105, false},  {100, 105, true, 106, true},
      {0, 0, true, 0, false},         {0, 0, true, 1, true},         {0, 0, true, 65535, true},
      {7, 7, false, 7, true},         {7, 7, false, 8, false},       {0, 65535, false, 65535, true},
      {0, 65535, true, 12345, false}, {10, 5, false, 7, false},      {10, 5, true, 7, true},
  };
  for (const auto& c : cases) {
    RangeMatcher<uint16_t> matcher(c.lower, c.upper, c.inverted);
    EXPECT_EQ(matcher.match(c.value), c.expected)
        << c.lower << ".." << c.upper << (c.inverted ? " inverted " : " ") << c.value;
  }
}

TEST(RangeMatcher, ObjectIdsWithTheTopBitSetAreLargeNumbers) {
  // Unsigned, 0x80000000 follows 0x7FFFFFFF, and 0xFFFFFFFF lies one above the bound 0xFFFFFFFE,
  // so neither neighbour matches. 0xC3000003 differs from 0x43000003 in the top bit alone, and a
  // range of one id must tell them apart.
  const MatchCase<uint32_t> cases[] = {
      {0x80000000, 0xFFFFFFFE, false, 0xFFFFFFFF, false},
      {0x80000000, 0xFFFFFFFE, false, 0x80000000, true},
      {0x80000000, 0xFFFFFFFE, false, 0x7FFFFFFF, false},
      {0x43000003, 0x43000003, false, 0x43000003, true},
      {0x43000003, 0x43000003, false, 0xC3000003, false},
      {0x00000001, 0x7FFFFFFF, false, 0xFFFFFFFF, false},
      {0x00000001, 0x7FFFFFFF, true, 0xFFFFFFFF, true},
  };
  for (const auto& c : cases) {
    RangeMatcher<uint32_t> matcher(c.lower, c.upper, c.inverted);
    EXPECT_EQ(matcher.match(c.value), c.expected) << std::hex << c.value;
  }
}

TEST(RangeMatcher, SerialisesLowerUpperAndInvertedFlag) {
  RangeMatcher<uint16_t> ids(100, 105, true);
  std::array<uint8_t, 8> buffer{};
  size_t written = 0;
  ASSERT_EQ(ids.serialize(buffer.data(), &written, buffer.size(), ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(ids.serializedLength(), 5u);
  // 100 is 0x64 and 105 is 0x69, each in two bytes with the high one first; the last byte is the
  // flag.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5),
            (std::vector<uint8_t>{0x00, 0x64, 0x00, 0x69, 0x01}));

  RangeMatcher<uint32_t> reporters(0x43000003, 0x44120006, false);
  std::array<uint8_t, 9> big{};
  // The count still holds 5 from the first matcher and must end at 9, not 14: this form sets it
  // afresh.
  ASSERT_EQ(reporters.serialize(big.data(), &written, big.size(), ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(written, 9u);
  EXPECT_EQ(reporters.serializedLength(), 9u);
  EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.end()),
            (std::vector<uint8_t>{0x43, 0x00, 0x00, 0x03, 0x44, 0x12, 0x00, 0x06, 0x00}));

  std::array<uint8_t, 9> little{};
  ASSERT_EQ(reporters.serialize(little.data(), &written, little.size(), ByteOrder::LITTLE),
            RESULT_OK);
  EXPECT_EQ(std::vector<uint8_t>(little.begin(), little.end()),
            (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x43, 0x06, 0x00, 0x12, 0x44, 0x00}));
}

TEST(RangeMatcher, ShortBufferKeepsTheFieldsThatFit) {
  RangeMatcher<uint16_t> ids(100, 105, false);
  std::array<uint8_t, 5> buffer{};
  // This form of serialize moves the cursor past what it wrote, so the second attempt has to put
  // it back first.
  uint8_t* cursor = buffer.data();
  size_t written = 0;
  // Room for the lower bound only.
  EXPECT_EQ(ids.serialize(&cursor, &written, 3, ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  // The lower bound takes 2 of the 3 bytes. The upper one would end at 4, so it is not started and
  // the third byte stays zero.
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(cursor, buffer.data() + 2);
  EXPECT_EQ(buffer[1], 0x64);
  EXPECT_EQ(buffer[2], 0x00);
  // Room for both bounds but not the flag.
  cursor = buffer.data();
  written = 0;
  EXPECT_EQ(ids.serialize(&cursor, &written, 4, ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 4u);
}

TEST(RangeMatcher, ReadsAllFieldsOrNothing) {
  const uint8_t bytes[] = {0x43, 0x00, 0x00, 0x03, 0x43, 0x00, 0x00, 0x05, 0x01};
  // Tries 0 to 8 bytes of the 9 byte record. At 4 or 8 bytes one or both bounds could already be
  // read, yet the old values 1 and 2 must remain.
  for (size_t available = 0; available < sizeof(bytes); available++) {
    RangeMatcher<uint32_t> matcher(1, 2, false);
    const uint8_t* cursor = bytes;
    size_t remaining = available;
    EXPECT_EQ(matcher.deserialize(&cursor, &remaining, ByteOrder::BIG),
              SerializeIF::SERIALIZE_STREAM_TOO_SHORT)
        << available;
    EXPECT_EQ(cursor, bytes);
    EXPECT_EQ(remaining, available);
    EXPECT_EQ(matcher.lower(), 1u);
    EXPECT_EQ(matcher.upper(), 2u);
  }
  RangeMatcher<uint32_t> matcher;
  const uint8_t* cursor = bytes;
  // The stated length is 3 more than the record, so 3 must be left over after the 9 bytes are
  // taken.
  size_t remaining = sizeof(bytes) + 3;
  ASSERT_EQ(matcher.deserialize(&cursor, &remaining, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(remaining, 3u);
  EXPECT_EQ(matcher.lower(), 0x43000003u);
  EXPECT_EQ(matcher.upper(), 0x43000005u);
  EXPECT_TRUE(matcher.isInverted());
  EXPECT_TRUE(matcher.match(0x43000006));
  EXPECT_FALSE(matcher.match(0x43000004));
}
