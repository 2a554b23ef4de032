/*
 * Pins the bytes that encodeReply produces, with and without a deliberate fault, and checks that
 * RequestCutter finds the frames again in a stream. The cutter keeps its state between feeds, so a
 * frame may arrive in pieces, which splitAt supplies.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/startracker/StrFramer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using strsim::FrameFault;
using strsim::Request;

const Bytes CONTENT = {0x01, 0x03};
// Delimiter, lead 0x21, the two content bytes, four hash bytes starting with the lowest,
// delimiter.
const Bytes FRAME = {0xC0, 0x21, 0x01, 0x03, 0xA2, 0x23, 0xA6, 0x2D, 0xC0};

TEST(StrFramer, FramesRepliesWithEachFault) {
  struct Case {
    FrameFault fault;
    Bytes frame;
  };
  // BROKEN_ESCAPE puts 0xDB 0x41 after the lead; TOO_SHORT closes the frame after the first hash
  // byte.
  const Case cases[] = {
      {FrameFault::NONE, FRAME},
      {FrameFault::WRONG_HASH_BYTE, {0xC0, 0x21, 0x01, 0x03, 0xA3, 0x23, 0xA6, 0x2D, 0xC0}},
      {FrameFault::NO_OPENING_DELIMITER, {0x21, 0x01, 0x03, 0xA2, 0x23, 0xA6, 0x2D, 0xC0}},
      {FrameFault::NO_CLOSING_DELIMITER, {0xC0, 0x21, 0x01, 0x03, 0xA2, 0x23, 0xA6, 0x2D}},
      {FrameFault::BROKEN_ESCAPE,
       {0xC0, 0x21, 0xDB, 0x41, 0x01, 0x03, 0xA2, 0x23, 0xA6, 0x2D, 0xC0}},
      {FrameFault::TOO_SHORT, {0xC0, 0x21, 0x01, 0x03, 0xA2, 0xC0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strsim::encodeReply(CONTENT, c.fault), c.frame) << static_cast<int>(c.fault);
  }
  Bytes wrongLead = strsim::encodeReply(CONTENT, FrameFault::WRONG_LEAD);
  EXPECT_EQ(wrongLead[1], 0x22);
  // The hash covers the lead too, so a frame with the wrong lead still carries a hash that matches
  // it.
  uint32_t hash = strsim::hashOf(Bytes{0x22, 0x01, 0x03});
  EXPECT_EQ(wrongLead[4], static_cast<uint8_t>(hash));
  // Oversize: 1201 bytes between the delimiters, before escaping.
  strsim::RequestCutter cutter;
  std::vector<Request> cut = cutter.feed(strsim::encodeReply(CONTENT, FrameFault::OVERSIZE));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].check, Request::Check::OVERSIZE);
}

TEST(StrFramer, EscapesInsideTheFrame) {
  Bytes frame = strsim::encodeReply(Bytes{0xC0, 0xDB});
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), (Bytes{0xC0, 0x21, 0xDB, 0xDC, 0xDB, 0xDD}));
}

TEST(StrFramer, CutsRequestsFromPiecesOfTheLine) {
  strsim::RequestCutter cutter;
  // Noise before the first delimiter and runs of delimiters are no frames.
  EXPECT_TRUE(cutter.feed(Bytes{0x55, 0x66, 0xC0, 0xC0}).empty());
  // The opening delimiter came with the previous feed, and nothing is reported until the closing
  // one arrives.
  EXPECT_TRUE(cutter.feed(Bytes(FRAME.begin() + 1, FRAME.begin() + 5)).empty());
  std::vector<Request> cut = cutter.feed(Bytes(FRAME.begin() + 5, FRAME.end()));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].check, Request::Check::GOOD);
  EXPECT_EQ(cut[0].lead, 0x21);
  EXPECT_EQ(cut[0].content, CONTENT);

  Bytes two = strsim::encodeReply(Bytes{0x02, 0xC0});
  Bytes bad = strsim::encodeReply(CONTENT, FrameFault::WRONG_HASH_BYTE);
  Bytes stream = two;
  stream.insert(stream.end(), bad.begin(), bad.end());
  stream.insert(stream.end(), {0xC0, 0x21, 0x01, 0xC0});
  // An escape split from its byte.
  std::vector<Request> all;
  // The 0xDB at index 3 is a piece of its own and its 0xDC starts the next, so the cutter must
  // remember a pending escape.
  for (const Bytes& piece : strsim::splitAt(stream, {3, 4, 10})) {
    for (Request& r : cutter.feed(piece)) all.push_back(r);
  }
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].check, Request::Check::GOOD);
  EXPECT_EQ(all[0].content, (Bytes{0x02, 0xC0}));
  EXPECT_EQ(all[1].check, Request::Check::BAD_HASH);
  EXPECT_EQ(all[2].check, Request::Check::TOO_SHORT);
  // A frame that is too short keeps its lead in the content, while a good one has it split off.
  EXPECT_EQ(all[2].content, (Bytes{0x21, 0x01}));
}

TEST(StrFramer, SplitKeepsEveryByteOnce) {
  // Cuts at 0, at a repeated place or past the 9 bytes add no empty piece, leaving 0-2, 2-5 and
  // 5-9.
  std::vector<Bytes> pieces = strsim::splitAt(FRAME, {0, 2, 2, 5, 40});
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], (Bytes{0xC0, 0x21}));
  EXPECT_EQ(pieces[1], (Bytes{0x01, 0x03, 0xA2}));
  EXPECT_EQ(pieces[2], (Bytes{0x23, 0xA6, 0x2D, 0xC0}));
}

}  // namespace
