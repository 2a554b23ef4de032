/*
 * Checks how a byte stream is cut into space packets and how socket errors become log lines. The
 * parser tests send hand-made streams through the parser until the last byte is used up or a call
 * ends the pass, then compare the positions and sizes found. The parser keeps its position between
 * calls, so a new stream needs a reset() first. The error tests hand errors over in errno and
 * compare the captured output.
 */
#include <gtest/gtest.h>
#include <thread>
#include <chrono>

#include "framework/tmtc/tcpip/SpacePacketParser.h"
#include "framework/tmtc/tcpip/tcpipCommon.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/PusTestCodec.h"

using namespace testsupport;

namespace {

struct Found {
  size_t start;
  size_t size;
  bool operator==(const Found&) const = default;
};

// Runs parsing passes as the server does and lists what was found and how the pass ended.
std::vector<Found> parseAll(SpacePacketParser& parser, const Bytes& bytes, ReturnCode* last) {
  std::vector<Found> found;
  parser.reset();
  const uint8_t* cursor = bytes.data();
  *last = RESULT_OK;
  // Each successful call moves the parser's index behind the packet found, so the loop ends by
  // itself when the last byte is used up. *last is then still RESULT_OK; an empty input never
  // enters the loop.
  while (parser.getNextFrameIndex() < bytes.size()) {
    SpacePacketParser::FoundPacketInfo info;
    ReturnCode result = parser.parseSpacePackets(&cursor, bytes.size(), info);
    if (result == RESULT_OK) {
      found.push_back({info.startIdx, info.sizeFound});
      continue;
    }
    *last = result;
    break;
  }
  return found;
}

}  // namespace

// Five junk bytes put the first packet at 5. It is 13 bytes long and two more junk bytes follow,
// so the second starts at 5 + 13 + 2 = 20.
TEST(SpacePacketParser, FindsAcceptedPacketsBetweenJunk) {
  SpacePacketParser parser({0x1865});
  Bytes first = encodeTc(17, 1);
  Bytes second = encodeTc(8, 128, {1, 2, 3});
  // Near misses of the identification 18 65: an 18 followed by 18, then one followed by 66.
  // Neither may start a packet.
  Bytes stream = {0x00, 0x18, 0x18, 0x66, 0xFF};
  stream.insert(stream.end(), first.begin(), first.end());
  stream.insert(stream.end(), {0x65, 0x18});
  stream.insert(stream.end(), second.begin(), second.end());
  ReturnCode last = RESULT_OK;
  auto found = parseAll(parser, stream, &last);
  EXPECT_EQ(found, (std::vector<Found>{{5, 13}, {20, 16}}));
  EXPECT_EQ(last, RESULT_OK);
  EXPECT_EQ(parser.getAmountRead(), stream.size());
}

// With an identification to search for, five bytes that begin with it still count as no packet,
// because the length field ends at byte 6. A packet is called incomplete only once its header is
// whole, as with 15 of 16 bytes here.
TEST(SpacePacketParser, EndsAPassOnMissingOrIncompletePackets) {
  SpacePacketParser parser({0x1865});
  Bytes tc = encodeTc(17, 1, {9, 9, 9});
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<Found> found;
    ReturnCode last;
  } cases[] = {
      {"no identification", Bytes(40, 0x55), {}, SpacePacketParser::PARSER_NO_PACKET},
      {"fewer than 6 bytes",
       Bytes{0x18, 0x65, 0xC0, 0x00, 0x00},
       {},
       SpacePacketParser::PARSER_NO_PACKET},
      {"announces more than received",
       Bytes(tc.begin(), tc.end() - 1),
       {},
       SpacePacketParser::PARSER_PACKET_INCOMPLETE},
  };
  for (const Case& c : cases) {
    ReturnCode last = RESULT_OK;
    EXPECT_EQ(parseAll(parser, c.bytes, &last), c.found) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
  }
  // The incomplete packet is reported with its start and full size, nothing consumed.
  Bytes partial = {0xAA, 0xBB};
  partial.insert(partial.end(), tc.begin(), tc.end() - 2);
  parser.reset();
  const uint8_t* cursor = partial.data();
  SpacePacketParser::FoundPacketInfo info;
  EXPECT_EQ(parser.parseSpacePackets(&cursor, partial.size(), info),
            SpacePacketParser::PARSER_PACKET_INCOMPLETE);
  EXPECT_EQ(info.startIdx, 2u);
  EXPECT_EQ(info.sizeFound, tc.size());
  // Index and cursor stay at the start although two junk bytes were passed over, so a caller can
  // add the missing bytes and parse the same buffer again.
  EXPECT_EQ(parser.getNextFrameIndex(), 0u);
  EXPECT_EQ(cursor, partial.data());
}

