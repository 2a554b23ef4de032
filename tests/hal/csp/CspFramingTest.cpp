/*
 * Checks how packets are cut into CAN frames and put together again. One table of payloads drives
 * two tests: the first compares the frames on the bus with rows written out by hand, the second
 * sends the same payloads to an echo node and reads them back. The rows hold only for the first
 * connection and first packet of a stack, since own port and packet id are part of them. The last
 * tests check packing and checksum without a bus.
 */
#include <gtest/gtest.h>

#include "hal/csp/CspFraming.h"
#include "tests/hal/csp/CspTestRig.h"

using namespace csptest;

namespace {

struct FrameRow {
  uint32_t id;
  std::vector<uint8_t> data;
};

struct FramingCase {
  const char* name;
  uint32_t options;
  std::vector<uint8_t> payload;
  // The frames written out by hand; for long packets only the first, the second and the last.
  std::vector<FrameRow> frames;
  // Frames expected on the bus, which for long packets is more than the rows listed above.
  size_t frameCount;
};

// First connection of a fresh stack: own port 32; first packet: packet id 0. Header of
// priority 1, source 1, destination 4, port 7, own port 32: 0x4241E000 (+1 with CRC).
std::vector<FramingCase> framingCases() {
  const std::vector<uint8_t> long300 = pattern(300);
  std::vector<FramingCase> cases;
  // The id holds the source from bit 24, the destination from bit 19, a bit 18 that is set on
  // frames after the first, the frames still to come from bit 10, and the packet id below. Source
  // 1 and destination 4 give 0x01200000.
  cases.push_back(
      {"empty", CSP_O_NONE, {}, {{0x01200000, {0x42, 0x41, 0xE0, 0x00, 0x00, 0x00}}}, 1});
  // The length counts the checksum: 4 for no data. Two of its bytes fill the first frame and two
  // go into a second one.
  cases.push_back(
      {"emptyCrc",
       CSP_O_CRC32,
       {},
       {{0x01200400, {0x42, 0x41, 0xE0, 0x01, 0x00, 0x04, 0x00, 0x00}}, {0x01240000, {0x00, 0x00}}},
       2});
  cases.push_back({"two",
                   CSP_O_NONE,
                   {0xAB, 0xCD},
                   {{0x01200000, {0x42, 0x41, 0xE0, 0x00, 0x00, 0x02, 0xAB, 0xCD}}},
                   1});
  cases.push_back({"twoCrc",
                   CSP_O_CRC32,
                   {0xAB, 0xCD},
                   {{0x01200400, {0x42, 0x41, 0xE0, 0x01, 0x00, 0x06, 0xAB, 0xCD}},
                    {0x01240000, {0xA0, 0x7F, 0x6F, 0x1F}}},
                   2});
  std::vector<uint8_t> second(long300.begin() + 2, long300.begin() + 10);
  std::vector<uint8_t> last(long300.end() - 2, long300.end());
  // The first frame has room for 2 data bytes, 37 full frames carry 296 and the last carries 2: 39
  // frames, so 38 (0x9800 in the id) are still to come after the first. The length 300 is 0x012C.
  cases.push_back({"long",
                   CSP_O_NONE,
                   long300,
                   {{0x01209800, {0x42, 0x41, 0xE0, 0x00, 0x01, 0x2C, long300[0], long300[1]}},
                    {0x01249400, second},
                    {0x01240000, last}},
                   39});
  std::vector<uint8_t> lastCrc(long300.end() - 2, long300.end());
  const uint32_t crc = sim::nodecodec::crc32c(long300.data(), long300.size());
  // Appends the checksum with its highest byte first, which makes the last frame 6 bytes long and
  // leaves the frame count at 39.
  for (int shift = 24; shift >= 0; shift -= 8)
    lastCrc.push_back(static_cast<uint8_t>(crc >> shift));
  cases.push_back({"longCrc",
                   CSP_O_CRC32,
                   long300,
                   {{0x01209800, {0x42, 0x41, 0xE0, 0x01, 0x01, 0x30, long300[0], long300[1]}},
                    {0x01249400, second},
                    {0x01240000, lastCrc}},
                   39});
  return cases;
}

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class CspFramingTest : public ::testing::TestWithParam<FramingCase> {};

// A wrong length ends only this helper, before the bytes are compared; the calling test goes on.
void expectFrame(const CanFrame& got, const FrameRow& want, size_t index) {
  EXPECT_EQ(got.id, want.id) << "frame " << index;
  ASSERT_EQ(got.dlc, want.data.size()) << "frame " << index;
  EXPECT_EQ(std::vector<uint8_t>(got.data, got.data + got.dlc), want.data) << "frame " << index;
}

}  // namespace

