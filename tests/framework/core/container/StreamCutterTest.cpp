#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/container/StreamCutter.h"
#include "framework/core/serviceinterface/RepeatedLine.h"

namespace {

// Frames of the test format: 'F', a length byte, that many payload bytes. A length over 8 is
// a false start, skipped one byte past it.
class LengthFinder : public FrameFinderIF {
 public:
  FrameVerdict find(const uint8_t* data, size_t size) override {
    for (size_t p = 0; p < size; p++) {
      if (data[p] != 'F') {
        continue;
      }
      if (p + 2 > size) {
        return {FrameVerdict::INCOMPLETE, p, 0};
      }
      size_t length = 2 + data[p + 1];
      if (data[p + 1] > 8) {
        return {FrameVerdict::SKIP, p + 1, 0};
      }
      if (p + length > size) {
        return {FrameVerdict::INCOMPLETE, p, 0};
      }
      return {FrameVerdict::FOUND, p, length};
    }
    return {FrameVerdict::SKIP, size, 0};
  }
};

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

TEST(StreamCutter, FramesComeOutWholeAndInOrderWhateverThePieces) {
  LengthFinder finder;
  StreamCutter cutter(32, 16, finder);
  std::vector<std::string> frames;
  auto take = [&](const uint8_t* frame, size_t length) {
    frames.emplace_back(reinterpret_cast<const char*>(frame), length);
    return true;
  };
  // Junk, a frame split over three pieces, a false start, a frame split at its length byte.
  for (const char* piece : {"xxF", "\x03", "ab", "cF\x09yF", "\x01", "z"}) {
    auto data = bytes(piece);
    ASSERT_EQ(cutter.append(data.data(), data.size()), RESULT_OK);
    EXPECT_TRUE(cutter.cut(take));
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"F\x03" "abc", "F\x01z"}));
  EXPECT_EQ(cutter.buffered(), 0u);
  EXPECT_FALSE(cutter.hasNewBytes());
}

TEST(StreamCutter, RefusedFrameStaysFirstUntilTaken) {
  LengthFinder finder;
  StreamCutter cutter(32, 8, finder);
  auto data = bytes("F\x01" "aF\x01" "bF\x01" "c");
  ASSERT_EQ(cutter.append(data.data(), data.size()), RESULT_OK);
  std::vector<char> taken;
  size_t room = 1;
  auto take = [&](const uint8_t* frame, size_t) {
    if (room == 0) {
      return false;
    }
    room--;
    taken.push_back(static_cast<char>(frame[2]));
    return true;
  };
  EXPECT_FALSE(cutter.cut(take));
  EXPECT_EQ(taken, std::vector<char>{'a'});
  EXPECT_EQ(cutter.buffered(), 6u);
  room = 5;
  EXPECT_TRUE(cutter.cut(take));
  EXPECT_EQ(taken, (std::vector<char>{'a', 'b', 'c'}));
  // More than the room left is refused whole.
  std::vector<uint8_t> big(40, 'x');
  EXPECT_EQ(cutter.append(big.data(), big.size()), RESULT_FAILED);
  EXPECT_EQ(cutter.buffered(), 0u);
}

TEST(RepeatedLine, BurstPrintsItsFirstLineThenTheCountOnceQuiet) {
  RepeatedLine line(30);
  std::vector<uint32_t> printed;
  auto print = [&](uint32_t more) { printed.push_back(more); };
  for (int i = 0; i < 5; i++) {
    line.occurred(print);
  }
  line.settle(print);
  EXPECT_EQ(printed, std::vector<uint32_t>{0});
  EXPECT_EQ(line.heldBack(), 4u);
  timespec pause{0, 40 * 1000000L};
  nanosleep(&pause, nullptr);
  line.settle(print);
  EXPECT_EQ(printed, (std::vector<uint32_t>{0, 4}));
  // A new burst after a quiet time starts with its own line again.
  nanosleep(&pause, nullptr);
  line.occurred(print);
  EXPECT_EQ(printed, (std::vector<uint32_t>{0, 4, 0}));
}
