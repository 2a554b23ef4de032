/*
 * Runs request and reply exchanges of the stack over a simulated bus and checks which replies
 * reach a connection and how long a wait lasts. A typical test sends a request through
 * openAndSend, learns our own port from the packet the raw node received, and answers that port by
 * hand; tests that need a live partner attach an echo node. Many end by expecting 10 free buffers,
 * the whole pool, so a path that keeps a packet fails even when its data was right.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "hal/csp/CspFraming.h"
#include "tests/hal/csp/CspTestRig.h"

using namespace csptest;

namespace {

// A request on a new connection to `node`:`port`, and the request's packet as the node saw it
// (its source port is our own port).
struct Opened {
  csp_conn_t* conn = nullptr;
  sim::NodePacket request;
};

// Takes the request off the bus as `node`, because the stack picks the own port and a hand-made
// reply must be addressed to it. The checks are EXPECT, as ASSERT needs a function returning void,
// so the caller runs on after a failure.
Opened openAndSend(RawNode& raw, uint8_t node, uint8_t port, uint32_t options = CSP_O_NONE) {
  Opened opened;
  opened.conn = csp_connect(CSP_PRIO_NORM, node, port, 0, options);
  EXPECT_NE(opened.conn, nullptr);
  EXPECT_TRUE(sendOn(opened.conn, {0x01}));
  EXPECT_TRUE(raw.receivePacket(node, opened.request));
  return opened;
}

int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

TEST(CspExchange, InterleavedRepliesOfTwoNodesComeApart) {
  startStack();
  RawNode raw;
  Opened three = openAndSend(raw, 3, 10);
  Opened six = openAndSend(raw, 6, 10);
  const auto dataThree = pattern(120, 0x30);
  const auto dataSix = pattern(90, 0x60);
  // Six bytes of header and length come before the data: 126 bytes make 16 frames for node 3, and
  // 96 bytes make 12 for node 6.
  auto framesThree = RawNode::framesOf(packetFrom(3, 10, three.request.sourcePort, dataThree), 5);
  auto framesSix = RawNode::framesOf(packetFrom(6, 10, six.request.sourcePort, dataSix), 5);
  std::vector<CanFrame> mixed;
  // Alternates the lists up to index 11, then sends the last four frames of node 3 alone, so both
  // packets are half received at the same time.
  for (size_t i = 0; i < std::max(framesThree.size(), framesSix.size()); i++) {
    if (i < framesThree.size()) mixed.push_back(framesThree[i]);
    if (i < framesSix.size()) mixed.push_back(framesSix[i]);
  }
  raw.sendFrames(mixed);
  csp_packet_t* fromSix = csp_read(six.conn, 1000);
  csp_packet_t* fromThree = csp_read(three.conn, 1000);
  ASSERT_NE(fromThree, nullptr);
  ASSERT_NE(fromSix, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(fromThree->data, fromThree->data + fromThree->length), dataThree);
  EXPECT_EQ(std::vector<uint8_t>(fromSix->data, fromSix->data + fromSix->length), dataSix);
  csp_buffer_free(fromThree);
  csp_buffer_free(fromSix);
  csp_close(three.conn);
  csp_close(six.conn);
  EXPECT_EQ(csp_buffer_remaining(), 10);
}

TEST(CspExchange, LostMiddleFrameFreesItsBuffer) {
  startStack();
  RawNode raw;
  Opened opened = openAndSend(raw, 4, 7);
  auto frames = RawNode::framesOf(packetFrom(4, 7, opened.request.sourcePort, pattern(300)), 9);
  // Of 39 frames the sixth is missing: the count of frames still to come steps from 34 to 32, so
  // the gap shows as disorder and not as a time-out.
  frames.erase(frames.begin() + 5);
  raw.sendFrames(frames);
  EXPECT_EQ(csp_read(opened.conn, 400), nullptr);
  EXPECT_TRUE(eventually([] { return csp_buffer_remaining() == 10; }));
  EXPECT_GE(csp::counters().disordered, 1U);
  csp_close(opened.conn);
}

TEST(CspExchange, TruncatedPacketIsGivenUpAfterTheTimeOut) {
  startStack();
  RawNode raw;
  Opened opened = openAndSend(raw, 4, 7);
  auto frames = RawNode::framesOf(packetFrom(4, 7, opened.request.sourcePort, pattern(300)), 9);
  // The 10 frames kept of 39 are in order, so only the expiry of the partial packet can release
  // its buffer.
  frames.resize(10);
  raw.sendFrames(frames);
  EXPECT_EQ(csp_read(opened.conn, 500), nullptr);
  EXPECT_TRUE(eventually([] { return csp_buffer_remaining() == 10; }));
  EXPECT_EQ(csp::counters().reassemblyTimeouts, 1U);
  csp_close(opened.conn);
}

// Offsets added to the address of the valid reply: node 4, port 7 and our own port. Each case
// below changes a single one, so a lookup that ignored that field would deliver the packet.
struct StrayCase {
  const char* name;
  int nodeDelta;
  int remotePortDelta;
  int ownPortDelta;
};

class CspStrayReply : public ::testing::TestWithParam<StrayCase> {};

void PrintTo(const StrayCase& c, std::ostream* out) { *out << c.name; }

TEST_P(CspStrayReply, ReachesNoConnection) {
  const StrayCase& c = GetParam();
  startStack();
  RawNode raw;
  Opened opened = openAndSend(raw, 4, 7);
  const auto node = static_cast<uint8_t>(4 + c.nodeDelta);
  const auto port = static_cast<uint8_t>(7 + c.remotePortDelta);
  const auto own = static_cast<uint8_t>(opened.request.sourcePort + c.ownPortDelta);
  raw.sendPacket(packetFrom(node, port, own, {0xEE}));
  EXPECT_EQ(csp_read(opened.conn, 200), nullptr);
  // An empty read would also follow from a lost packet; the counter shows that it arrived and
  // matched no connection.
  EXPECT_TRUE(eventually([] { return csp::counters().noConnection == 1; }));
  csp_close(opened.conn);
  EXPECT_EQ(csp_buffer_remaining(), 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, CspStrayReply,
                         ::testing::Values(StrayCase{"otherNode", 2, 0, 0},
                                           StrayCase{"otherRemotePort", 0, 1, 0},
                                           StrayCase{"otherOwnPort", 0, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CspExchange, LateReplyReachesNeitherTheClosedNorTheNextConnection) {
  startStack();
  RawNode raw;
  Opened first = openAndSend(raw, 4, 7);
  csp_close(first.conn);
  // Node and port are those of the first connection, so the own port alone tells the late reply
  // from a fresh one. Reusing that port at once would deliver the 0x42 here.
  Opened second = openAndSend(raw, 4, 7);
  EXPECT_NE(second.request.sourcePort, first.request.sourcePort) << "own ports rotate";
  raw.sendPacket(packetFrom(4, 7, first.request.sourcePort, {0x42}));
  EXPECT_EQ(csp_read(second.conn, 200), nullptr);
  EXPECT_TRUE(eventually([] { return csp::counters().noConnection == 1; }));
  csp_close(second.conn);
  EXPECT_EQ(csp_buffer_remaining(), 10);
}

TEST(CspExchange, ReadOfASilentNodeEndsAfterItsTimeOut) {
  startStack();
  csp_conn_t* conn = csp_connect(CSP_PRIO_NORM, 9, 7, 0, CSP_O_NONE);
  ASSERT_NE(conn, nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(csp_read(conn, 300), nullptr);
  const int64_t took = msSince(start);
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 1500);
  csp_close(conn);
}

TEST(CspExchange, PingOfASilentNodeIsMinusOneAfterItsTimeOut) {
  startStack();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(csp_ping(9, 500, 4, CSP_O_NONE), -1);
  const int64_t took = msSince(start);
  EXPECT_GE(took, 490);
  EXPECT_LT(took, 2000);
  EXPECT_EQ(csp_buffer_remaining(), 10);
}

TEST(CspExchange, PingOfAnEchoNodeGivesTheRoundTrip) {
  startStack();
  // Declared before the host and so destroyed after it, because the host's thread uses the node.
  sim::EchoNode echo(4);
  sim::CspNodeHost host(bus().attach());
  host.add(echo);
  host.start();
  const int ms = csp_ping(4, 500, 20, CSP_O_NONE);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 500);
  EXPECT_EQ(csp_buffer_remaining(), 10);
}

TEST(CspExchange, PingToOurOwnAddressIsEchoed) {
  startStack();
  RawNode raw;
  // The last argument asks for a CRC. The echo must swap ports 17 and CSP_PING and carry a CRC
  // too, while its data stay the five bytes without the checksum.
  raw.sendPacket(packetFrom(4, 17, CSP_PING, {1, 2, 3, 4, 5}, true));
  sim::NodePacket echo;
  ASSERT_TRUE(raw.receivePacket(4, echo));
  EXPECT_EQ(echo.source, OWN);
  EXPECT_EQ(echo.sourcePort, CSP_PING);
  EXPECT_EQ(echo.destinationPort, 17);
  EXPECT_TRUE(echo.crc);
  EXPECT_EQ(std::vector<uint8_t>(echo.data, echo.data + echo.length),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(eventually([] { return csp_buffer_remaining() == 10; }));
}

TEST(CspExchange, RebootSendsTheMagicToPortFourAndWaitsForNothing) {
  startStack();
  RawNode raw;
  const auto start = std::chrono::steady_clock::now();
  csp_reboot(6);
  EXPECT_LT(msSince(start), 200);
  sim::NodePacket request;
  ASSERT_TRUE(raw.receivePacket(6, request));
  EXPECT_EQ(request.destinationPort, CSP_REBOOT);
  EXPECT_EQ(std::vector<uint8_t>(request.data, request.data + request.length),
            (std::vector<uint8_t>{0x80, 0x07, 0x80, 0x07}));
  EXPECT_EQ(csp_buffer_remaining(), 10);
}

TEST(CspExchange, TransactionSucceedsOnlyWithTheExactReplyLength) {
  startStack();
  sim::EchoNode echo(2);
  sim::CspNodeHost host(bus().attach());
  host.add(echo);
  host.start();
  const uint8_t request[3] = {7, 8, 9};
  uint8_t reply[4] = {};
  // The echo returns the 3 bytes sent, so expecting 3 gives 1. Expecting 4 or 1 gives 0, and the
  // pool check at the end covers the buffers of these refused replies too.
  EXPECT_EQ(csp_transaction_w_opts(CSP_PRIO_HIGH, 2, 7, 500, request, 3, reply, 3, CSP_O_CRC32), 1);
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 3), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(csp_transaction_w_opts(CSP_PRIO_HIGH, 2, 7, 500, request, 3, reply, 4, CSP_O_CRC32), 0);
  EXPECT_EQ(csp_transaction_w_opts(CSP_PRIO_HIGH, 2, 7, 500, request, 3, reply, 1, CSP_O_CRC32), 0);
  EXPECT_EQ(csp_buffer_remaining(), 10);
}
