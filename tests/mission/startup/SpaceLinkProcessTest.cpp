#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t CCSDS_HANDLER = 0x50000800;
constexpr uint32_t PDEC_HANDLER = 0x50000700;
constexpr uint16_t CARRIER_LOCK = 12403;
constexpr uint16_t BIT_LOCK_PDEC = 12404;
constexpr uint16_t INVALID_TC_FRAME = 12401;

}  // namespace

// The radio path on the host's simulated encoder and decoder: the decoder's locks switch the
// transmitter on, the encoder's rate register follows the ground's command, and a frame the
// decoder calls illegal reaches the ground as an event.
TEST(SpaceLinkProcess, DecoderLocksCommandsAndAnIllegalFrame) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  // The encoder's configuration, the encoder, the decoder and the CCSDS handler come up.
  for (const char* id : {"0x44330004", "0x44330005", "0x50000600", "0x50000700", "0x50000800"}) {
    EXPECT_EQ(ground.ruza.output().find(std::string("Object ") + id + " failed"), std::string::npos)
        << ground.ruza.output();
  }
  // Out of reset the decoder shows carrier and bit lock.
  ASSERT_TRUE(
      ground.until([&] { return ground.event(CARRIER_LOCK) && ground.event(BIT_LOCK_PDEC); }, 15s))
      << ground.ruza.output();
  EXPECT_EQ(ground.event(CARRIER_LOCK)->severity, 1u);
  EXPECT_EQ(ground.event(BIT_LOCK_PDEC)->severity, 1u);
  EXPECT_EQ(ground.event(BIT_LOCK_PDEC)->reporter, PDEC_HANDLER);

  Bytes rate = encodeTc(8, 128, objectAnd(CCSDS_HANDLER, 1), ground.sequence++);
  Bytes on = encodeTc(8, 128, objectAnd(CCSDS_HANDLER, 2), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose({rate, on}, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(rate, 7), nullptr) << ground.ruza.output();
  EXPECT_NE(ground.verification(on, 7), nullptr) << ground.ruza.output();
  // 500 kbit/s is divisor 39 in the rate register of the configuration block (map 4).
  int fd = open((ground.dir.path() + "/dev/uio1").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  uint32_t divisor = 0;
  EXPECT_EQ(pread(fd, &divisor, 4, 4 * getpagesize()), 4);
  close(fd);
  EXPECT_EQ(divisor, 39u);

  // A frame illegal for one reason (VC id bits 0 to 4).
  std::filesystem::create_directories(ground.dir.path() + "/sim/pdec/frames");
  std::string frame = ground.dir.path() + "/sim/pdec/frames/0001";
  // Written under a hidden name first: the decoder never reads half a file.
  std::ofstream(ground.dir.path() + "/sim/pdec/frames/.0001") << "2 5 20 03 00 0a 00\n";
  std::filesystem::rename(ground.dir.path() + "/sim/pdec/frames/.0001", frame);
  ASSERT_TRUE(ground.until([&] { return ground.event(INVALID_TC_FRAME).has_value(); }, 15s))
      << ground.ruza.output();
  const EventReport invalid = *ground.event(INVALID_TC_FRAME);
  EXPECT_EQ(invalid.severity, 4u);
  EXPECT_EQ(invalid.reporter, PDEC_HANDLER);
  EXPECT_EQ(invalid.p1, 0x5FA2u);
  EXPECT_EQ(invalid.p2, 0x5FAAu);
  std::ifstream log(ground.dir.path() + "/sim/pdec/log");
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first, "configuration ok");
}

// The radio uplink: a TC[17,1] in a frame the decoder accepts is executed, its reports on the
// TCP link; a frame whose packet fails its CRC is refused like the same packet from the ground.
// The decoder's reset value is seen by the handler's first cycle: no warning at start.
TEST(SpaceLinkProcess, FramesFromTheDecoderAreExecuted) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  const std::string folder = ground.dir.path() + "/sim/pdec/frames";
  std::filesystem::create_directories(folder);
  auto drop = [&](const std::string& name, const Bytes& frame) {
    std::ofstream(folder + "/." + name) << pdecFrameFile(frame);
    std::filesystem::rename(folder + "/." + name, folder + "/" + name);
  };
  Bytes ping = encodeTc(17, 1, {}, 77);
  drop("0001", encodeTcFrame(ping));
  ASSERT_TRUE(ground.until([&] { return ground.reported(ping, 7); }, 20s))
      << ground.ruza.output();
  EXPECT_TRUE(ground.reported(ping, 1));
  EXPECT_EQ(ground.count(17, 2), 1u);
  TcFields corrupt;
  corrupt.service = 17;
  corrupt.subservice = 1;
  corrupt.seqCount = 78;
  corrupt.corruptCrc = true;
  Bytes bad = encodeTc(corrupt);
  drop("0002", encodeTcFrame(bad));
  ASSERT_TRUE(ground.until([&] { return ground.reported(bad, 2); }, 20s)) << ground.ruza.output();
  EXPECT_EQ(be16(ground.verification(bad, 2)->sourceData, 4), 0x1B07u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/0001.done"));
  EXPECT_FALSE(ground.event(INVALID_TC_FRAME).has_value());
  EXPECT_EQ(ground.ruza.output().find("FAR register did not match"), std::string::npos)
      << ground.ruza.output();
}
