#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t PLOC_SUPERVISOR_HANDLER = 0x44330016;
constexpr uint32_t PLOC_MEMORY_DUMPER = 0x44330001;
constexpr uint16_t MRAM_DUMP_FINISHED = 12302;
constexpr uint16_t SUPV_ACK_FAILURE = 12002;
constexpr uint16_t RECEIVED_ACK_FAILURE = 0x68A1;
constexpr uint16_t INVALID_LATCHUP_ID = 0x68A7;

}  // namespace

// The payload computer's supervisor on the host run: the ground switches the handler on (PDU1
// channel 6, the UART enable line, the time command after the boot wait), commands it, and sees
// an acknowledgement failure the model is told to give, and a refused parameter.
TEST(WholeProgramPloc, SupervisorFromTheGround) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  const std::string out = ground.ruza.output();
  EXPECT_EQ(out.find("0x44330016 not found"), std::string::npos) << out;
  EXPECT_EQ(out.find("Adding object PLOC_SUPV_HELPER"), std::string::npos) << out;
  const std::string log = ground.dir.path() + "/sim/plsv/log";

  ASSERT_TRUE(ground.commandMode(PLOC_SUPERVISOR_HANDLER, 1, 0, ground.sequence++))
      << ground.ruza.output();
  EXPECT_NE(readText(log).find("tc apid 0x0C2 seq 1:"), std::string::npos) << readText(log);

  Bytes tc = encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 5, {1, 2, 3, 4}),
                      ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(tc, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(tc, 7), nullptr) << ground.ruza.output();
  EXPECT_NE(readText(log).find("tc apid 0x0A3 seq 1: 01 02 03 04"), std::string::npos)
      << readText(log);

  std::ofstream(ground.dir.path() + "/sim/plsv/faults") << "ack=5\n";
  Bytes refused = encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 5, {1, 2, 3, 4}),
                           ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(refused, 15s)) << ground.ruza.output();
  const TmView* failure = ground.verification(refused, 8);
  ASSERT_NE(failure, nullptr) << ground.ruza.output();
  EXPECT_EQ(be16(failure->sourceData, 4), RECEIVED_ACK_FAILURE) << hexText(failure->sourceData);
  ASSERT_TRUE(ground.until([&] {
    return ground.event(SUPV_ACK_FAILURE, PLOC_SUPERVISOR_HANDLER).has_value();
  })) << ground.ruza.output();
  auto event = ground.event(SUPV_ACK_FAILURE, PLOC_SUPERVISOR_HANDLER);
  EXPECT_EQ(event->severity, 2);
  EXPECT_EQ(event->p1, 5u);
  EXPECT_EQ(event->p2, 5u);
  std::ofstream(ground.dir.path() + "/sim/plsv/faults") << "\n";

  Bytes latchup =
      encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 15, {7}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(latchup, 15s)) << ground.ruza.output();
  const TmView* step = ground.verification(latchup, 6);
  ASSERT_NE(step, nullptr) << ground.ruza.output();
  EXPECT_EQ(be16(step->sourceData, 5), INVALID_LATCHUP_ID) << hexText(step->sourceData);
}

// The supervisor's reports and the memory dumper from the ground: a housekeeping report's values
// in set 102, and the whole MRAM dumped in chunks into one file on the active card.
TEST(WholeProgramPloc, HousekeepingAndAWholeMramDump) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  EXPECT_EQ(ground.ruza.output().find("0x44330001 not found"), std::string::npos);
  const std::string folder = ground.dir.path() + "/mnt/sd0/ploc/supervisor";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(ground.commandMode(PLOC_SUPERVISOR_HANDLER, 1, 0, ground.sequence++))
      << ground.ruza.output();

  Bytes report = encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 1), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(report, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(report, 7), nullptr) << ground.ruza.output();
  // The model's report counts its data bytes from 1: the first value is 0x01020304.
  std::vector<GroundSession::Housekeeping> hk = {
      {PLOC_SUPERVISOR_HANDLER, 102, false,
       [](const Bytes& d) { return d.size() >= 8 + 44 && be32(d, 8) == 0x01020304; }}};
  ASSERT_TRUE(ground.housekeeping(hk)) << ground.problem.str() << ground.ruza.output();
  EXPECT_EQ(be32(hk[0].reply, 12), 0x05060708u);
  EXPECT_EQ(hk[0].reply[8 + 43], 0x2C);

  Bytes dump = encodeTc(8, 128, actionData(PLOC_MEMORY_DUMPER, 1, {0, 0, 0, 0, 0, 0x07, 0xD0, 0x00}),
                        ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(dump, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(dump, 7), nullptr) << ground.ruza.output();
  ASSERT_TRUE(ground.until([&] { return ground.event(MRAM_DUMP_FINISHED, PLOC_MEMORY_DUMPER).has_value(); },
                           150s))
      << ground.ruza.output();
  std::vector<std::string> dumps;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    dumps.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].rfind("mram-dump--", 0), 0u) << dumps[0];
  const std::string file = readText(folder + "/" + dumps[0]);
  EXPECT_EQ(file.size(), 512000u);
  EXPECT_TRUE(file == readText(ground.dir.path() + "/sim/plsv/mram.bin"));
}
