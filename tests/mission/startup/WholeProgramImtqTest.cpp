#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t IMTQ_HANDLER = 0x44140014;
constexpr uint32_t MODE_ON = 1;
constexpr uint32_t MODE_NORMAL = 2;
constexpr uint16_t SELF_TEST_I2C_FAILURE = 11701;
constexpr uint16_t SELF_TEST_MTM_RANGE_FAILURE = 11706;
// A self-test block in a result set: error byte, nine floats, three int16.
constexpr size_t BLOCK_BYTES = 1 + 9 * 4 + 3 * 2;

bool completed(GroundSession& ground, const Bytes& tc) {
  return ground.sendAndClose(tc, 15s) && ground.reported(tc, 7);
}

// Switched on (PDU1 channel 3) and to normal mode by the ground.
void toNormal(GroundSession& ground) {
  ASSERT_TRUE(ground.commandMode(IMTQ_HANDLER, MODE_ON, 0, ground.sequence++))
      << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(IMTQ_HANDLER, MODE_NORMAL, 0, ground.sequence++))
      << ground.ruza.output();
}

// The +Y self-test (action 9) and its result (action 13), each completed.
void runPlusYSelfTest(GroundSession& ground) {
  Bytes start = encodeTc(8, 128, actionData(IMTQ_HANDLER, 9), ground.sequence++);
  ASSERT_TRUE(completed(ground, start)) << ground.ruza.output();
  Bytes result = encodeTc(8, 128, actionData(IMTQ_HANDLER, 13), ground.sequence++);
  ASSERT_TRUE(completed(ground, result)) << ground.ruza.output();
}

}  // namespace

// The ground powers the magnetorquer, reads its three housekeeping sets with the model's
// values, the commanded dipole as a data reply, and a +Y self-test's result.
TEST(WholeProgramImtq, GroundReadsHousekeepingDipoleAndSelfTest) {
  unsetenv("RUZA_SIM_IMTQ");
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  EXPECT_EQ(ground.ruza.output().find("Component 0x44140014 not found"), std::string::npos);
  toNormal(ground);
  // The model's values: 3300 mV, 5000 mV; calibrated 7500 nT; raw 1000 × 7.5 nT.
  std::vector<GroundSession::Housekeeping> sets = {
      {IMTQ_HANDLER, 1, true, [](const Bytes& d) { return d.size() >= 12 && be16(d, 8) == 3300; }},
      {IMTQ_HANDLER, 2, true,
       [](const Bytes& d) { return d.size() >= 20 && be32(d, 8) == 7500u; }},
      {IMTQ_HANDLER, 3, true,
       [](const Bytes& d) { return d.size() >= 20 && beFloat(d, 8) == 7500.0f; }},
  };
  ASSERT_TRUE(ground.housekeeping(sets)) << ground.problem.str() << ground.ruza.output();
  EXPECT_EQ(be16(sets[0].reply, 10), 5000u);
  EXPECT_EQ(static_cast<int32_t>(be32(sets[1].reply, 12)), -15000);
  EXPECT_FLOAT_EQ(beFloat(sets[2].reply, 16), 22500.0f);

  Bytes dipole = encodeTc(8, 128, actionData(IMTQ_HANDLER, 2, {0x12, 0x34, 0x56, 0x78, 0x9A,
                                                               0xBC, 0x00, 0x01}),
                          ground.sequence++);
  ASSERT_TRUE(completed(ground, dipole)) << ground.ruza.output();
  Bytes read = encodeTc(8, 128, actionData(IMTQ_HANDLER, 3), ground.sequence++);
  ASSERT_TRUE(completed(ground, read)) << ground.ruza.output();
  ASSERT_EQ(ground.count(8, 130), 1u);
  const Bytes reply = ground.last(8, 130)->sourceData;
  EXPECT_EQ(reply, (Bytes{0x44, 0x14, 0x00, 0x14, 0x00, 0x00, 0x00, 0x03, 0x12, 0x34, 0x56, 0x78,
                          0x9A, 0xBC}))
      << hexText(reply);

  runPlusYSelfTest(ground);
  std::vector<GroundSession::Housekeeping> result = {
      {IMTQ_HANDLER, 6, false, [](const Bytes& d) {
         return d.size() >= 8 + 3 * BLOCK_BYTES && beFloat(d, 8 + BLOCK_BYTES + 1) == 7500.0f;
       }}};
  ASSERT_TRUE(ground.housekeeping(result)) << ground.problem.str() << ground.ruza.output();
  EXPECT_EQ(result[0].reply[8 + BLOCK_BYTES], 0u);
  EXPECT_FALSE(ground.event(SELF_TEST_I2C_FAILURE).has_value());
}

// A board whose self-test reports errors: one event per error bit, with the axis's step.
TEST(WholeProgramImtq, SelfTestErrorBitsReachTheGroundAsEvents) {
  setenv("RUZA_SIM_IMTQ", "selftest-error=0x21", 1);
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  toNormal(ground);
  runPlusYSelfTest(ground);
  ASSERT_TRUE(ground.until([&] {
    return ground.event(SELF_TEST_I2C_FAILURE, IMTQ_HANDLER) &&
           ground.event(SELF_TEST_MTM_RANGE_FAILURE, IMTQ_HANDLER);
  })) << ground.ruza.output();
  for (uint16_t id : {SELF_TEST_I2C_FAILURE, SELF_TEST_MTM_RANGE_FAILURE}) {
    auto event = ground.event(id, IMTQ_HANDLER);
    EXPECT_EQ(event->severity, 2u);
    EXPECT_EQ(event->p1, 3u);
    EXPECT_EQ(event->p2, 0u);
  }
  unsetenv("RUZA_SIM_IMTQ");
}
