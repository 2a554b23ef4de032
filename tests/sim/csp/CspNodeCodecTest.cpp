/*
 * Takes packets through encode() into a list of frames and feeds these one by one to a
 * NodeReassembler, which reports a packet or an error at the last frame. The round trip covers
 * several lengths with and without CRC; the other tests damage a frame, address another node and
 * check the CRC function by itself.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sim/csp/CspNodeCodec.h"

namespace {

// Fills the payload with a pattern that shows lost or swapped bytes. It wraps at 256, so byte 100
// holds 300 - 256 = 44. The length is not checked here and must fit packet.data.
sim::NodePacket makePacket(size_t length, bool crc) {
  sim::NodePacket packet;
  packet.source = 4;
  packet.destination = 1;
  packet.destinationPort = 40;
  packet.sourcePort = 7;
  packet.crc = crc;
  packet.length = static_cast<uint16_t>(length);
  for (size_t i = 0; i < length; i++) packet.data[i] = static_cast<uint8_t>(i * 3);
  return packet;
}

}  // namespace

TEST(CspNodeCodec, PacketsOfEveryShapeRoundTrip) {
  for (size_t length : {0, 1, 2, 3, 10, 299, 300, 500}) {
    for (bool crc : {false, true}) {
      sim::nodecodec::FrameList frames;
      const sim::NodePacket sent = makePacket(length, crc);
      ASSERT_TRUE(sim::nodecodec::encode(sent, 77, frames));
      sim::NodeReassembler joiner(1);
      sim::NodePacket got;
      // Every frame but the last must give nothing. Written as i + 1 < count, the test does not
      // wrap for an unsigned count of 0.
      for (size_t i = 0; i + 1 < frames.count; i++) {
        ASSERT_EQ(joiner.feed(frames.frames[i], got), sim::NodeReassembler::Step::NONE);
      }
      ASSERT_EQ(joiner.feed(frames.frames[frames.count - 1], got),
                sim::NodeReassembler::Step::PACKET);
      EXPECT_EQ(got.length, length);
      EXPECT_EQ(got.crc, crc);
      EXPECT_EQ(got.sourcePort, 7);
      EXPECT_EQ(got.destinationPort, 40);
      EXPECT_EQ(std::memcmp(got.data, sent.data, length), 0);
    }
  }
}

TEST(CspNodeCodec, ABadCrcOrFramesForAnotherNodeGiveNoPacket) {
  sim::nodecodec::FrameList frames;
  ASSERT_TRUE(sim::nodecodec::encode(makePacket(20, true), 1, frames));
  // One flipped bit is enough to break the CRC. The 20 byte payload has to span at least two
  // frames for index 1 to be in use.
  frames.frames[1].data[2] ^= 1;
  sim::NodeReassembler joiner(1);
  sim::NodeReassembler other(2);
  sim::NodePacket got;
  sim::NodeReassembler::Step last = sim::NodeReassembler::Step::NONE;
  for (size_t i = 0; i < frames.count; i++) {
    last = joiner.feed(frames.frames[i], got);
    EXPECT_EQ(other.feed(frames.frames[i], got), sim::NodeReassembler::Step::NONE);
  }
  EXPECT_EQ(last, sim::NodeReassembler::Step::ERROR);
  // The damage counts once for the packet, not once for each frame.
  EXPECT_EQ(joiner.errors(), 1U);
}

// The check value of CRC-32C, the empty text, and 32 zero bytes (the iSCSI test vector).
TEST(CspNodeCodec, Crc32cGivesTheStandardCheckValues) {
  const char* check = "123456789";
  EXPECT_EQ(sim::nodecodec::crc32c(reinterpret_cast<const uint8_t*>(check), 9), 0xE3069283U);
  // With length 0 the pointer must not be read.
  EXPECT_EQ(sim::nodecodec::crc32c(nullptr, 0), 0x00000000U);
  uint8_t zeros[32]{};
  EXPECT_EQ(sim::nodecodec::crc32c(zeros, sizeof(zeros)), 0x8A9136AAU);
}
