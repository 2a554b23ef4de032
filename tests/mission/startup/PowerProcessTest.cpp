#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "sim/plpcdu/PlPcduHostRun.h"
#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t BPX_BATT_HANDLER = 0x44260000;
constexpr uint32_t PLPCDU_HANDLER = 0x44300000;
constexpr uint32_t SOLAR_ARRAY_DEPL_HANDLER = 0x444100A2;

}  // namespace

// The battery reaches normal by itself after start; a one-shot of its housekeeping set carries
// the pack simulator's default values in the set's order.
TEST(PowerProcess, BatteryHousekeepingShowsThePackSimulator) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  // The set is read once the battery reached normal; its voltage tells.
  std::vector<GroundSession::Housekeeping> hk = {
      {BPX_BATT_HANDLER, 0, false,
       [](const Bytes& d) { return d.size() >= 8 + 21 && be16(d, 14) == 16400; }}};
  ASSERT_TRUE(ground.housekeeping(hk)) << ground.problem.str() << ground.ruza.output();
  const Bytes& d = hk[0].reply;
  EXPECT_EQ(be32(d, 0), BPX_BATT_HANDLER);
  EXPECT_EQ(be32(d, 4), 0u);
  EXPECT_EQ(be16(d, 8), 512u);    // charge current
  EXPECT_EQ(be16(d, 10), 256u);   // discharge current
  EXPECT_EQ(be16(d, 12), 0u);     // heater current
  EXPECT_EQ(be16(d, 14), 16400u);  // voltage
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(be16(d, 16 + 2 * i), 21u + i) << "temperature " << i + 1;
  }
  EXPECT_EQ(be32(d, 24), 3u);  // reboot counter
  EXPECT_EQ(d[28], 1u);        // boot cause
}

// Action 5 burns the deployment lines and ends with the completion report.
TEST(PowerProcess, SolarArrayDeploymentEndsWithCompletion) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  Bytes tc = encodeTc(8, 128, actionData(SOLAR_ARRAY_DEPL_HANDLER, 5), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(tc, 15s)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(tc, 1));
  EXPECT_TRUE(ground.reported(tc, 7)) << ground.ruza.output();
  EXPECT_FALSE(ground.reported(tc, 8));
}

// The payload PCDU on, then through its module steps in normal: the ADC set read in a
// diagnostic one-shot shows every channel at its nominal count.
TEST(PowerProcess, PayloadPcduModesAndAdcSet) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(PLPCDU_HANDLER, 1, 0, ground.sequence++))
      << ground.ruza.output();
  for (uint8_t submode : {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F}) {
    ASSERT_TRUE(ground.commandMode(PLPCDU_HANDLER, 2, submode, ground.sequence++))
        << "submode " << int(submode) << "\n" << ground.ruza.output();
  }
  // Asked again until the set shows the nominal counts.
  std::vector<GroundSession::Housekeeping> adc = {
      {PLPCDU_HANDLER, 0, true, [](const Bytes& d) {
         return d.size() >= 8 + 24 + 48 + 4 &&
                be16(d, 8 + 2 * 2) == sim::plpcdu::NOMINAL_COUNTS[2] &&
                be16(d, 8 + 2 * 11) == sim::plpcdu::NOMINAL_COUNTS[11];
       }}};
  ASSERT_TRUE(ground.housekeeping(adc)) << ground.problem.str() << ground.ruza.output();
  const Bytes& d = adc[0].reply;
  for (size_t channel = 0; channel < 12; channel++) {
    EXPECT_EQ(be16(d, 8 + 2 * channel), sim::plpcdu::NOMINAL_COUNTS[channel])
        << "channel " << channel;
  }
  EXPECT_NEAR(beFloat(d, 8 + 24), 9.4f, 0.5f);
  ASSERT_TRUE(ground.commandMode(PLPCDU_HANDLER, 0, 0, ground.sequence++)) << ground.ruza.output();
}

