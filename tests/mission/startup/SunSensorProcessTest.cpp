#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/support/GroundSession.h"
#include "tests/support/LogLines.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t RAD_SENSOR = 0x443200A5;
constexpr uint32_t SUS_0 = 0x44120032;
constexpr uint32_t PCDU_HANDLER = 0x442000A1;
constexpr const char* SENSOR_IDS[] = {"0x44120032", "0x44120033", "0x44120034", "0x44120035",
                                      "0x44120036", "0x44120037", "0x44120038", "0x44120039",
                                      "0x44120040", "0x44120041", "0x44120042", "0x44120043",
                                      "0x443200a5"};

size_t printedReadings(const std::string& output) {
  const auto lines = logMessages(output);
  return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Radiation sensor temperature: ", 0) == 0;
  });
}

// Float temperature, then uint16 counts, then the validity byte.
bool fits(const Bytes& data, float celsius, const std::vector<uint16_t>& counts) {
  if (data.size() != 8 + 4 + 2 * counts.size() + 1) return false;
  if (std::fabs(beFloat(data, 8) - celsius) > 0.01f) return false;
  for (size_t k = 0; k < counts.size(); k++) {
    if (be16(data, 12 + 2 * k) != counts[k]) return false;
  }
  return true;
}

constexpr uint32_t SUS_BOARD_ASS = 0x73000002;
constexpr uint16_t SUS_SIDE_SWITCH_TRANSITION_NOT_ALLOWED = 12903;

// The assembly's mode reply to TC[200,1], within the deadline.
bool assemblyReaches(GroundSession& ground, uint32_t mode, uint8_t submode,
                     std::chrono::seconds deadline) {
  const size_t before = ground.count(200, 6);
  Bytes data = objectAnd(SUS_BOARD_ASS, mode);
  data.push_back(submode);
  if (!ground.client.sendAll(encodeTc(200, 1, data, ground.sequence++))) return false;
  return ground.until([&] { return ground.count(200, 6) > before; }, deadline);
}

// PDU1 channel n as the PCDU handler's switch set shows it.
bool pdu1ChannelIs(GroundSession& ground, size_t channel, bool on) {
  std::vector<GroundSession::Housekeeping> set = {
      {PCDU_HANDLER, 0, false, [channel, on](const Bytes& d) {
         return d.size() >= 8 + 18 && d[8 + channel] == (on ? 1 : 0);
       }}};
  return ground.housekeeping(set, 30s);
}

}  // namespace

