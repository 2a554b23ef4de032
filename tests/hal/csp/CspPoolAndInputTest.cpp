/*
 * Checks that buffers and connections come back after misuse, failed exchanges and broken input,
 * and that the receiver neither floods the log nor polls. The pool tests call the buffer functions
 * directly. Two tables follow: one runs whole exchanges that must fail, the other spoils the
 * frames of a valid reply before sending them. Both look at the stack's counters, so a case has to
 * fail for its own reason and not just fail. The last test starts the stack stage by stage, to put
 * a counting port between it and the bus.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "hal/csp/CspFraming.h"
#include "tests/hal/csp/CspTestRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using namespace csptest;

using testsupport::allCspConnectionsFree;

TEST(CspPool, TenBuffersAndNoEleventh) {
  startStack();
  std::vector<csp_packet_t*> taken;
  for (int i = 0; i < 10; i++) {
    taken.push_back(csp_buffer_get(300));
    ASSERT_NE(taken.back(), nullptr);
  }
  EXPECT_EQ(csp_buffer_get(1), nullptr);
  for (auto* packet : taken) csp_buffer_free(packet);
  EXPECT_EQ(csp_buffer_remaining(), 10);
  // Asked only after all ten are back, so the refusal comes from the size and not from an empty
  // pool.
  EXPECT_EQ(csp_buffer_get(301), nullptr) << "beyond the data size";
}

TEST(CspPool, DoubleAndForeignFreesAreRefused) {
  startStack();
  csp_packet_t* packet = csp_buffer_get(10);
  csp_buffer_free(packet);
  // The first free already returned the buffer. Accepting it again would put one buffer into the
  // pool twice, and two owners could then get the same memory.
  csp_buffer_free(packet);
  csp_packet_t foreign;
  csp_buffer_free(&foreign);
  // The pointer lies inside the pool but not at the start of a buffer. The buffer taken here stays
  // out, which is why 9 remain; the three refused frees are the double, the foreign and this one.
  csp_buffer_free(reinterpret_cast<uint8_t*>(csp_buffer_get(1)) + 1);
  EXPECT_EQ(csp::counters().badFrees, 3U);
  EXPECT_EQ(csp_buffer_remaining(), 9) << "the misaligned free returned nothing";
}

TEST(CspPool, SendOnAClosedConnectionLeavesThePacketWithTheCaller) {
  startStack();
  csp_conn_t* conn = csp_connect(CSP_PRIO_NORM, 4, 7, 0, CSP_O_NONE);
  ASSERT_EQ(csp_close(conn), CSP_ERR_NONE);
  EXPECT_EQ(csp_close(conn), CSP_ERR_INVAL);
  csp_packet_t* packet = csp_buffer_get(4);
  packet->length = 4;
  // A result of 0 leaves the packet with the caller. Had the send freed it, the free below would
  // be a double one and show in badFrees.
  EXPECT_EQ(csp_send(conn, packet, 1000), 0);
  csp_buffer_free(packet);
  EXPECT_EQ(csp::counters().badFrees, 0U);
  EXPECT_EQ(csp_buffer_remaining(), 10);
}

TEST(CspPool, EveryStartStageRunsOnce) {
  startStack();
  csp_iface_t* first = csp_can_socketcan_init("can0", 1000, 0);
  startStack();
  EXPECT_EQ(csp_can_socketcan_init("can0", 1000, 0), first);
  // Repeated stages report success but change nothing: the address stays 1 and not 5, and the pool
  // keeps 10 buffers of 300 bytes instead of 3 of 10.
  EXPECT_EQ(csp_init(5), CSP_ERR_NONE);
  EXPECT_EQ(csp_buffer_init(3, 10), CSP_ERR_NONE);
  EXPECT_EQ(csp_buffer_remaining(), 10);
  EXPECT_EQ(csp_buffer_data_size(), 300);
  // Still node 1: a ping to node 1 is echoed.
  RawNode raw;
  raw.sendPacket(packetFrom(4, 20, CSP_PING, {9}));
  sim::NodePacket echo;
  EXPECT_TRUE(raw.receivePacket(4, echo));
  EXPECT_EQ(echo.source, OWN);
}

struct FailingExchange {
  const char* name;
  // Prepares the bus and returns the exchange's result (1 success).
  std::function<int(platform::SimCanBus&)> run;
};

void PrintTo(const FailingExchange& c, std::ostream* out) { *out << c.name; }

class CspFailingExchange : public ::testing::TestWithParam<FailingExchange> {};

// Node 2 echoes in every case, while node 9, used by the time-out case, has nobody behind it.
// Buffers are awaited rather than read once, because the receiving side may release one after the
// exchange has returned.
TEST_P(CspFailingExchange, FailsAndLeavesEveryBufferAndConnectionFree) {
  startStack();
  sim::EchoNode echo(2);
  sim::CspNodeHost host(bus().attach());
  host.add(echo);
  host.start();
  EXPECT_EQ(GetParam().run(bus()), 0);
  // Removes the hook that the CRC case leaves on the bus; for the other cases this changes
  // nothing.
  bus().setFrameHook({});
  EXPECT_TRUE(eventually([] { return csp_buffer_remaining() == 10; }));
  EXPECT_TRUE(allCspConnectionsFree());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CspFailingExchange,
    ::testing::Values(
        FailingExchange{"timeout",
                        [](platform::SimCanBus&) {
                          uint8_t in[2];
                          const uint8_t out[2] = {1, 2};
                          return csp_transaction_w_opts(1, 9, 7, 200, out, 2, in, 2, CSP_O_CRC32);
                        }},
        FailingExchange{"wrongLength",
                        [](platform::SimCanBus&) {
                          uint8_t in[3];
                          const uint8_t out[2] = {1, 2};
                          return csp_transaction_w_opts(1, 2, 7, 200, out, 2, in, 3, CSP_O_CRC32);
                        }},
        FailingExchange{"crcError",
                        [](platform::SimCanBus& can) {
                          can.setFrameHook([](CanFrame& frame, uint32_t&) {
                            // Picks frames from node 2 with bit 18 set, which are those after the
                            // first, so the request passes untouched. The echo of 12 bytes and a
                            // CRC takes three frames, and the flips hit data bytes 2 and 10.
                            if (((frame.id >> 24) & 31U) == 2 && ((frame.id >> 18) & 1U) != 0) {
                              frame.data[0] ^= 0x01;  // a data byte of the echo
                            }
                            return platform::FrameVerdict::DELIVER;
                          });
                          uint8_t in[12];
                          const auto out = pattern(12);
                          const int result = csp_transaction_w_opts(1, 2, 7, 200, out.data(), 12,
                                                                    in, 12, CSP_O_CRC32);
                          // Gives 0 only if the exchange failed and exactly one CRC error was
                          // counted; a failure for another reason is reported as 1 and fails the
                          // test.
                          return result == 0 && csp::counters().crcErrors == 1 ? 0 : 1;
                        }},
        FailingExchange{"poolEmptyWhileReceiving",
                        [](platform::SimCanBus&) {
                          std::vector<csp_packet_t*> held;
                          // Nine buffers are held and the request takes the tenth. Sending gives
                          // that one back, and it must be taken again before the reply arrives, or
                          // the reply would find a free buffer.
                          for (int i = 0; i < 9; i++) held.push_back(csp_buffer_get(10));
                          csp_conn_t* conn = csp_connect(1, 2, 7, 0, CSP_O_NONE);
                          csp_packet_t* request = csp_buffer_get(4);
                          request->length = 4;
                          int result = csp_send(conn, request, 1000);
                          held.push_back(csp_buffer_get(10));  // the request's buffer again
                          csp_packet_t* reply = csp_read(conn, 200);
                          if (reply != nullptr) csp_buffer_free(reply);
                          result = reply != nullptr ? 1 : 0;
                          csp_close(conn);
                          for (auto* packet : held) csp_buffer_free(packet);
                          return result == 0 && csp::counters().noBufferReceiving == 1 ? 0 : 1;
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadInput {
  const char* name;
  // Breaks the frames of a valid reply.
  std::function<void(std::vector<CanFrame>&)> spoil;
  // Points to the member of Counters that this fault must raise, so one test body can check a
  // different counter for each case.
  uint32_t csp::Counters::*counter;
  uint32_t connectionOptions;
  bool replyCrc;
};

void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

class CspBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(CspBadInput, IsDroppedAndCountedNeverDelivered) {
  const BadInput& c = GetParam();
  startStack();
  RawNode raw;
  csp_conn_t* conn = csp_connect(CSP_PRIO_NORM, 4, 7, 0, c.connectionOptions);
  ASSERT_TRUE(sendOn(conn, {1}));
  sim::NodePacket request;
  ASSERT_TRUE(raw.receivePacket(4, request));
  // 40 bytes make 6 frames, or 7 with a CRC; the indexes used by the cases rely on this.
  auto frames = RawNode::framesOf(packetFrom(4, 7, request.sourcePort, pattern(40), c.replyCrc), 3);
  c.spoil(frames);
  raw.sendFrames(frames);
  EXPECT_EQ(csp_read(conn, 300), nullptr);
  // At least one, as later frames of a spoiled packet can be counted as well.
  EXPECT_TRUE(eventually([&c] { return csp::counters().*c.counter >= 1; }));
  csp_close(conn);
  EXPECT_TRUE(eventually([] { return csp_buffer_remaining() == 10; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CspBadInput,
    ::testing::Values(BadInput{"firstFrameDlc", [](auto& f) { f[0].dlc = 7; },
                               &csp::Counters::badFrames, CSP_O_NONE, false},
                      BadInput{"firstFrameTooShort", [](auto& f) { f[0].dlc = 5; },
                               &csp::Counters::badFrames, CSP_O_NONE, false},
                      BadInput{"laterFrameDlc", [](auto& f) { f[2].dlc = 5; },
                               &csp::Counters::badFrames, CSP_O_NONE, false},
                      BadInput{"lengthBeyondBuffer",
                               [](auto& f) {
                                 // 400 bytes announced with a frame count to match.
                                 f[0].data[4] = 0x01;
                                 f[0].data[5] = 0x90;
                                 // 406 bytes with header and length need 51 frames, so 50 still to
                                 // come fits the announced length. Only the limit of 300 data
                                 // bytes is left to refuse the packet.
                                 f[0].id = (f[0].id & ~(0xFFU << 10)) | (50U << 10);
                               },
                               &csp::Counters::tooLong, CSP_O_NONE, false},
                      BadInput{"lengthNotMatchingFrames", [](auto& f) { f[0].data[5] = 0x60; },
                               &csp::Counters::badFrames, CSP_O_NONE, false},
                      BadInput{"fragmentsSwapped", [](auto& f) { std::swap(f[1], f[2]); },
                               &csp::Counters::disordered, CSP_O_NONE, false},
                      BadInput{"noFirstFrame", [](auto& f) { f.erase(f.begin()); },
                               &csp::Counters::disordered, CSP_O_NONE, false},
                      BadInput{"crcMismatch", [](auto& f) { f[3].data[0] ^= 0x80; },
                               &csp::Counters::crcErrors, CSP_O_CRC32, true},
                      BadInput{"noCrcOnCrcConnection", [](auto&) {}, &csp::Counters::crcErrors,
                               CSP_O_CRC32, false},
                      BadInput{"unsupportedFlag", [](auto& f) { f[0].data[3] |= 0x02; },
                               &csp::Counters::unsupportedFlags, CSP_O_NONE, false}),
    [](const auto& info) { return std::string(info.param.name); });

// 500 bad frames print their line at most once a second: the first drop to the letter, then
// at most one line per second of the flood, the rest counted.
TEST(CspPool, AFloodOfBadFramesPrintsAtABoundedRate) {
  startStack();
  RawNode raw;
  CanFrame bad;
  // From node 4 to node 1 with bit 18 clear, so it is taken for a first frame. Its 3 bytes cannot
  // hold the 6 of header and length.
  bad.id = (4U << 24) | (1U << 19);
  bad.dlc = 3;
  std::vector<CanFrame> flood(500, bad);
  testsupport::CaptureStdout capture;
  const auto start = std::chrono::steady_clock::now();
  raw.sendFrames(flood);
  EXPECT_TRUE(eventually([] { return csp::counters().badFrames == 500; }));
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  capture.stop();
  EXPECT_EQ(csp_buffer_remaining(), 10);
  std::vector<std::string> lines = testsupport::logMessagesWithLevel(capture.text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "WARNING: CSP: dropped a first frame too short for header and length (1 so far, 0 "
            "other drops not printed)");
  // The first line is free and each full second allows one more: 2500 ms would permit 3 lines, and
  // a flood handled within a second just 1.
  EXPECT_LE(lines.size(), 1U + static_cast<size_t>(tookMs / 1000)) << capture.text();
}

namespace {

// A port of the simulated bus that counts the receive calls and keeps the last time-out.
class CountingPort : public CanPortIF {
 public:
  explicit CountingPort(CanPortIF* inner_) : inner(inner_) {}
  bool send(const CanFrame& frame) override { return inner->send(frame); }
  Receive receive(CanFrame& frame, uint32_t timeoutMs) override {
    // Counted before the inner call blocks, so a receiver that is still waiting already shows up
    // with its time-out. The fields are atomic because the test reads them while the receive
    // thread writes.
    calls++;
    lastTimeout = timeoutMs;
    return inner->receive(frame, timeoutMs);
  }
  CanPortIF* inner;
  std::atomic<uint32_t> calls{0};
  std::atomic<uint32_t> lastTimeout{0};
};

// An opener is given only a name and a bit rate, so the test reaches the port it made through this
// pointer.
CountingPort* countingPort = nullptr;

CanPortIF* openCounting(const char* name, int bitrate) {
  countingPort = new CountingPort(platform::hostCanPortOpener()(name, bitrate));
  return countingPort;
}

}  // namespace

// The receive thread waits for a frame without limit while no packet is half received, and
// only until the partial packet's expiry while one is.
TEST(CspInput, TheReceiverWaitsForFramesOrTheNextExpiry) {
  // The opener has to be in place before the interface is created, since that is when the port is
  // opened.
  csp::setCanPortOpener(&openCounting);
  ASSERT_EQ(csp_init(1), CSP_ERR_NONE);
  ASSERT_EQ(csp_buffer_init(10, 300), CSP_ERR_NONE);
  csp_iface_t* iface = csp_can_socketcan_init("can0", 1000, 0);
  ASSERT_NE(iface, nullptr);
  ASSERT_EQ(csp_route_set(CSP_DEFAULT_ROUTE, iface, CSP_NODE_MAC), CSP_ERR_NONE);
  ASSERT_EQ(csp_route_start_task(500, 0), CSP_ERR_NONE);
  ASSERT_NE(countingPort, nullptr);
  EXPECT_TRUE(eventually([] { return countingPort->calls >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A 20 ms poll would have called about ten times.
  EXPECT_EQ(countingPort->calls, 1U);
  EXPECT_EQ(countingPort->lastTimeout, CanPortIF::WAIT_FOREVER);
  // The first of two frames opens a partial packet: the wait ends at its expiry, which drops
  // it, and then waits without limit again.
  RawNode raw;
  std::vector<CanFrame> frames = RawNode::framesOf(packetFrom(4, 20, 10, pattern(20)), 3);
  ASSERT_GE(frames.size(), 2U);
  raw.sendFrames({frames[0]});
  // No further frame is sent, so the drop can only come from the receiver waking up by itself at
  // the expiry.
  EXPECT_TRUE(eventually([] { return csp::counters().reassemblyTimeouts == 1; }));
  EXPECT_TRUE(eventually([] { return countingPort->lastTimeout == CanPortIF::WAIT_FOREVER; }));
  // Three calls are expected: the wait that the frame ends, the one limited by the expiry, and the
  // unlimited one after it. The limit leaves room for one more.
  EXPECT_LE(countingPort->calls, 4U);
}
