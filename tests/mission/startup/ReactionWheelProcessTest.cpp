#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t PDU2_HANDLER = 0x44250002;
constexpr uint32_t RW1 = 0x44120047;
constexpr uint32_t RW2 = 0x44120148;
constexpr uint16_t ERROR_STATE = 11801;

// Switch 11 (PDU2 channel 2) on through the PDU2 handler's parameter action.
void switchWheelsOn(GroundSession& ground) {
  Bytes tc = encodeTc(8, 128, actionData(PDU2_HANDLER, 255, {0x00, 0x4A, 0x01, 0x01}),
                      ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(tc, 15s)) << ground.ruza.output();
  ASSERT_TRUE(ground.reported(tc, 7)) << ground.ruza.output();
}

void wheelToNormal(GroundSession& ground, uint32_t wheel) {
  ASSERT_TRUE(ground.commandMode(wheel, 1, 0, ground.sequence++)) << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(wheel, 2, 0, ground.sequence++)) << ground.ruza.output();
}

}  // namespace

// Every wheel is built; the ground powers wheel 1, sets its speed and reads it back in the
// status set, then its telemetry.
TEST(ReactionWheelProcess, GroundSetsTheSpeedAndReadsItBack) {
  unsetenv("RUZA_SIM_RW");
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  switchWheelsOn(ground);
  wheelToNormal(ground, RW1);
  Bytes speed = encodeTc(8, 128, actionData(RW1, 6, {0x00, 0x00, 0x03, 0xE8, 0x00, 0x0A}),
                         ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(speed, 15s)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(speed, 7)) << ground.ruza.output();
  // Status set: temperature, current speed, reference speed, state, clc mode.
  std::vector<GroundSession::Housekeeping> status = {
      {RW1, 4, true, [](const Bytes& d) { return d.size() >= 8 + 14 && be32(d, 16) == 1000; }}};
  ASSERT_TRUE(ground.housekeeping(status)) << ground.problem.str() << ground.ruza.output();
  EXPECT_EQ(be32(status[0].reply, 12), 1000u);
  Bytes telemetry = encodeTc(8, 128, actionData(RW1, 9), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(telemetry, 15s)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(telemetry, 7)) << ground.ruza.output();
  // Telemetry set: reset status, MCU temperature, ..., reference speed at 8 + 1 + 4 + 4 + 4 + 2 + 4.
  std::vector<GroundSession::Housekeeping> tm = {
      {RW1, 9, false, [](const Bytes& d) { return d.size() >= 8 + 83 && be32(d, 27) == 1000; }}};
  EXPECT_TRUE(ground.housekeeping(tm)) << ground.problem.str() << ground.ruza.output();
  const std::string out = ground.ruza.output();
  for (const char* id : {"0x44120047", "0x44120148", "0x44120249", "0x44120350"}) {
    EXPECT_EQ(out.find(std::string("Component ") + id + " not found"), std::string::npos) << id;
  }
}

// A wheel in its error state is reported at every status reply, every third second.
TEST(ReactionWheelProcess, WheelInErrorStateIsReportedAtEveryStatusReply) {
  setenv("RUZA_SIM_RW", "rw2=state0", 1);
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  switchWheelsOn(ground);
  wheelToNormal(ground, RW2);
  size_t seen = 0;
  ASSERT_TRUE(ground.until([&] {
    seen = 0;
    for (const EventReport& e : ground.events()) {
      seen += e.id == ERROR_STATE && e.reporter == RW2 && e.severity == 4;
    }
    return seen >= 2;
  }, 25s)) << ground.ruza.output();
  unsetenv("RUZA_SIM_RW");
}