TEST_P(CspFramingTest, SendGivesTheHandWrittenFrames) {
  const FramingCase& c = GetParam();
  startStack();
  RawNode node;
  csp_conn_t* conn = csp_connect(CSP_PRIO_HIGH, 4, 7, 0, c.options);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(sendOn(conn, c.payload));
  // Asks for one frame more than expected, so that a surplus frame fails the size check.
  const std::vector<CanFrame> frames = node.collect(c.frameCount + 1, 300);
  ASSERT_EQ(frames.size(), c.frameCount);
  expectFrame(frames[0], c.frames[0], 0);
  if (c.frames.size() > 1) expectFrame(frames[1], c.frames[1], 1);
  if (c.frames.size() > 2) expectFrame(frames.back(), c.frames.back(), frames.size() - 1);
  for (size_t i = 1; i + 1 < frames.size(); i++) EXPECT_EQ(frames[i].dlc, 8) << "frame " << i;
  csp_close(conn);
  EXPECT_EQ(csp_buffer_remaining(), 10);
}

TEST_P(CspFramingTest, RepliesOfTheSameShapeReassemble) {
  const FramingCase& c = GetParam();
  startStack();
  platform::SimCanBus& can = bus();
  sim::EchoNode echo(4);  // outlives the host's thread
  sim::CspNodeHost host(can.attach());
  host.add(echo);
  host.start();
  csp_conn_t* conn = csp_connect(CSP_PRIO_HIGH, 4, 7, 0, c.options);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(sendOn(conn, c.payload));
  csp_packet_t* reply = csp_read(conn, 1000);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(reply->data, reply->data + reply->length), c.payload);
  // The echo answers in kind: a request with a CRC gets a reply with one, and the data read back
  // do not include it.
  EXPECT_EQ((reply->id.flags & csp::wire::FLAG_CRC32) != 0, c.options == CSP_O_CRC32);
  csp_buffer_free(reply);
  csp_close(conn);
  EXPECT_EQ(csp_buffer_remaining(), 10);
}

INSTANTIATE_TEST_SUITE_P(Packets, CspFramingTest, ::testing::ValuesIn(framingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CspWire, HeaderAndIdFieldsRoundTrip) {
  csp_id_t id;
  // Source 31 and port 63 fill their 5 and 6 bits, so a field that is too narrow or overlaps its
  // neighbour changes a value read back.
  id.pri = 3;
  id.src = 31;
  id.dst = 17;
  id.dport = 63;
  id.sport = 42;
  id.flags = 1;
  const csp_id_t back = csp::wire::unpackHeader(csp::wire::packHeader(id));
  EXPECT_EQ(back.pri, 3);
  EXPECT_EQ(back.src, 31);
  EXPECT_EQ(back.dst, 17);
  EXPECT_EQ(back.dport, 63);
  EXPECT_EQ(back.sport, 42);
  EXPECT_EQ(back.flags, 1);
  EXPECT_EQ(csp::wire::packHeader(id) & 0xF0U, 0U) << "reserved bits stay clear";
  csp::wire::CanId can{5, 9, true, 200, 0x3FF};
  EXPECT_EQ(csp::wire::packCanId(can) & ~CanFrame::ID_MASK, 0U);
  const csp::wire::CanId canBack = csp::wire::unpackCanId(csp::wire::packCanId(can));
  EXPECT_EQ(canBack.source, 5);
  EXPECT_EQ(canBack.destination, 9);
  EXPECT_TRUE(canBack.more);
  EXPECT_EQ(canBack.remaining, 200);
  EXPECT_EQ(canBack.packetId, 0x3FF);
}

TEST(CspWire, Crc32cCheckValue) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The published check value of CRC-32C for these nine digits. The simulated node's function must
  // give it as well, since the long CRC case takes its expected bytes from there.
  EXPECT_EQ(csp::wire::crc32c(check, sizeof(check)), 0xE3069283U);
  EXPECT_EQ(sim::nodecodec::crc32c(check, sizeof(check)), 0xE3069283U);
}
