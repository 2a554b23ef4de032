/*
 * Checks how PoolEntry<T> is built, typed, flagged and printed, with no pool or manager around it.
 * Type and size expectations run through one template helper, so the element types are held to the
 * same two assertions. The printing tests capture stdout while printEntry runs, stop the capture,
 * and then let testpool::messages strip the log preambles so that plain lines can be compared. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "framework/datapool/PoolEntry.h"
#include "tests/framework/datapool/LogText.h"
#include "tests/support/CaptureStdout.h"

using testsupport::CaptureStdout;

namespace {

// Uses two elements so that a total length cannot be mistaken for an element size: for double the
// expected length is 2 * 8 = 16 bytes.
template <typename T>
void expectTypeAndSize(ActualType type, uint32_t elementSize) {
  PoolEntry<T> entry(2);
  EXPECT_EQ(static_cast<ActualType>(entry.getElementType()), type);
  EXPECT_EQ(entry.getByteLength(), 2 * elementSize);
}

}  // namespace

TEST(PoolEntry, EveryInstanceReportsItsTypeAndElementSize) {
  expectTypeAndSize<uint8_t>(Type::UINT8_T, 1);
  expectTypeAndSize<int8_t>(Type::INT8_T, 1);
  expectTypeAndSize<uint16_t>(Type::UINT16_T, 2);
  expectTypeAndSize<int16_t>(Type::INT16_T, 2);
  expectTypeAndSize<uint32_t>(Type::UINT32_T, 4);
  expectTypeAndSize<int32_t>(Type::INT32_T, 4);
  expectTypeAndSize<float>(Type::FLOAT, 4);
  expectTypeAndSize<double>(Type::DOUBLE, 8);
  // A 64-bit unsigned entry has no type constant of its own, yet its storage is still sized by T,
  // so the length is 16 bytes.
  expectTypeAndSize<uint64_t>(Type::UNKNOWN_TYPE, 8);
}

TEST(PoolEntry, UnknownTypeOfA64BitEntryCannotBeSerialised) {
  PoolEntry<uint64_t> entry({1});
  uint8_t buffer[4] = {};
  size_t written = 0;
  EXPECT_EQ(entry.getElementType().serialize(buffer, &written, sizeof(buffer), ByteOrder::BIG),
            RESULT_FAILED);
}

TEST(PoolEntry, CountConstructorZeroesEveryByte) {
  PoolEntry<uint16_t> entry(3);
  EXPECT_EQ(entry.getElementCount(), 3);
  EXPECT_EQ(entry.getByteLength(), 6u);
  // Reads the storage as raw bytes, so a nonzero upper or lower half of a 16-bit element would
  // both be noticed.
  const auto* bytes = static_cast<const uint8_t*>(entry.getRawAddress());
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(bytes[i], 0) << i;
  }
  EXPECT_FALSE(entry.isEntryValid());
}

TEST(PoolEntry, ListConstructorCopiesValuesInOrder) {
  // A list holding one zero must give one element and not be taken for a count of zero.
  PoolEntry<float> single({0.0f});
  EXPECT_EQ(single.getElementCount(), 1);
  EXPECT_EQ(static_cast<ActualType>(single.getElementType()), Type::FLOAT);

  PoolEntry<int16_t> entry({-1, 2, 300}, true);
  ASSERT_EQ(entry.getElementCount(), 3);
  EXPECT_EQ(entry.getTypedAddress()[0], -1);
  EXPECT_EQ(entry.getTypedAddress()[1], 2);
  EXPECT_EQ(entry.getTypedAddress()[2], 300);
  EXPECT_TRUE(entry.isEntryValid());
}

TEST(PoolEntry, PointerConstructorCopiesOrZeroes) {
  // A null source with a count is a valid way to ask for zeroed elements; the validity flag is
  // left at its default here.
  PoolEntry<uint8_t> zeros(nullptr, 4);
  ASSERT_EQ(zeros.getElementCount(), 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(zeros.getTypedAddress()[i], 0);
  }
  const uint32_t values[2] = {0xDEADBEEF, 7};
  PoolEntry<uint32_t> copied(values, 2, true);
  EXPECT_EQ(copied.getTypedAddress()[0], 0xDEADBEEFu);
  EXPECT_EQ(copied.getTypedAddress()[1], 7u);
  EXPECT_TRUE(copied.isEntryValid());
}

// The limit is inclusive: 255 values build an entry that reports 255, and 256 throw. Construction
// sits inside a lambda so that the exception arises within EXPECT_THROW.
TEST(PoolEntry, ListOfMoreThan255ValuesIsRefusedAtConstruction) {
  std::vector<uint8_t> many(256, 1);
  auto build = [&] {
    // Build an initializer list of 256 elements through a helper template.
    return [&]<size_t... I>(std::index_sequence<I...>) { return PoolEntry<uint8_t>({many[I]...}); }
    (std::make_index_sequence<256>{});
  };
  EXPECT_THROW(build(), std::invalid_argument);

  auto build255 = [&]<size_t... I>(std::index_sequence<I...>) {
    PoolEntry<uint8_t> entry({many[I]...});
    return entry.getElementCount();
  };
  EXPECT_EQ(build255(std::make_index_sequence<255>{}), 255);
}

TEST(PoolEntry, ValidityFlagIsStored) {
  PoolEntry<double> entry({1.0});
  entry.setEntryValid(true);
  EXPECT_TRUE(entry.isEntryValid());
  entry.setEntryValid(false);
  EXPECT_FALSE(entry.isEntryValid());
}

TEST(PoolEntry, PrintEntryShowsValidityAndHexBytes) {
  PoolEntry<uint8_t> entry({0x0a, 0xff}, false);
  CaptureStdout capture;
  entry.printEntry();
  // Stopped before the assertions, so that their own failure output is not swallowed by the
  // capture.
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 4u) << capture.text();
  EXPECT_EQ(lines[0], "PoolEntry information.");
  EXPECT_EQ(lines[1], "PoolEntry validity: Invalid");
  EXPECT_EQ(lines[2], "Printing data with size 2: ");
  EXPECT_EQ(lines[3], "hex [0a,ff]");
}

TEST(PoolEntry, PrintEntryOfValidEntry) {
  PoolEntry<uint16_t> entry({0x0102}, true);
  CaptureStdout capture;
  entry.printEntry();
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 4u) << capture.text();
  EXPECT_EQ(lines[1], "PoolEntry validity: Valid");
  // The bytes are printed in memory order, so on a little-endian host 0x0102 appears as 02,01.
  EXPECT_EQ(lines[3], "hex [02,01]");
}