// The radiation sensor starts by itself into normal mode: its set shows the model's converter
// temperature and channels (RADFET channels powered), and action 4 prints every reading until
// action 5 stops it.
TEST(SunSensorProcess, RadiationSensorRunsByItselfAndPrintsOnRequest) {
  unsetenv("RUZA_SIM_RAD");
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  const std::string out = ground.ruza.output();
  for (const char* id : SENSOR_IDS) {
    EXPECT_EQ(out.find(std::string("Component ") + id + " not found"), std::string::npos) << id;
  }
  std::vector<GroundSession::Housekeeping> set = {
      {RAD_SENSOR, 3, false, [](const Bytes& d) {
         return fits(d, 25.0f, {1830, 1790, 2048, 2600, 3100, 3500}) && d.back() == 0xFE;
       }}};
  ASSERT_TRUE(ground.housekeeping(set)) << ground.problem.str() << ground.ruza.output();

  Bytes print = encodeTc(8, 128, actionData(RAD_SENSOR, 4), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(print, 15s)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(print, 7)) << ground.ruza.output();
  const size_t before = printedReadings(ground.ruza.output());
  ASSERT_TRUE(ground.until([&] { return printedReadings(ground.ruza.output()) >= before + 3; }, 8s))
      << ground.ruza.output();
  const auto lines = logMessages(ground.ruza.output());
  for (const char* expected :
       {"Radiation sensor temperature: 25 °C", "Radiation sensor ADC value channel 0: 1830",
        "Radiation sensor ADC value channel 1: 1790", "Radiation sensor ADC value channel 4: 2048",
        "Radiation sensor ADC value channel 5: 2600", "Radiation sensor ADC value channel 6: 3100",
        "Radiation sensor ADC value channel 7: 3500"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
  Bytes quiet = encodeTc(8, 128, actionData(RAD_SENSOR, 5), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(quiet, 15s)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(quiet, 7)) << ground.ruza.output();
  // A reading in flight may still print; after it none.
  ground.until([] { return false; }, 1500ms);
  const size_t stopped = printedReadings(ground.ruza.output());
  ground.until([] { return false; }, 2500ms);
  EXPECT_EQ(printedReadings(ground.ruza.output()), stopped) << ground.ruza.output();
}

// The ground takes the sun sensor assembly to normal on side A: switch 4 (PDU1 channel 4) on,
// its mode reply, and sensor 0's diagnostic set valid with the model's counts; a direct switch
// to side B is refused with 12903, which the program prints as an unknown event.
TEST(SunSensorProcess, AssemblyTakesSideAToNormalAndRefusesADirectSideSwitch) {
  unsetenv("RUZA_SIM_SUS");
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  EXPECT_EQ(ground.ruza.output().find("with object ID 0x73000002 failed"), std::string::npos);
  ASSERT_TRUE(assemblyReaches(ground, 2, 0, 30s)) << ground.ruza.output();
  EXPECT_TRUE(pdu1ChannelIs(ground, 4, true)) << ground.problem.str();
  std::vector<GroundSession::Housekeeping> set = {
      {SUS_0, 3, true, [](const Bytes& d) {
         return fits(d, 20.0f, {400, 600, 800, 1000, 1200, 1400}) && d.back() == 0xC0;
       }}};
  EXPECT_TRUE(ground.housekeeping(set, 20s)) << ground.problem.str() << ground.ruza.output();

  Bytes data = objectAnd(SUS_BOARD_ASS, 2);
  data.push_back(1);
  Bytes sideB = encodeTc(200, 1, data, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(sideB, 15s)) << ground.ruza.output();
  EXPECT_FALSE(ground.reported(sideB, 7));
  ASSERT_TRUE(ground.until(
      [&] {
        return ground.event(SUS_SIDE_SWITCH_TRANSITION_NOT_ALLOWED, SUS_BOARD_ASS).has_value();
      },
      10s))
      << ground.ruza.output();
  EXPECT_EQ(ground.event(SUS_SIDE_SWITCH_TRANSITION_NOT_ALLOWED, SUS_BOARD_ASS)->severity, 2);
  const auto lines = logMessages(ground.ruza.output());
  bool printed = false;
  for (size_t k = 0; k + 1 < lines.size(); k++) {
    printed |= lines[k] == "EventManager: SUS_BOARD_ASS reported event with ID 12903" &&
               lines[k + 1].rfind("UNKNOWN_EVENT", 0) == 0;
  }
  EXPECT_TRUE(printed) << ground.ruza.output();
}

// A sensor whose converter is silent still fills its set, with the idle line's value: the
// handler checks no contents.
TEST(SunSensorProcess, SilentConverterShowsAsOutOfRangeValues) {
  setenv("RUZA_SIM_SUS", "sus0=silent", 1);
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  unsetenv("RUZA_SIM_SUS");
  ASSERT_TRUE(assemblyReaches(ground, 2, 0, 30s)) << ground.ruza.output();
  std::vector<GroundSession::Housekeeping> set = {
      {SUS_0, 3, true, [](const Bytes& d) {
         return fits(d, -0.125f, std::vector<uint16_t>(6, 0xFFFF)) && d.back() == 0xC0;
       }}};
  EXPECT_TRUE(ground.housekeeping(set, 20s)) << ground.problem.str() << ground.ruza.output();
}
