/*
 * Checks how star tracker frames are built and read: a lead byte 0x21, the content and an XXH32
 * hash, escaped and set between 0xC0 delimiters. Fixed vectors, damaged frames and frames from the
 * strsim framer go through ArcsecDatalinkLayer; feedAll turns each decodeFrame call into one
 * Outcome that the tests compare. A layer carries a partial frame and its last good reply from
 * call to call, so the order of chunks matters and a test wanting a clean start builds a new layer
 * or resets the decoder. The last tests drive the byte-wise functions directly and compare both
 * directions with the simulator's framer.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "mission/startracker/ArcsecDatalinkLayer.h"
#include "sim/startracker/StrFramer.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

namespace {

using Bytes = std::vector<uint8_t>;
using strsim::FrameFault;

// Returns a copy, so a test can encode again with the same layer and still hold the earlier frame.
Bytes encoded(ArcsecDatalinkLayer& layer, const Bytes& content) {
  layer.encodeFrame(content.data(), static_cast<uint32_t>(content.size()));
  return Bytes(layer.getEncodedFrame(), layer.getEncodedFrame() + layer.getEncodedLength());
}

// The reply pointer stands one past the kind byte, while the decoded length counts that byte, so
// the content starts one byte earlier. For content 01 03 the length is 2 and getReply()[0] is 03.
// The result has meaning once a good frame has been decoded.
Bytes decodedContent(const ArcsecDatalinkLayer& layer) {
  const uint8_t* start = layer.getReply() - 1;
  return Bytes(start, start + layer.getDecodedLength());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Lead byte, content and a correct hash, without any escaping (the test picks bytes that need
// none).
Bytes plainFrame(const Bytes& inner) {
  // The hash covers the lead byte and the content before escaping, so inner must already start
  // with the lead byte.
  uint32_t hash = XXH32(inner.data(), inner.size(), 1425);
  Bytes frame{0xC0};
  frame.insert(frame.end(), inner.begin(), inner.end());
  // The hash goes out with its lowest byte first: for 21 01 03 it is 0x2DA623A2, sent as A2 23 A6
  // 2D.
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(hash >> shift));
  frame.push_back(0xC0);
  return frame;
}

TEST(ArcsecFrame, EncodesTheVectorsOfTheDevice) {
  struct Case {
    Bytes content;
    Bytes frame;
  };
  const Case cases[] = {
      {{0x01, 0x03}, {0xC0, 0x21, 0x01, 0x03, 0xA2, 0x23, 0xA6, 0x2D, 0xC0}},
      {{0x02, 0x1B}, {0xC0, 0x21, 0x02, 0x1B, 0xB7, 0x99, 0xB4, 0x2C, 0xC0}},
      {{0x03, 0x00, 0x55, 0x00, 0x00, 0x00},
       {0xC0, 0x21, 0x03, 0x00, 0x55, 0x00, 0x00, 0x00, 0x99, 0x75, 0xAB, 0xF6, 0xC0}},
  };
  ArcsecDatalinkLayer layer;
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(layer, c.content), c.frame);
    // Starts at a value the decoder should not give, so the check for 0 also proves that
    // decodeFrame wrote it.
    size_t left = 99;
    ASSERT_EQ(layer.decodeFrame(c.frame.data(), c.frame.size(), &left), RESULT_OK);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(decodedContent(layer), c.content);
    EXPECT_EQ(layer.getReplyType(), c.content[0]);
    EXPECT_EQ(layer.getReply()[0], c.content[1]);
  }
}

TEST(ArcsecFrame, EscapesDelimiterAndEscapeInContentAndHash) {
  ArcsecDatalinkLayer layer;
  // 0xC0 becomes DB DC and 0xDB becomes DB DD. The comparison stops after the eight bytes up to
  // 07, before the hash; the search below covers escapes in the hash.
  Bytes frame = encoded(layer, {0x03, 0xC0, 0xDB, 0x07});
  Bytes head(frame.begin(), frame.begin() + 8);
  EXPECT_EQ(head, (Bytes{0xC0, 0x21, 0x03, 0xDB, 0xDC, 0xDB, 0xDD, 0x07}));

  // Contents whose hash holds a delimiter or an escape byte, searched for.
  int found[2] = {0, 0};
  // Counts up through two content bytes, low byte first, until the hashes seen have held at least
  // three delimiters and three escape bytes. The limit of 5000 ends the loop if they do not turn
  // up, and the two checks after it then fail instead of the test passing with nothing compared.
  for (uint32_t n = 0; n < 5000 && (found[0] < 3 || found[1] < 3); n++) {
    Bytes content{0x02, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    Bytes inner{0x21};
    inner.insert(inner.end(), content.begin(), content.end());
    uint32_t hash = XXH32(inner.data(), inner.size(), 1425);
    Bytes expected{0xC0, 0x21, 0x02};
    // The content bytes can need escaping too: n = 192 gives C0 00, expected as DB DC 00. The
    // frame is built here by hand so that the encoder is not checked against itself.
    for (uint8_t b : {content[1], content[2]}) {
      if (b == 0xC0 || b == 0xDB) {
        expected.push_back(0xDB);
        expected.push_back(b == 0xC0 ? 0xDC : 0xDD);
      } else {
        expected.push_back(b);
      }
    }
    bool special = false;
    for (int shift = 0; shift < 32; shift += 8) {
      uint8_t b = static_cast<uint8_t>(hash >> shift);
      if (b == 0xC0 || b == 0xDB) {
        found[b == 0xC0 ? 0 : 1]++;
        special = true;
        expected.push_back(0xDB);
        expected.push_back(b == 0xC0 ? 0xDC : 0xDD);
      } else {
        expected.push_back(b);
      }
    }
    // Contents whose hash needs no escape are skipped; a special byte in the content alone does
    // not count.
    if (!special) continue;
    expected.push_back(0xC0);
    Bytes frameBytes = encoded(layer, content);
    EXPECT_EQ(frameBytes, expected) << "content counter " << n;
    size_t left = 0;
    ASSERT_EQ(layer.decodeFrame(frameBytes.data(), frameBytes.size(), &left), RESULT_OK);
    EXPECT_EQ(decodedContent(layer), content);
  }
  EXPECT_GE(found[0], 3);
  EXPECT_GE(found[1], 3);
}

TEST(ArcsecFrame, LargestContentFitsAndALargerOneSendsNothing) {
  testsupport::CaptureStdout capture;
  ArcsecDatalinkLayer layer;
  // Every byte escaped: the longest frame on the line.
  Bytes largest(1195, 0xC0);
  Bytes frame = encoded(layer, largest);
  EXPECT_LE(frame.size(), arcsec::MAX_ENCODED_SIZE);
  // A lower bound of 2394 bytes. The frame itself has at least 2397: two delimiters, the lead
  // byte, 1195 escaped pairs and four hash bytes, or up to four more if hash bytes are escaped
  // too.
  EXPECT_GE(frame.size(), 2u * 1196 + 2);
  size_t left = 1;
  ASSERT_EQ(layer.decodeFrame(frame.data(), frame.size(), &left), RESULT_OK);
  EXPECT_EQ(decodedContent(layer), largest);
  EXPECT_TRUE(testsupport::logLines(capture.text()).empty());

  // One byte too many: lead byte, 1196 content bytes and four hash bytes make 1201, over the 1200
  // a frame may hold before escaping. The encoded length must drop to 0, otherwise the earlier
  // frame would still look ready to send.
  Bytes tooLarge(1196, 0x01);
  layer.encodeFrame(tooLarge.data(), static_cast<uint32_t>(tooLarge.size()));
  EXPECT_EQ(layer.getEncodedLength(), 0u);
  EXPECT_EQ(testsupport::logLines(capture.text()),
            (std::vector<std::string>{
                "WARNING: strFrameEncode: Content of 1196 bytes exceeds 1195, nothing encoded"}));
}

// Both a zero length and a null pointer with a nonzero length must give RESULT_FAILED, which
// differs from the FRAME_INCOMPLETE given for bytes that end before a frame does.
TEST(ArcsecFrame, EmptyCallFails) {
  ArcsecDatalinkLayer layer;
  const uint8_t byte = 0xC0;
  size_t left = 7;
  EXPECT_EQ(layer.decodeFrame(&byte, 0, &left), RESULT_FAILED);
  EXPECT_EQ(layer.decodeFrame(nullptr, 3, &left), RESULT_FAILED);
}

// One decoder outcome: the code, the bytes left behind it and, for a good frame, its content.
struct Outcome {
  ReturnCode code;
  size_t left;
  Bytes content;
  // Compares code, left and content together, so one EXPECT_EQ on a vector checks the number and
  // order of the calls as well.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so it must
// stay in the namespace of Outcome.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{0x" << std::hex << o.code << std::dec << ", left " << o.left << ", " << o.content.size()
      << " bytes}";
}

// Feeds the chunks in turn and calls again with the bytes left behind each frame.
std::vector<Outcome> feedAll(ArcsecDatalinkLayer& layer, const std::vector<Bytes>& chunks) {
  std::vector<Outcome> outcomes;
  for (const Bytes& chunk : chunks) {
    size_t offset = 0;
    while (offset < chunk.size()) {
      size_t left = 0;
      ReturnCode code = layer.decodeFrame(chunk.data() + offset, chunk.size() - offset, &left);
      // The content is read for a good frame alone, because after a failure the layer still holds
      // the previous good reply and would show stale bytes here.
      outcomes.push_back({code, left, code == RESULT_OK ? decodedContent(layer) : Bytes{}});
      // left counts from the end of the chunk, so this is the position of the first unread byte.
      // The loop ends because each call takes at least one byte; a decoder that took none would
      // loop here forever. An empty chunk gives no call and no outcome.
      offset = chunk.size() - left;
    }
  }
  return outcomes;
}

const Bytes GOOD = {0x01, 0x03};
const Bytes GOOD_FRAME = {0xC0, 0x21, 0x01, 0x03, 0xA2, 0x23, 0xA6, 0x2D, 0xC0};
const Bytes OTHER = {0x83, 0x05, 0x00, 0x11};

// One row of the table. There is one outcome per decodeFrame call, not per chunk, so a chunk
// holding two frames lists two.
struct DecodeCase {
  const char* name;
  std::vector<Bytes> chunks;
  std::vector<Outcome> outcomes;
};

std::vector<DecodeCase> decodeCases() {
  const Bytes other = strsim::encodeReply(OTHER);
  const Bytes inner21 = {0x21, 0x01, 0x03};
  Bytes escapeBeforeByte = plainFrame(inner21);
  // Puts an escape between 21 and 01. As 01 is neither DC nor DD, the decoder drops the escape and
  // keeps the 01, so the hash still matches.
  escapeBeforeByte.insert(escapeBeforeByte.begin() + 2, 0xDB);
  Bytes escapeBeforeEnd = GOOD_FRAME;
  // Places the escape directly before the closing delimiter, which must still end the frame.
  escapeBeforeEnd.insert(escapeBeforeEnd.end() - 1, 0xDB);
  const Bytes noStart(GOOD_FRAME.begin() + 1, GOOD_FRAME.end());
  // The first 1200 of these 1205 bytes fill the buffer, the 1201st overflows and is lost, and the
  // last four are collected as a new frame. Four bytes are below the minimum of five, hence
  // FRAME_TOO_SHORT at the closing delimiter.
  Bytes overlong{0xC0};
  overlong.insert(overlong.end(), 1205, 0x11);
  overlong.push_back(0xC0);
  constexpr auto OK = RESULT_OK;
  constexpr auto INCOMPLETE = ArcsecDatalinkLayer::FRAME_INCOMPLETE;
  constexpr auto SHORT = ArcsecDatalinkLayer::FRAME_TOO_SHORT;
  constexpr auto HASH = ArcsecDatalinkLayer::FRAME_HASH_MISMATCH;
  // The left values follow from where a frame ends. Without a closing delimiter, the opening one
  // of GOOD_FRAME ends OTHER, so 8 of its 9 bytes remain, and they decode because an opening
  // delimiter is not required. With 1196 content bytes the last hash byte is the 1201st and
  // overflows, so the closing delimiter finds nothing collected and the call is incomplete. A
  // wrong lead byte still gives RESULT_OK, as the hash covers it and its value is not checked.
  return {
      {"TwoFramesInOneBuffer",
       {concat({GOOD_FRAME, other})},
       {{OK, other.size(), GOOD}, {OK, 0, OTHER}}},
      {"TwoParts",
       {Bytes(GOOD_FRAME.begin(), GOOD_FRAME.begin() + 4),
        Bytes(GOOD_FRAME.begin() + 4, GOOD_FRAME.end())},
       {{INCOMPLETE, 0, {}}, {OK, 0, GOOD}}},
      {"DelimiterRun", {{0xC0, 0xC0, 0xC0}}, {{INCOMPLETE, 0, {}}}},
      {"FourBytes",
       {{0xC0, 0x21, 0x01, 0x02, 0x03, 0xC0}, GOOD_FRAME},
       {{SHORT, 0, {}}, {OK, 0, GOOD}}},
      {"FiveBytesWithGoodHash", {plainFrame({0x21})}, {{OK, 0, {}}}},
      {"OversizeWithGoodHashThenGood",
       {strsim::encodeReply(Bytes(1196, 0x11), FrameFault::NONE), GOOD_FRAME},
       {{INCOMPLETE, 0, {}}, {OK, 0, GOOD}}},
      {"OversizeModelFrameThenGood",
       {concat({strsim::encodeReply(GOOD, FrameFault::OVERSIZE), GOOD_FRAME})},
       {{OK, 0, GOOD}}},
      // Beyond the capacity the rest of the frame is collected as a new one.
      {"OversizeTailIsANewFrame", {overlong, GOOD_FRAME}, {{SHORT, 0, {}}, {OK, 0, GOOD}}},
      {"LeadNot21", {strsim::encodeReply(GOOD, FrameFault::WRONG_LEAD)}, {{OK, 0, GOOD}}},
      {"WrongHashThenGood",
       {concat({strsim::encodeReply(GOOD, FrameFault::WRONG_HASH_BYTE), GOOD_FRAME})},
       {{HASH, GOOD_FRAME.size(), {}}, {OK, 0, GOOD}}},
      {"EscapeBeforeAnotherByteIsDropped", {escapeBeforeByte}, {{OK, 0, GOOD}}},
      {"BrokenEscapeKeepsItsByte",
       {strsim::encodeReply(GOOD, FrameFault::BROKEN_ESCAPE)},
       {{HASH, 0, {}}}},
      {"EscapeBeforeDelimiterEndsTheFrame", {escapeBeforeEnd}, {{OK, 0, GOOD}}},
      {"NoOpeningDelimiter", {noStart, noStart}, {{OK, 0, GOOD}, {OK, 0, GOOD}}},
      {"NoClosingDelimiter",
       {concat({strsim::encodeReply(OTHER, FrameFault::NO_CLOSING_DELIMITER), GOOD_FRAME})},
       {{OK, GOOD_FRAME.size() - 1, OTHER}, {OK, 0, GOOD}}},
      {"ModelTooShort", {strsim::encodeReply(GOOD, FrameFault::TOO_SHORT)}, {{SHORT, 0, {}}}},
      {"Kind132", {strsim::encodeReply(Bytes{132, 24, 0, 9})}, {{OK, 0, {132, 24, 0, 9}}}},
  };
}

class ArcsecDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ArcsecDecode, GivesTheOutcomesInOrder) {
  // Takes in the texts printed for short or mismatched frames; the table compares outcomes and not
  // output.
  testsupport::CaptureStdout capture;
  ArcsecDatalinkLayer layer;
  EXPECT_EQ(feedAll(layer, GetParam().chunks), GetParam().outcomes);
}

// The names become part of the test names, so each must be unique and hold letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Cases, ArcsecDecode, ::testing::ValuesIn(decodeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArcsecFrame, FrameSplitAtEveryPositionDecodes) {
  ArcsecDatalinkLayer sender;
  // Escapes in the content, so some splits fall between an escape and its byte.
  const Bytes content = {0x83, 0xC0, 0xDB, 0x05, 0xC0};
  const Bytes frame = encoded(sender, content);
  // Runs from 1 to size - 1 so that neither piece is empty; an empty piece would add no outcome
  // and break the expected pair. At the last position the second piece is just the closing
  // delimiter. Each split gets a new layer, so one failure cannot spoil the next.
  for (size_t at = 1; at < frame.size(); at++) {
    ArcsecDatalinkLayer layer;
    std::vector<Outcome> expected = {{ArcsecDatalinkLayer::FRAME_INCOMPLETE, 0, {}},
                                     {RESULT_OK, 0, content}};
    EXPECT_EQ(feedAll(layer, {Bytes(frame.begin(), frame.begin() + at),
                              Bytes(frame.begin() + at, frame.end())}),
              expected)
        << "split at " << at;
  }
}

TEST(ArcsecFrame, ResetDropsAPartialFrame) {
  testsupport::CaptureStdout capture;
  const Bytes partial = {0xC0, 0x21, 0x01};
  ArcsecDatalinkLayer kept;
  // The opening delimiter of GOOD_FRAME closes the partial frame, leaving 21 01, which is too
  // short. Index 0 is the incomplete result of the partial chunk.
  EXPECT_EQ(feedAll(kept, {partial, GOOD_FRAME}).at(1).code, ArcsecDatalinkLayer::FRAME_TOO_SHORT);
  ArcsecDatalinkLayer reset;
  feedAll(reset, {partial});
  // After the reset the same delimiter opens a new frame, and GOOD_FRAME decodes in one call.
  reset.resetDecoder();
  EXPECT_EQ(feedAll(reset, {GOOD_FRAME}), (std::vector<Outcome>{{RESULT_OK, 0, GOOD}}));
}

TEST(ArcsecFrame, GoodFrameKeepsTheLastReplyThroughFailures) {
  testsupport::CaptureStdout capture;
  ArcsecDatalinkLayer layer;
  const Bytes reply = {0x80, 0x05, 0x07};
  // One good reply, then a hash mismatch and a one-byte frame. Neither failure may write over the
  // stored reply, which callers read after the call has returned.
  feedAll(layer, {strsim::encodeReply(reply),
                  strsim::encodeReply(OTHER, FrameFault::WRONG_HASH_BYTE),
                  {0xC0, 0x21, 0xC0}});
  EXPECT_EQ(decodedContent(layer), reply);
  EXPECT_EQ(layer.getReplyType(), 0x80);
  EXPECT_EQ(layer.getReply()[0], 0x05);
  EXPECT_EQ(layer.getStatusField(), 0x07);
}

TEST(ArcsecFrame, FrameCheckTextsStandAsTheyAre) {
  testsupport::CaptureStdout capture;
  ArcsecDatalinkLayer layer;
  Bytes badHash = GOOD_FRAME;
  // Changes the first hash byte from A2 to A3. The printed text shows the unescaped frame without
  // its delimiters: lead byte, content, then the hash as received.
  badHash[4] = 0xA3;
  feedAll(layer, {{0xC0, 0x21, 0x01, 0x02, 0x03, 0xC0}, badHash});
  EXPECT_EQ(capture.text(), "frame too short\ninvalid hash21 01 03 A3 23 A6 2D checksum error\n");
}

TEST(ArcsecFrame, BurstOfBadFramesPrintsOnceThenItsCount) {
  testsupport::CaptureStdout capture;
  ArcsecDatalinkLayer layer;
  Bytes badHash = GOOD_FRAME;
  badHash[4] = 0xA3;
  // Three equal failures in a row: the first is printed in full, the other two are only counted.
  std::vector<Outcome> outcomes = feedAll(layer, {concat({badHash, badHash, badHash})});
  ASSERT_EQ(outcomes.size(), 3u);
  for (const Outcome& o : outcomes) EXPECT_EQ(o.code, ArcsecDatalinkLayer::FRAME_HASH_MISMATCH);
  EXPECT_EQ(capture.text(), "invalid hash21 01 03 A3 23 A6 2D checksum error\n");
  // Once the burst has been quiet for a second, the next call prints its count.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // A lone delimiter completes no frame, so it adds no text of its own and the count is the only
  // new line. The null last argument also shows that a caller may leave out the remaining count.
  const uint8_t delimiter = 0xC0;
  layer.decodeFrame(&delimiter, 1, nullptr);
  EXPECT_EQ(capture.text(),
            "invalid hash21 01 03 A3 23 A6 2D checksum error\ninvalid hash (2 more)\n");
}

TEST(ArcsecFrame, FreeFunctionsFollowTheStates) {
  uint8_t buffer[1200];
  arcsec::SlipDecoderState state;
  // The caller supplies the buffer the decoder writes to; it must hold the 1200 bytes a frame can
  // reach.
  state.buffer = buffer;
  EXPECT_EQ(arcsec::slipDecodeByte(0xC0, state), arcsec::SLIP_EMPTY_DELIMITER);
  EXPECT_EQ(state.state, arcsec::SlipDecoderState::DELIMITER_SEEN);
  EXPECT_EQ(arcsec::slipDecodeByte(0xDB, state), arcsec::SLIP_BYTE_ABSORBED);
  // The escape is remembered and not stored, so the length stays 0 until the DC turns it into
  // 0xC0.
  EXPECT_EQ(state.escapePending, 1);
  EXPECT_EQ(state.length, 0u);
  EXPECT_EQ(arcsec::slipDecodeByte(0xDC, state), arcsec::SLIP_BYTE_ABSORBED);
  EXPECT_EQ(buffer[0], 0xC0);
  // Without a pending escape DD is an ordinary byte and is stored as it is.
  EXPECT_EQ(arcsec::slipDecodeByte(0xDD, state), arcsec::SLIP_BYTE_ABSORBED);
  EXPECT_EQ(buffer[1], 0xDD);
  EXPECT_EQ(arcsec::slipDecodeByte(0xC0, state), arcsec::SLIP_FRAME_COMPLETE);
  EXPECT_EQ(state.length, 2u);
  // Sets a full buffer by hand instead of feeding 1200 bytes. The next byte reports the overflow
  // and is lost; the one after it lands at index 0 with length 1, which is how the rest of an
  // overlong frame becomes a new one.
  state.length = 1200;
  state.state = arcsec::SlipDecoderState::COLLECTING;
  EXPECT_EQ(arcsec::slipDecodeByte(0x11, state), arcsec::SLIP_OVERFLOW);
  EXPECT_EQ(arcsec::slipDecodeByte(0x12, state), arcsec::SLIP_BYTE_ABSORBED);
  EXPECT_EQ(state.length, 1u);
  EXPECT_EQ(buffer[0], 0x12);

  // The worst case exactly: one delimiter, 1200 bytes escaped to two each, one delimiter, so 1 +
  // 2400 + 1 = 2402.
  uint8_t out[2402];
  arcsec::SlipEncoderCounters counters;
  arcsec::slipBeginFrame(out, counters);
  EXPECT_EQ(counters.outputLength, 1u);
  Bytes many(1200, 0xDB);
  EXPECT_EQ(arcsec::slipAppendEscaped(out, many.data(), 1200, counters), 0);
  EXPECT_EQ(counters.outputLength, 2401u);
  // 1200 bytes have been appended already, so one more is refused with -1, while appending nothing
  // still succeeds.
  EXPECT_EQ(arcsec::slipAppendEscaped(out, many.data(), 1, counters), -1);
  EXPECT_EQ(arcsec::slipAppendEscaped(out, many.data(), 0, counters), 0);
  arcsec::slipEndFrame(out, counters);
  EXPECT_EQ(counters.outputLength, 2402u);
  EXPECT_EQ(out[2401], 0xC0);

  // A good frame whose kind is 132 has its own result.
  arcsec::SlipDecoderState decoder;
  decoder.buffer = buffer;
  uint8_t decoded[1200];
  uint32_t decodedLength = 0;
  int last = 0;
  for (uint8_t b : strsim::encodeReply(Bytes{132, 1})) {
    // Called once per byte, so after the loop last holds the result for the closing delimiter.
    last = arcsec::strFrameDecode(b, decoder, decoded, &decodedLength);
  }
  EXPECT_EQ(last, arcsec::FRAME_GOOD_KIND_132);
  EXPECT_EQ(decodedLength, 2u);
}

// Both directions against the model's framer: random contents, random pieces.
TEST(ArcsecFrame, RoundTripsWithTheModelFramer) {
  // The fixed seed gives the same contents on each run, so a failing round can be repeated.
  std::mt19937 random(1425);
  ArcsecDatalinkLayer layer;
  // Cutter and layer live through all the rounds, so bytes left over from one round would show up
  // as a failure in the next.
  strsim::RequestCutter cutter;
  for (int round = 0; round < 300; round++) {
    // Lengths run from 0 to 1195, which covers empty content and the largest that fits.
    Bytes content(random() % 1196);
    for (uint8_t& b : content) {
      // Many delimiters and escapes.
      uint32_t pick = random() % 8;
      b = pick == 0 ? 0xC0 : pick == 1 ? 0xDB : static_cast<uint8_t>(random());
    }
    Bytes request = encoded(layer, content);
    std::vector<size_t> cuts;
    // Up to three cuts, sorted below. A cut may be 0 or repeat another, so splitAt may also give
    // empty pieces.
    for (int n = random() % 4; n > 0; n--) cuts.push_back(random() % request.size());
    std::sort(cuts.begin(), cuts.end());
    std::vector<strsim::Request> got;
    for (const Bytes& piece : strsim::splitAt(request, cuts)) {
      for (strsim::Request& r : cutter.feed(piece)) got.push_back(std::move(r));
    }
    ASSERT_EQ(got.size(), 1u) << "round " << round;
    EXPECT_EQ(got[0].check, strsim::Request::Check::GOOD);
    EXPECT_EQ(got[0].lead, 0x21);
    EXPECT_EQ(got[0].content, content);

    Bytes reply = strsim::encodeReply(content);
    // Each piece before the one that completes the frame must give FRAME_INCOMPLETE, and the last
    // outcome must be the whole content with nothing left.
    std::vector<Outcome> outcomes = feedAll(layer, strsim::splitAt(reply, cuts));
    ASSERT_FALSE(outcomes.empty());
    EXPECT_EQ(outcomes.back(), (Outcome{RESULT_OK, 0, content})) << "round " << round;
    for (size_t i = 0; i + 1 < outcomes.size(); i++) {
      EXPECT_EQ(outcomes[i].code, ArcsecDatalinkLayer::FRAME_INCOMPLETE);
    }
  }
}

}  // namespace
