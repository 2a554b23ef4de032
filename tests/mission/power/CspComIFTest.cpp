/*
 * Drives the CSP communication interface through its send and read calls against simulated nodes
 * on a simulated CAN bus, and checks return codes, reply bytes, printed lines and what reached the
 * node. A test sends through a cookie and then reads the reply kept for that cookie's node. A raw
 * command starts with the port, followed by two bytes of query size, high byte first, and then the
 * payload; a cookie with a request set names a table operation instead. The fixture registers four
 * cookies before the test body runs and looks for leaked stack resources after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "mission/power/CspComIF.h"
#include "mission/power/GomspaceRemoteParam.h"
#include "sim/csp/CspNodeHost.h"
#include "sim/gomspace/GomspaceDeviceSim.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/CspTestStack.h"
#include "tests/support/LogLines.h"

namespace gs = sim::gomspace;
using testsupport::eventually;

namespace {

// A node at address 5 that answers every packet with the chunks it was given, one packet each.
class ScriptedNode : public sim::SimCspNode {
 public:
  static constexpr uint8_t ADDRESS = 5;
  ScriptedNode() : SimCspNode(ADDRESS) {}

  // Records the request before answering, so a test that already holds the reply also finds the
  // request in received(). The script is copied under the lock and sent after its release, so
  // host.send() runs without the lock held.
  void onPacket(const sim::NodePacket& request, sim::CspNodeHost& host) override {
    std::vector<std::vector<uint8_t>> answer;
    {
      std::lock_guard<std::mutex> guard(lock);
      requests.emplace_back(request.data, request.data + request.length);
      answer = chunks;
    }
    for (const auto& chunk : answer) {
      sim::NodePacket reply = sim::replyTo(request);
      reply.length = static_cast<uint16_t>(chunk.size());
      // An empty vector may return a null data(), which memcpy must not be given even for zero
      // bytes. The packet still goes out, with length 0.
      if (!chunk.empty()) std::memcpy(reply.data, chunk.data(), chunk.size());
      host.send(reply);
    }
  }
  // The script stays until it is replaced, so a second packet gets the same chunks again. An empty
  // list makes the node silent, while a list holding one empty chunk makes it send an empty
  // packet.
  void script(std::vector<std::vector<uint8_t>> replyChunks) {
    std::lock_guard<std::mutex> guard(lock);
    chunks = std::move(replyChunks);
  }
  // Hands out a copy made under the lock, so a test can index it while the node goes on recording.
  std::vector<std::vector<uint8_t>> received() {
    std::lock_guard<std::mutex> guard(lock);
    return requests;
  }

 private:
  std::mutex lock;
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<std::vector<uint8_t>> requests;
};

}  // namespace

// The interface starts the stack itself; the four simulators and the scripted node share
// "can0". TearDown proves that no packet and no connection was left behind.
class CspComIFTest : public ::testing::Test {
 protected:
  // The nodes are started before the first cookie is registered. The capture spans the four
  // registrations, and startLines keeps what they printed for the test of the start.
  void SetUp() override {
    sims = std::make_unique<gs::GomspaceSimulators>(platform::SimCanBus::named("can0")->attach());
    sims->start();
    scriptedHost = std::make_unique<sim::CspNodeHost>(platform::SimCanBus::named("can0")->attach());
    ASSERT_TRUE(scriptedHost->add(scripted));
    scriptedHost->start();
    testsupport::CaptureStdout capture;
    ASSERT_EQ(comIF.initializeInterface(&pdu1), RESULT_OK);
    ASSERT_EQ(comIF.initializeInterface(&acu), RESULT_OK);
    ASSERT_EQ(comIF.initializeInterface(&dock), RESULT_OK);
    ASSERT_EQ(comIF.initializeInterface(&small), RESULT_OK);
    capture.stop();
    startLines = testsupport::logMessagesWithLevel(capture.text());
  }

  std::vector<std::string> startLines;

  void TearDown() override {
    // Ten is the free count with no buffer in use. It is polled because a packet can still be in
    // flight when the test body ends.
    EXPECT_TRUE(eventually([] { return csp_buffer_remaining() == 10; })) << csp_buffer_remaining();
    EXPECT_TRUE(testsupport::allCspConnectionsFree());
    scriptedHost->stop();
    sims.reset();
  }

  ReturnCode send(CspCookie& cookie, std::vector<uint8_t> bytes) {
    return comIF.sendMessage(&cookie, bytes.data(), bytes.size());
  }
  // A failed exchange shows here as RESULT_OK with size 0, not as an error code, so tests
  // recognise it by an empty vector. The bytes are copied, so a later exchange cannot change a
  // result already taken.
  std::vector<uint8_t> reply(CspCookie& cookie) {
    uint8_t* buffer = nullptr;
    size_t size = 0;
    EXPECT_EQ(comIF.readReceivedMessage(&cookie, &buffer, &size), RESULT_OK);
    return std::vector<uint8_t>(buffer, buffer + size);
  }

  CspComIF comIF{0x49050001};
  CspCookie pdu1{318, 3, 500};
  CspCookie acu{124, 2, 500};
  CspCookie dock{412, 4, 500};
  // With a maximum reply of 8 bytes, a handful of scripted bytes is enough to reach the limits.
  CspCookie small{8, ScriptedNode::ADDRESS, 500};
  // Holds a mutex and so cannot be copied: the host works on this very object. Declared before
  // scriptedHost, it is destroyed after it.
  ScriptedNode scripted;
  std::unique_ptr<gs::GomspaceSimulators> sims;
  std::unique_ptr<sim::CspNodeHost> scriptedHost;
};

// A null cookie and one of another type are refused with the same code at registration, and a
// foreign cookie fails in send and read too.
TEST_F(CspComIFTest, ARegistrationNeedsACspCookie) {
  CookieIF other;
  EXPECT_EQ(comIF.initializeInterface(nullptr), 0x3403);
  EXPECT_EQ(comIF.initializeInterface(&other), 0x3403);
  EXPECT_EQ(comIF.sendMessage(&other, nullptr, 0), RESULT_FAILED);
  uint8_t* buffer = nullptr;
  size_t size = 0;
  EXPECT_EQ(comIF.readReceivedMessage(&other, &buffer, &size), RESULT_FAILED);
  // The right cookie type is not enough: node 9 was never registered, so there is no record to
  // send or read with.
  CspCookie unknown{8, 9, 500};
  EXPECT_EQ(send(unknown, {9, 0, 1, 0x78}), RESULT_FAILED);
  EXPECT_EQ(comIF.readReceivedMessage(&unknown, &buffer, &size), RESULT_FAILED);
}

struct TransferCase {
  const char* name;
  std::vector<uint8_t> command;
  std::vector<std::vector<uint8_t>> chunks;
  // Also decides which checks follow: expectedReply counts only for RESULT_OK, and a failure must
  // read back as empty.
  ReturnCode result;
  std::vector<uint8_t> expectedReply;  // after a success
  std::vector<uint8_t> expectedSent;   // the payload the node saw; empty: nothing at all
  std::vector<std::string> lines = {};  // printed, to the letter
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class CspTransfer : public CspComIFTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(CspTransfer, JoinsRepliesUpToTheQuerySize) {
  const TransferCase& c = GetParam();
  scripted.script(c.chunks);
  testsupport::CaptureStdout capture;
  EXPECT_EQ(send(small, c.command), c.result);
  capture.stop();
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()), c.lines);
  if (c.result == RESULT_OK) {
    EXPECT_EQ(reply(small), c.expectedReply);
  } else {
    // Whatever part of the reply reached the buffer, none of it is handed out.
    EXPECT_TRUE(reply(small).empty());
  }
  // An empty expectedSent together with a failure means the command was refused before any
  // traffic. Together with a success it would mean a packet without payload.
  if (c.expectedSent.empty() && c.result != RESULT_OK) {
    EXPECT_TRUE(scripted.received().empty());
  } else {
    // A command that expects no reply can return before the node has seen the packet, so its
    // arrival is awaited.
    ASSERT_TRUE(eventually([&] { return scripted.received().size() == 1; }));
    EXPECT_EQ(scripted.received()[0], c.expectedSent);
  }
}

// The query size and the 8-byte buffer are separate limits. In oneByteTooMany, 4 + 3 = 7 bytes fit
// the buffer but exceed the 6 requested; in bufferTooShort, 5 + 5 = 10 bytes no longer fit the
// buffer itself. A query of 9 is refused before sending. In twoBytesSendOne there is no room for a
// size field, so the byte after the port is payload and no reply is awaited.
INSTANTIATE_TEST_SUITE_P(
    Cases, CspTransfer,
    ::testing::Values(
        TransferCase{"joinedInOrder", {9, 0, 7, 0xAA}, {{1, 2, 3}, {4, 5, 6, 7}}, RESULT_OK,
                     {1, 2, 3, 4, 5, 6, 7}, {0xAA}},
        TransferCase{"exactlyTheBuffer", {9, 0, 8, 0xAB, 0xCD}, {{1, 2, 3, 4, 5, 6, 7, 8}},
                     RESULT_OK, {1, 2, 3, 4, 5, 6, 7, 8}, {0xAB, 0xCD}},
        TransferCase{"oneByteTooMany", {7, 0, 6, 0x11}, {{1, 2, 3, 4}, {5, 6, 7}}, RESULT_FAILED,
                     {}, {0x11},
                     {"ERROR: CspComIF::cspTransfer: Received more bytes than requested",
                      "DEBUG: CspComIF::cspTransfer: Received bytes: 7"}},
        TransferCase{"bufferTooShort", {7, 0, 8, 0x11}, {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}},
                     RESULT_FAILED, {}, {0x11},
                     {"ERROR: CspComIF::cspTransfer: Reply buffer to short"}},
        TransferCase{"emptyReplyPacket", {7, 0, 4, 0x11}, {{}, {1, 2, 3, 4}}, RESULT_FAILED, {},
                     {0x11}, {"ERROR: CspComIF::cspTransfer: Received an empty csp packet"}},
        TransferCase{"silent", {7, 0, 4, 0x11}, {}, RESULT_FAILED, {}, {0x11},
                     {"ERROR: CspComIF::cspTransfer: Failed to read csp packet"}},
        TransferCase{"noQueryWaitsForNothing", {9, 0, 0, 0x22}, {}, RESULT_OK, {}, {0x22}},
        TransferCase{"twoBytesSendOne", {9, 0x33}, {}, RESULT_OK, {}, {0x33}},
        TransferCase{"querySizeAboveBuffer", {9, 0, 9, 0x11}, {{1}}, RESULT_FAILED, {}, {},
                     {"ERROR: Query size 9 is larger than maximum allowed 8"}},
        TransferCase{"invalidPort", {2, 0, 1, 0x11}, {{1}}, RESULT_FAILED, {}, {},
                     {"ERROR: CspComIF: Invalid port specified"}},
        TransferCase{"emptyCommand", {}, {{1}}, RESULT_FAILED, {}, {},
                     {"ERROR: CspComIF: Failed to deserialize CSP port from command buffer"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Port 9 and query size 2 use up all three bytes, yet a packet with no payload still goes out and
// is answered.
TEST_F(CspComIFTest, ThreeBytesSendAnEmptyPacket) {
  scripted.script({{9, 8}});
  EXPECT_EQ(send(small, {9, 0, 2}), RESULT_OK);
  EXPECT_EQ(reply(small), (std::vector<uint8_t>{9, 8}));
  // No polling is needed: the node records a request before it replies, and the reply has been
  // read.
  ASSERT_EQ(scripted.received().size(), 1U);
  EXPECT_TRUE(scripted.received()[0].empty());
}

// Port 1 is the ping. Its reply is a 32-bit time in the host's byte order, hence the memcpy. An
// unanswered ping is still a successful send: the failure is in the value, -1, which reads as four
// 0xFF bytes.
TEST_F(CspComIFTest, PingStoresTheTimeOrMinusOne) {
  ASSERT_EQ(send(pdu1, {1, 0, 4}), RESULT_OK);
  std::vector<uint8_t> answered = reply(pdu1);
  ASSERT_EQ(answered.size(), 4U);
  int32_t ms = 0;
  std::memcpy(&ms, answered.data(), 4);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 500);
  sims->acu().setFault(gs::Fault::SILENT);
  ASSERT_EQ(send(acu, {1, 0, 4}), RESULT_OK);
  EXPECT_EQ(reply(acu), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

// The reboot on port 4 has no answer, and unlike a failed exchange it leaves the stored reply as
// it was.
TEST_F(CspComIFTest, RebootKeepsTheLastReply) {
  ASSERT_EQ(send(pdu1, {1, 0, 4}), RESULT_OK);
  const std::vector<uint8_t> before = reply(pdu1);
  // Taken after the ping, so a higher count can only come from the reboot command.
  const uint32_t requests = sims->pdu1().requests();
  EXPECT_EQ(send(pdu1, {4, 0, 0, 0, 0}), RESULT_OK);
  EXPECT_TRUE(eventually([&] { return sims->pdu1().requests() > requests; }));
  EXPECT_EQ(reply(pdu1), before);
}

TEST_F(CspComIFTest, ASecondCookieOfAKnownNodeKeepsItsRecord) {
  scripted.script({{1, 2, 3}});
  ASSERT_EQ(send(small, {9, 0, 3}), RESULT_OK);
  CspCookie second{300, ScriptedNode::ADDRESS, 100};
  EXPECT_EQ(comIF.initializeInterface(&second), RESULT_OK);
  // The record belongs to the node address, not to the cookie: what was received through small can
  // be read through second.
  EXPECT_EQ(reply(second), (std::vector<uint8_t>{1, 2, 3}));
  // Its larger maximum does not grow the buffer made for the first.
  scripted.script({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
  EXPECT_EQ(send(second, {9, 0, 10}), RESULT_FAILED);
}

// The reply is as long as the request's size, 144 bytes, although the cookie's buffer could take
// 318. The request needs no command bytes, so data may be null.
TEST_F(CspComIFTest, TableRequestsFillTheBufferAsTheClientReadsIt) {
  sims->pdu1().fillDistinct(rparam::TABLE_HK, 7);
  pdu1.setRequest(csprequest::PDU_HK, 144);
  pdu1.setCspPort(7);
  ASSERT_EQ(comIF.sendMessage(&pdu1, nullptr, 0), RESULT_OK);
  std::vector<uint8_t> viaInterface = reply(pdu1);
  ASSERT_EQ(viaInterface.size(), 144U);
  // The same table is read again directly with the client. It fills a larger memory, so only the
  // first 144 bytes are compared.
  std::vector<uint8_t> direct(318, 0);
  ParamTableInstance table;
  table.memory = direct.data();
  table.memorySize = direct.size();
  ASSERT_TRUE(rparamGetPduHk(&table, 3, 500));
  EXPECT_TRUE(std::equal(viaInterface.begin(), viaInterface.end(), direct.begin()));

  // 412 bytes is exactly the maximum of the dock's cookie, so this request fills the buffer to its
  // end.
  dock.setRequest(csprequest::P60_CONFIG, 412);
  dock.setCspPort(7);
  EXPECT_EQ(comIF.sendMessage(&dock, nullptr, 0), RESULT_OK);
  EXPECT_EQ(reply(dock).size(), 412U);
  acu.setRequest(csprequest::ACU_CONFIG, 27);
  acu.setCspPort(9);
  EXPECT_EQ(comIF.sendMessage(&acu, nullptr, 0), RESULT_OK);
  EXPECT_EQ(reply(acu).size(), 27U);
}

// The handler reads after every send: a failed exchange must not leave the last reply (or
// old bytes partly overwritten by the failed one) to be taken as this exchange's answer.
TEST_F(CspComIFTest, AFailedExchangeHandsOutNoReply) {
  acu.setRequest(csprequest::ACU_HK, 124);
  acu.setCspPort(7);
  ASSERT_EQ(comIF.sendMessage(&acu, nullptr, 0), RESULT_OK);
  ASSERT_EQ(reply(acu).size(), 124U);
  sims->acu().setFault(gs::Fault::SILENT);
  acu.setRequest(csprequest::ACU_CONFIG, 27);
  EXPECT_EQ(comIF.sendMessage(&acu, nullptr, 0), RESULT_FAILED);
  EXPECT_TRUE(reply(acu).empty());

  scripted.script({{1, 2, 3}});
  ASSERT_EQ(send(small, {9, 0, 3}), RESULT_OK);
  ASSERT_EQ(reply(small).size(), 3U);
  // Refused before any traffic: still no answer to this exchange.
  EXPECT_EQ(send(small, {2, 0, 3}), RESULT_FAILED);
  EXPECT_TRUE(reply(small).empty());
}

// Saving and loading take two command bytes. One byte, or a request code the interface does not
// handle, fails.
TEST_F(CspComIFTest, SaveAndLoadNeedTwoBytesAndUnknownCodesFail) {
  const uint32_t requests = sims->pdu1().requests();
  pdu1.setCspPort(7);
  pdu1.setRequest(csprequest::SAVE_TABLE, 0);
  const uint8_t one[] = {1};
  EXPECT_EQ(comIF.sendMessage(&pdu1, one, 1), RESULT_FAILED);
  pdu1.setRequest(csprequest::LOAD_TABLE, 0);
  EXPECT_EQ(comIF.sendMessage(&pdu1, one, 1), RESULT_FAILED);
  pdu1.setRequest(9, 0);
  const uint8_t two[] = {1, 1};
  EXPECT_EQ(comIF.sendMessage(&pdu1, two, 2), RESULT_FAILED);
  // An unchanged count shows that the three refused calls sent nothing to the device; the two
  // accepted ones below add one request each.
  EXPECT_EQ(sims->pdu1().requests(), requests);
  pdu1.setRequest(csprequest::SAVE_TABLE, 0);
  EXPECT_EQ(comIF.sendMessage(&pdu1, two, 2), RESULT_OK);
  pdu1.setRequest(csprequest::LOAD_TABLE, 0);
  EXPECT_EQ(comIF.sendMessage(&pdu1, two, 2), RESULT_OK);
  EXPECT_EQ(sims->pdu1().requests(), requests + 2);
}

// The query size of 1 makes the send wait for the answer, so the reply can be read at once. Only
// its length is checked.
TEST_F(CspComIFTest, WatchdogResetGetsItsOneByte) {
  ASSERT_EQ(send(dock, {9, 0, 1, 0x78}), RESULT_OK);
  EXPECT_EQ(reply(dock).size(), 1U);
}

// The start of the stack and an unknown node, to the letter.
TEST_F(CspComIFTest, StartAndUnknownNodeLines) {
  // Four registrations gave just one pair of lines: the stack is started once, not per cookie.
  EXPECT_EQ(startLines, (std::vector<std::string>{"INFO: Performing can0 initialization..",
                                                  "INFO: can0 initialized successfully"}));
  testsupport::CaptureStdout capture;
  // Calls the transfer directly, past the cookie checks, to reach the lookup of the node. The null
  // buffer is not needed, since the lookup fails first.
  EXPECT_EQ(comIF.cspTransfer(9, 9, nullptr, 0, 1), RESULT_FAILED);
  capture.stop();
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"ERROR: CSP device with address 9 no found in device map"}));
}
