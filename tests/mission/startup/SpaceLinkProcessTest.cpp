#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/LoopbackClient.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint16_t GROUND_PORT = 7301;
constexpr uint32_t CCSDS_HANDLER = 0x50000800;
constexpr uint32_t PDEC_HANDLER = 0x50000700;

// TM[5,n] reports of one event id.
std::vector<const TmView*> eventReports(const std::vector<TmView>& packets, uint8_t subservice,
                                        uint16_t eventId) {
  std::vector<const TmView*> found;
  for (const auto& p : packets) {
    if (p.service == 5 && p.subservice == subservice && p.sourceData.size() == 14 &&
        be16(p.sourceData, 0) == eventId) {
      found.push_back(&p);
    }
  }
  return found;
}

Bytes action(uint32_t object, uint32_t actionId, const Bytes& parameters = {}) {
  Bytes data;
  putBe32(data, object);
  putBe32(data, actionId);
  data.insert(data.end(), parameters.begin(), parameters.end());
  return data;
}

}  // namespace

// The radio path on the host's simulated encoder and decoder: the decoder's locks switch the
// transmitter on, the encoder's rate register follows the ground's command, and a frame the
// decoder calls illegal reaches the ground as an event.
TEST(SpaceLinkProcess, DecoderLocksCommandsAndAnIllegalFrame) {
  RunDirectory dir;
  RuzaProcess ruza{dir.path()};
  ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
  // The encoder's configuration, the encoder, the decoder and the CCSDS handler come up.
  for (const char* id : {"0x44330004", "0x44330005", "0x50000600", "0x50000700", "0x50000800"}) {
    EXPECT_EQ(ruza.output().find(std::string("Object ") + id + " failed"), std::string::npos)
        << ruza.output();
  }
  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(GROUND_PORT, 10s)) << ruza.output();
  TmStreamDecoder decoder;
  std::vector<TmView> packets;
  auto until = [&](const std::function<bool()>& done) {
    return client.receiveUntil(
        decoder,
        [&] {
          for (auto& p : decoder.take()) packets.push_back(std::move(p));
          return done();
        },
        15s);
  };
  auto verified = [&](const Bytes& tc) {
    for (const auto& p : packets) {
      if (p.service == 1 && p.subservice == 7 && p.sourceData.size() >= 4 &&
          be16(p.sourceData, 0) == be16(tc, 0) && be16(p.sourceData, 2) == be16(tc, 2)) {
        return true;
      }
    }
    return false;
  };
  // Out of reset the decoder shows carrier and bit lock.
  ASSERT_TRUE(until([&] {
    return !eventReports(packets, 1, 12403).empty() && !eventReports(packets, 1, 12404).empty();
  })) << ruza.output();
  EXPECT_EQ(be32(eventReports(packets, 1, 12404)[0]->sourceData, 2), PDEC_HANDLER);

  Bytes rate = encodeTc(8, 128, action(CCSDS_HANDLER, 1), 11);
  Bytes on = encodeTc(8, 128, action(CCSDS_HANDLER, 2), 12);
  ASSERT_TRUE(client.sendAll(rate));
  ASSERT_TRUE(client.sendAll(on));
  ASSERT_TRUE(until([&] { return verified(rate) && verified(on); })) << ruza.output();
  // 500 kbit/s is divisor 39 in the rate register of the configuration block (map 4).
  int fd = open((dir.path() + "/dev/uio1").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  uint32_t divisor = 0;
  EXPECT_EQ(pread(fd, &divisor, 4, 4 * getpagesize()), 4);
  close(fd);
  EXPECT_EQ(divisor, 39u);

  // A frame illegal for one reason (VC id bits 0 to 4).
  std::filesystem::create_directories(dir.path() + "/sim/pdec/frames");
  std::string frame = dir.path() + "/sim/pdec/frames/0001";
  std::ofstream(frame + ".tmp") << "2 5 20 03 00 0a 00\n";
  std::filesystem::rename(frame + ".tmp", frame);
  ASSERT_TRUE(until([&] { return !eventReports(packets, 4, 12401).empty(); })) << ruza.output();
  const TmView* invalid = eventReports(packets, 4, 12401)[0];
  EXPECT_EQ(be32(invalid->sourceData, 2), PDEC_HANDLER);
  EXPECT_EQ(be32(invalid->sourceData, 6), 0x5FA2u);
  EXPECT_EQ(be32(invalid->sourceData, 10), 0x5FAAu);
  std::ifstream log(dir.path() + "/sim/pdec/log");
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first, "configuration ok");
}
