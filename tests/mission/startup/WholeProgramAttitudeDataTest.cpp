#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <fstream>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t PDU1_HANDLER = 0x44250001;
constexpr uint32_t GYRO_0_ADIS_HANDLER = 0x44120010;
constexpr uint32_t IMTQ_HANDLER = 0x44140014;
constexpr uint32_t ACS_CONTROLLER = 0x43000002;

double beDouble(const Bytes& b, size_t at) {
  return std::bit_cast<double>((static_cast<uint64_t>(be32(b, at)) << 32) | be32(b, at + 4));
}

bool completed(GroundSession& ground, const Bytes& tc) {
  return ground.sendAndClose(tc, 15s) && ground.reported(tc, 7);
}

void toNormal(GroundSession& ground, uint32_t object) {
  ASSERT_TRUE(ground.commandMode(object, 1, 0, ground.sequence++)) << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(object, 2, 0, ground.sequence++)) << ground.ruza.output();
}

}  // namespace

// Side A of the ACS board powered by hand (PDU1 channel 7; the ACS board assembly comes later):
// gyroscope 0 starts, reads its bursts with the model's rates, runs a built-in command and prints
// its configuration.
TEST(WholeProgramAdis, GyroscopeShowsTheModelsRatesAndTakesItsCommands) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  const std::string start = ground.ruza.output();
  for (const char* id : {"0x44120010", "0x44120212"}) {
    EXPECT_EQ(start.find(std::string("Component ") + id + " not found"), std::string::npos) << id;
  }
  Bytes sideA = encodeTc(8, 128, actionData(PDU1_HANDLER, 255, {0x00, 0x4F, 0x01, 0x01}),
                         ground.sequence++);
  ASSERT_TRUE(completed(ground, sideA)) << ground.ruza.output();
  toNormal(ground, GYRO_0_ADIS_HANDLER);
  // The model's rate x is 100: 100 / 32767 × 125 deg/s; its temperature 250: 25 °C.
  std::vector<GroundSession::Housekeeping> rates = {
      {GYRO_0_ADIS_HANDLER, 0, false,
       [](const Bytes& d) { return d.size() >= 8 + 52 && beDouble(d, 8) != 0.0; }}};
  ASSERT_TRUE(ground.housekeeping(rates)) << ground.problem.str() << ground.ruza.output();
  EXPECT_NEAR(beDouble(rates[0].reply, 8), 100.0 / 32767.0 * 125.0, 1e-5);
  EXPECT_NEAR(beDouble(rates[0].reply, 16), -200.0 / 32767.0 * 125.0, 1e-5);
  EXPECT_FLOAT_EQ(beFloat(rates[0].reply, 8 + 48), 25.0f);

  Bytes print = encodeTc(8, 128, actionData(GYRO_0_ADIS_HANDLER, 32), ground.sequence++);
  ASSERT_TRUE(completed(ground, print)) << ground.ruza.output();
  EXPECT_TRUE(ground.ruza.waitForOutput("ADIS16507 Sensor configuration: DIAG_STAT: 0x0000"))
      << ground.ruza.output();
  Bytes reset = encodeTc(8, 128, actionData(GYRO_0_ADIS_HANDLER, 31), ground.sequence++);
  EXPECT_TRUE(completed(ground, reset)) << ground.ruza.output();
}

// A gyroscope that names a wrong product: one warning for the run, and every configuration read
// of its start-up fails (DEVICE_INTERPRETING_REPLY_FAILED, P1 1, P2 the read's id 1), so it never
// reaches MODE_ON. The fault comes from the run directory's fault file.
TEST(WholeProgramAdis, WrongProductIdFailsTheStartUpWithItsEvent) {
  GroundSession ground;
  ground.dir.makeDir("sim/adis");
  {
    std::ofstream faults(ground.dir.path() + "/sim/adis/faults");
    faults << "gyro0=wrong-id\n";
  }
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  // Through its assembly, side A: a gyroscope the ground commanded itself would be under
  // external control, whose failure events the isolation holds back.
  constexpr uint32_t ACS_BOARD_ASS = 0x73000001;
  ground.commandMode(ACS_BOARD_ASS, 2, 0, ground.sequence++);
  constexpr uint16_t DEVICE_INTERPRETING_REPLY_FAILED = 2804;
  auto failed = ground.event(DEVICE_INTERPRETING_REPLY_FAILED, GYRO_0_ADIS_HANDLER);
  ASSERT_TRUE(failed.has_value()) << ground.ruza.output();
  EXPECT_EQ(failed->p1, 1u);
  EXPECT_EQ(failed->p2, 1u);
  const std::string out = ground.ruza.output();
  const std::string warning = "GyroADIS1650XHandler::interpretDeviceReply: Invalid product ID 16000";
  const size_t first = out.find(warning);
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(warning, first + 1), std::string::npos);
}

// The controller gathers the magnetometers and the magnetorquer; its report, once the ground
// enables it, comes every 5 s.
TEST(WholeProgramAdis, AcsControllerGathersTheFieldVectorsAndReportsEveryFiveSeconds) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  EXPECT_EQ(ground.ruza.output().find("Adding object ACS_CTRL"), std::string::npos);
  toNormal(ground, IMTQ_HANDLER);
  // Four field vectors and the magnetorquer's raw measurement (the model's 1000 × 7.5 nT).
  std::vector<GroundSession::Housekeeping> data = {
      {ACS_CONTROLLER, 0, false,
       [](const Bytes& d) { return d.size() >= 8 + 61 && beFloat(d, 8 + 48) == 7500.0f; }}};
  ASSERT_TRUE(ground.housekeeping(data)) << ground.problem.str() << ground.ruza.output();
  EXPECT_FLOAT_EQ(beFloat(data[0].reply, 8 + 52), -15000.0f);

  Bytes enable = encodeTc(3, 5, objectAnd(ACS_CONTROLLER, 0), ground.sequence++);
  ASSERT_TRUE(completed(ground, enable)) << ground.ruza.output();
  auto reports = [&] {
    size_t n = 0;
    for (const TmView& p : ground.packets) {
      n += p.service == 3 && p.subservice == 25 && p.sourceData.size() >= 8 &&
           be32(p.sourceData, 0) == ACS_CONTROLLER;
    }
    return n;
  };
  const size_t before = reports();
  ASSERT_TRUE(ground.until([&] { return reports() > before; }, 8s)) << ground.ruza.output();
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(ground.until([&] { return reports() > before + 1; }, 8s)) << ground.ruza.output();
  const auto gap = std::chrono::steady_clock::now() - first;
  EXPECT_GT(gap, 4s);
  EXPECT_LT(gap, 6500ms);
}
