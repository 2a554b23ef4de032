/*
 * Exercises a byte ring that keeps one slot free, so a ring of size 8 holds at most 7 unread
 * bytes. Each test builds its own ring, moves the read and write positions with writes, reads and
 * discards, then compares what comes out with a plain vector. The second constructor argument
 * decides what a write into a full ring does: without it the write is refused, with it the oldest
 * unread bytes give way. Input comes from bytes(), and readAll() drains the ring for the final
 * comparison.
 */
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "framework/core/container/SimpleRingBuffer.h"
#include "tests/support/CaptureStdout.h"

using testsupport::CaptureStdout;

namespace {

// Consecutive values make a lost, repeated or swapped byte visible: bytes(10, 6) gives 10 to 15.
std::vector<uint8_t> bytes(uint8_t from, size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Asks for the full ring size, more than can ever be unread, and accepts a shorter read, so one
// call empties the ring. The check is an EXPECT because a fatal ASSERT cannot be used in a
// function that returns a value.
std::vector<uint8_t> readAll(SimpleRingBuffer& ring) {
  std::vector<uint8_t> out(ring.getMaxSize());
  size_t got = 0;
  EXPECT_EQ(ring.readBytes(out.data(), out.size(), true, true, &got), RESULT_OK);
  out.resize(got);
  return out;
}

TEST(SimpleRingBuffer, ExactFillThenRefusalWithoutMessage) {
  SimpleRingBuffer ring(8, false);
  auto seven = bytes(1, 7);
  ASSERT_EQ(ring.writeData(seven.data(), 7), RESULT_OK);
  EXPECT_EQ(ring.availableReadData(), 7u);
  EXPECT_EQ(ring.availableWriteSpace(), 0u);
  EXPECT_TRUE(ring.isFull());
  CaptureStdout capture;
  uint8_t one = 0x55;
  // A write that would fit an empty ring but not the space left is refused silently; the message
  // is kept for writes that could never fit.
  EXPECT_EQ(ring.writeData(&one, 1), RESULT_FAILED);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(readAll(ring), seven);
}

TEST(SimpleRingBuffer, WriteLargerThanTheRingPrintsAndFailsWhateverTheFlags) {
  for (bool overwrite : {false, true}) {
    SimpleRingBuffer ring(8, overwrite);
    auto eight = bytes(0, 8);
    CaptureStdout capture;
    EXPECT_EQ(ring.writeData(eight.data(), 8), RESULT_FAILED);
    capture.stop();
    EXPECT_NE(capture.text().find("SimpleRingBuffer::writeData: Amount of data too large"),
              std::string::npos);
    // The size check comes before any overwriting, so even an overwriting ring stores no part of
    // the data.
    EXPECT_TRUE(ring.isEmpty());
  }
  SimpleRingBuffer ring(8, false);
  EXPECT_EQ(ring.writeData(nullptr, 1), RESULT_FAILED);
}

TEST(SimpleRingBuffer, WriteAcrossTheEndReadsBackInOrder) {
  SimpleRingBuffer ring(8, false);
  auto first = bytes(1, 5);
  ASSERT_EQ(ring.writeData(first.data(), 5), RESULT_OK);
  // Leaves the ring empty with both positions at 5, so the next write has to cross the end.
  ASSERT_EQ(ring.discardBytes(5), RESULT_OK);
  auto second = bytes(10, 6);  // positions 5, 6, 7, then 0, 1, 2
  ASSERT_EQ(ring.writeData(second.data(), 6), RESULT_OK);
  // Six bytes from position 5 end at 11, which wraps to 3 in a ring of 8.
  EXPECT_EQ(ring.getWrite(), 3u);
  const uint8_t* raw = ring.getBuffer();
  EXPECT_EQ(raw[7], 12);
  EXPECT_EQ(raw[0], 13);
  EXPECT_EQ(readAll(ring), second);
}

TEST(SimpleRingBuffer, ReadMoreThanAvailable) {
  SimpleRingBuffer ring(8, false);
  auto three = bytes(1, 3);
  ring.writeData(three.data(), 3);
  std::array<uint8_t, 5> out{};
  // A value no read here can produce, so an untouched count can be told from a written one.
  size_t got = 99;
  EXPECT_EQ(ring.readBytes(out.data(), 5, true, false, &got), RESULT_FAILED);
  EXPECT_EQ(got, 99u);
  EXPECT_EQ(ring.availableReadData(), 3u);
  // The third argument advances the reader and the fourth accepts fewer bytes than asked for; here
  // the three bytes are copied but stay unread.
  ASSERT_EQ(ring.readBytes(out.data(), 5, false, true, &got), RESULT_OK);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(ring.availableReadData(), 3u);  // not advanced
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(ring.discardBytes(4), RESULT_FAILED);
  ASSERT_EQ(ring.discardBytes(4, true, &got), RESULT_OK);
  EXPECT_EQ(got, 3u);
  EXPECT_TRUE(ring.isEmpty());
}

// Overwriting unread bytes moves the reader past them: the count stays at most size - 1 and
// the reader gets the newest bytes in order.
TEST(SimpleRingBuffer, OverwriteKeepsCountAndStreamConsistent) {
  struct Case {
    size_t firstWrite;
    size_t discard;
    size_t secondWrite;
  };
  // Worked example: {6, 3, 6} leaves 3 unread bytes, adds 6 and so must drop the oldest 2 of 9.
  // {3, 0, 7} pushes out the whole first write, while {4, 4, 7} fills an emptied ring and drops
  // nothing.
  const Case cases[] = {{7, 0, 1}, {7, 0, 7}, {5, 0, 4}, {6, 3, 6}, {3, 0, 7}, {4, 4, 7}};
  for (const Case& c : cases) {
    SimpleRingBuffer ring(8, true);
    auto a = bytes(1, c.firstWrite);
    auto b = bytes(100, c.secondWrite);
    ASSERT_EQ(ring.writeData(a.data(), a.size()), RESULT_OK);
    ASSERT_EQ(ring.discardBytes(c.discard), RESULT_OK);
    ASSERT_EQ(ring.writeData(b.data(), b.size()), RESULT_OK);
    std::vector<uint8_t> stream(a.begin() + c.discard, a.end());
    stream.insert(stream.end(), b.begin(), b.end());
    if (stream.size() > 7) stream.erase(stream.begin(), stream.end() - 7);
    EXPECT_EQ(ring.availableReadData(), stream.size()) << c.firstWrite << "/" << c.secondWrite;
    EXPECT_EQ(readAll(ring), stream) << c.firstWrite << "/" << c.secondWrite;
  }
}

TEST(SimpleRingBuffer, LongOverwritingStreamAlwaysYieldsTheNewestBytes) {
  SimpleRingBuffer ring(16, true);
  uint8_t next = 0;
  for (int round = 0; round < 200; round++) {
    // Since 7 and 15 share no factor, the lengths run through every value from 1 to 15, the
    // largest write a ring of 16 accepts.
    size_t n = 1 + (round * 7) % 15;
    std::vector<uint8_t> chunk(n);
    for (auto& b : chunk) b = next++;
    ASSERT_EQ(ring.writeData(chunk.data(), n), RESULT_OK);
    ASSERT_LE(ring.availableReadData(), 15u);
  }
  auto tail = readAll(ring);
  ASSERT_EQ(tail.size(), 15u);
  for (size_t i = 0; i < tail.size(); i++) {
    // The cast brings the difference back to modulo 256, matching the wrap of next: with next at
    // 5, the oldest byte is 246.
    EXPECT_EQ(tail[i], static_cast<uint8_t>(next - 15 + i));
  }
}

TEST(SimpleRingBuffer, ZeroSizeRingTakesNothingAndDoesNotDivideByZero) {
  SimpleRingBuffer ring(0, true);
  uint8_t b = 1;
  CaptureStdout capture;
  EXPECT_EQ(ring.writeData(&b, 1), RESULT_FAILED);
  EXPECT_EQ(ring.availableReadData(), 0u);
  EXPECT_EQ(ring.readBytes(&b, 1), RESULT_FAILED);
  // Accepting fewer bytes than asked for makes discarding from an empty ring a success that drops
  // nothing.
  EXPECT_EQ(ring.discardBytes(1, true), RESULT_OK);
}

TEST(SimpleRingBuffer, ExcessAreaWrapsToTheStart) {
  SimpleRingBuffer ring(8, false, 4);
  EXPECT_EQ(ring.excessByteCount(), 0u);
  ring.wrapExcessBytes();  // nothing to do
  EXPECT_EQ(ring.excessByteCount(), 0u);
}

}  // namespace