// With an empty list nothing is searched for: a packet is expected right where the last one ended,
// and its length field alone gives the next start.
TEST(SpacePacketParser, WithoutIdentificationsPacketsFollowEachOther) {
  SpacePacketParser parser({});
  Bytes a = encodeTm(TmFields{});
  Bytes b = encodeTc(17, 1);
  Bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  ReturnCode last = RESULT_OK;
  EXPECT_EQ(parseAll(parser, stream, &last), (std::vector<Found>{{0, a.size()}, {a.size(), 13}}));
  stream.pop_back();
  EXPECT_EQ(parseAll(parser, stream, &last), (std::vector<Found>{{0, a.size()}}));
  EXPECT_EQ(last, SpacePacketParser::PARSER_PACKET_INCOMPLETE);
  Bytes tiny = {0x08, 0x65};
  EXPECT_EQ(parseAll(parser, tiny, &last), std::vector<Found>{});
  EXPECT_EQ(last, SpacePacketParser::PARSER_PACKET_INCOMPLETE) << "never reads past 2 bytes";
}

TEST(SpacePacketParser, InvalidFrameIsRefusedWithAWarning) {
  SpacePacketParser parser({0x1865});
  CaptureStdout capture;
  SpacePacketParser::FoundPacketInfo info;
  const uint8_t* none = nullptr;
  EXPECT_EQ(parser.parseSpacePackets(&none, 10, info), RESULT_FAILED);
  EXPECT_EQ(parser.parseSpacePackets(nullptr, 10, info), RESULT_FAILED);
  capture.stop();
  auto lines = logMessagesWithLevel(capture.text());
  EXPECT_EQ(lines, std::vector<std::string>(
                       2, "WARNING: SpacePacketParser::parseSpacePackets: Frame invalid"));
}

// A client resetting one connection after another: the first failure's line, then one count.
TEST(TcpIpErrors, RepeatedFailurePrintsOnceThenItsCount) {
  tcpip::RepeatedError sendError(tcpip::Protocol::TCP, tcpip::ErrorSources::SEND_CALL);
  CaptureStdout capture;
  for (int error : {ECONNRESET, EPIPE, ECONNRESET}) {
    // occurred() takes no argument, so the error travels in errno, set directly before the call.
    // EPIPE is counted together with the two ECONNRESET, and the final line keeps the first
    // error's code 104.
    errno = error;
    sendError.occurred();
  }
  sendError.settle();
  std::this_thread::sleep_for(std::chrono::milliseconds(RepeatedLine::DEFAULT_QUIET_MS + 100));
  sendError.settle();
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "WARNING: tcpip::handleError: TCP | send call | Error code: 104",
                "WARNING: tcpip::handleError: TCP | send call | Error code: 104 (2 more)"}));
}

// Protocol and source go in as plain numbers, so values without a name must give a line too:
// protocol 7, sources 4 and 99.
TEST(TcpIpErrors, LinesNameProtocolCallAndError) {
  struct Case {
    uint8_t protocol;
    uint8_t source;
    int error;
    const char* line;
  } cases[] = {
      {1, 0, ENOENT, "WARNING: tcpip::handleError: TCP | getaddrinfo call | ENOENT"},
      {0, 3, EADDRINUSE, "WARNING: tcpip::handleError: UDP | bind call | EADDRINUSE"},
      {1, 4, EAGAIN, "WARNING: tcpip::handleError: TCP | unknown call | EAGAIN"},
      {7, 10, ECONNRESET,
       "WARNING: tcpip::handleError: Unknown protocol | shutdown call | Error code: 104"},
      {1, 99, ENOBUFS, "WARNING: tcpip::handleError: TCP | unknown call | ENOBUFS"},
      {1, 6, EBADF, "WARNING: tcpip::handleError: TCP | listen call | EBADF"},
  };
  for (const Case& c : cases) {
    CaptureStdout capture;
    // Set after the capture has started, so that nothing the capture does can overwrite errno
    // before handleError() runs.
    errno = c.error;
    tcpip::handleError(c.protocol, c.source, 0);
    capture.stop();
    EXPECT_EQ(logMessagesWithLevel(capture.text()), std::vector<std::string>{c.line});
  }
}
