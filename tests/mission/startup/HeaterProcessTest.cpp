#include <gtest/gtest.h>

#include "tests/support/GroundSession.h"
#include "tests/support/LogLines.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t HEATER_HANDLER = 0x444100A4;
constexpr uint32_t HEATER_3_OBC_BRD = 0x60000003;
constexpr uint32_t PCDU_HANDLER = 0x442000A1;
// The PCDU handler's switch states (set 0) from byte 8 on: switch 12 is PDU2 channel 3.
constexpr size_t PCDU_HEATER_MAIN_LINE = 8 + 12;
constexpr uint16_t HEATER_WENT_ON = 11402;
constexpr uint16_t HEATER_WENT_OFF = 11403;

bool mainLineIs(GroundSession& ground, uint8_t state) {
  std::vector<GroundSession::Housekeeping> power = {
      {PCDU_HANDLER, 0, false, [state](const Bytes& d) {
         return d.size() > PCDU_HEATER_MAIN_LINE && d[PCDU_HEATER_MAIN_LINE] == state;
       }}};
  return ground.housekeeping(power, 30s);
}

}  // namespace

// A heater from the ground: on behind its main line (PDU2 channel 3), off again, and refused
// while its health device says faulty.
TEST(HeaterProcess, HeaterThreeOnAndOffFromTheGround) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  EXPECT_EQ(ground.ruza.output().find("0x444100a4 not found"), std::string::npos);
  for (const std::string& line : logLines(ground.ruza.output())) {
    if (line.rfind("ERROR", 0) != 0 && line.rfind("WARNING", 0) != 0) continue;
    EXPECT_EQ(line.find("444100a4"), std::string::npos) << line;
    EXPECT_EQ(line.find("HEATER"), std::string::npos) << line;
  }
  Bytes on = encodeTc(8, 128, actionData(HEATER_HANDLER, 0, {3, 1, 0}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(on, 40s)) << ground.ruza.output();
  ASSERT_TRUE(ground.reported(on, 7)) << ground.ruza.output();
  auto wentOn = ground.event(HEATER_WENT_ON, HEATER_HANDLER);
  ASSERT_TRUE(wentOn.has_value()) << ground.ruza.output();
  EXPECT_EQ(wentOn->severity, 1);
  EXPECT_EQ(wentOn->p1, 3u);
  EXPECT_TRUE(mainLineIs(ground, 1)) << ground.problem.str() << ground.ruza.output();

  Bytes off = encodeTc(8, 128, actionData(HEATER_HANDLER, 0, {3, 0, 0}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(off, 20s)) << ground.ruza.output();
  ASSERT_TRUE(ground.reported(off, 7)) << ground.ruza.output();
  ASSERT_TRUE(ground.until([&] { return ground.event(HEATER_WENT_OFF, HEATER_HANDLER).has_value(); }))
      << ground.ruza.output();
  // The last heater off takes the main line with it.
  EXPECT_TRUE(mainLineIs(ground, 0)) << ground.problem.str() << ground.ruza.output();

  Bytes faulty;
  putBe32(faulty, HEATER_3_OBC_BRD);
  faulty.push_back(0);  // HEALTH_FAULTY
  Bytes health = encodeTc(201, 1, faulty, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(health)) << ground.ruza.output();
  ASSERT_TRUE(ground.reported(health, 7)) << ground.ruza.output();
  Bytes refused = encodeTc(8, 128, actionData(HEATER_HANDLER, 0, {3, 1, 0}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(refused)) << ground.ruza.output();
  // A step failure: packet id, sequence, the step, then the code.
  const TmView* failure = ground.verification(refused, 6);
  ASSERT_NE(failure, nullptr) << ground.ruza.output();
  ASSERT_GE(failure->sourceData.size(), 7u);
  EXPECT_EQ(be16(failure->sourceData, 5), 0x1701);
}