// The converter simulator told to read the DRO current far above its limit: with the DRO on,
// the unit's limit check reports it and switches the unit back off, and the ground sees both
// events; the warning line is printed once.
TEST(PowerProcess, PayloadPcduOutOfLimitChannelSwitchesTheUnitOff) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(PLPCDU_HANDLER, 1, 0, ground.sequence++))
      << ground.ruza.output();
  for (uint8_t submode : {0x01, 0x03}) {
    ASSERT_TRUE(ground.commandMode(PLPCDU_HANDLER, 2, submode, ground.sequence++))
        << "submode " << int(submode) << "\n" << ground.ruza.output();
  }
  ground.dir.makeDir("sim/plpcdu");
  const std::string faults = ground.dir.path() + "/sim/plpcdu/faults";
  {
    std::ofstream out(faults + ".new");
    out << "channel10=4095\n";
  }
  ASSERT_EQ(std::rename((faults + ".new").c_str(), faults.c_str()), 0);
  constexpr uint16_t I_DRO_OUT_OF_BOUNDS = 12703;
  constexpr uint16_t TRANSITION_BACK_TO_OFF = 12700;
  ASSERT_TRUE(ground.until([&] {
    return ground.event(TRANSITION_BACK_TO_OFF, PLPCDU_HANDLER).has_value();
  }, 15s)) << ground.ruza.output();
  auto violation = ground.event(I_DRO_OUT_OF_BOUNDS, PLPCDU_HANDLER);
  ASSERT_TRUE(violation.has_value());
  EXPECT_EQ(violation->p1, 1u);
  EXPECT_TRUE(ground.ruza.waitForOutput("Detected out of bounds current for DRO: "));
  const std::string output = ground.ruza.output();
  const std::string line = "Detected out of bounds current for DRO: ";
  EXPECT_EQ(output.find(line, output.find(line) + 1), std::string::npos) << output;
}

// Seen from the ground: each battery reboot is announced; the battery's isolation recovers it
// by itself (off, on, back to normal), so the second reboot is announced too, and, coming
// within the recovery window, gives the battery up.
TEST(PowerProcess, BatteryRebootsAreAnnouncedAndTheIsolationRecovers) {
  constexpr uint16_t DEVICE_WANTS_HARD_REBOOT = 2811;
  constexpr uint16_t FDIR_STARTS_RECOVERY = 7102;
  constexpr uint16_t FDIR_TURNS_OFF_DEVICE = 7103;
  constexpr uint16_t MODE_INFO = 7401;
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  auto count = [&](uint16_t id, uint32_t p1 = 0xFFFFFFFF) {
    size_t n = 0;
    for (const EventReport& e : ground.events()) {
      if (e.reporter == BPX_BATT_HANDLER && e.id == id && (p1 == 0xFFFFFFFF || e.p1 == p1)) n++;
    }
    return n;
  };
  // Normal before the first reboot: its housekeeping set has been read.
  std::vector<GroundSession::Housekeeping> hk = {
      {BPX_BATT_HANDLER, 0, false,
       [](const Bytes& d) { return d.size() >= 8 + 21 && be16(d, 14) == 16400; }}};
  ASSERT_TRUE(ground.housekeeping(hk)) << ground.problem.str() << ground.ruza.output();
  const size_t normalBefore = count(MODE_INFO, 2);
  Bytes reboot = encodeTc(8, 128, actionData(BPX_BATT_HANDLER, 2), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(reboot, 15s)) << ground.ruza.output();
  ASSERT_TRUE(ground.until([&] { return count(MODE_INFO, 2) > normalBefore; }, 15s))
      << ground.ruza.output();
  EXPECT_EQ(count(DEVICE_WANTS_HARD_REBOOT), 1u);
  EXPECT_EQ(count(FDIR_STARTS_RECOVERY), 1u);
  EXPECT_GE(count(MODE_INFO, 0), 1u);
  reboot = encodeTc(8, 128, actionData(BPX_BATT_HANDLER, 2), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(reboot, 15s)) << ground.ruza.output();
  ASSERT_TRUE(ground.until([&] { return count(FDIR_TURNS_OFF_DEVICE) >= 1; }, 15s))
      << ground.ruza.output();
  EXPECT_EQ(count(DEVICE_WANTS_HARD_REBOOT), 2u);
}
