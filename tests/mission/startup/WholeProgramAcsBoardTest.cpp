#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/GroundSession.h"
#include "tests/support/LogLines.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t ACS_BOARD_ASS = 0x73000001;
constexpr uint32_t PCDU_HANDLER = 0x442000A1;
constexpr uint32_t MGM_0 = 0x44120006;
constexpr uint16_t SWITCH_HAS_CHANGED = 11301;
constexpr uint16_t SIDE_SWITCH_TRANSITION_NOT_ALLOWED = 12803;
constexpr uint16_t TRYING_RECOVERY = 7510;
constexpr uint16_t RECOVERY_DONE = 7512;
constexpr uint8_t SIDE_A = 7;
constexpr uint8_t SIDE_B = 16;

// The switch changes the PCDU handler reported so far, as (switch, state 0 off or 1 on).
std::vector<std::pair<uint32_t, uint32_t>> switchChanges(const GroundSession& ground) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const EventReport& e : ground.events()) {
    if (e.id == SWITCH_HAS_CHANGED && e.reporter == PCDU_HANDLER) out.emplace_back(e.p2, e.p1);
  }
  return out;
}

bool sawChange(const GroundSession& ground, uint8_t sw, uint32_t state, size_t from = 0) {
  auto changes = switchChanges(ground);
  for (size_t i = from; i < changes.size(); i++) {
    if (changes[i] == std::pair<uint32_t, uint32_t>{sw, state}) return true;
  }
  return false;
}

Bytes modeCommand(uint32_t mode, uint8_t submode, uint16_t sequence) {
  Bytes data = objectAnd(ACS_BOARD_ASS, mode);
  data.push_back(submode);
  return encodeTc(200, 1, data, sequence);
}

}  // namespace

// The ground commands the ACS board: side A powers PDU1 channel 7 and the magnetometer's set
// is valid; a direct switch to B is refused with its event; through dual mode B is reached and
// channel 7 of PDU1 goes off; off switches both sides off.
TEST(WholeProgramAcsBoard, SidesFromTheGround) {
  unsetenv("RUZA_SIM_ACS");
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  for (const std::string& line : logLines(ground.ruza.output())) {
    EXPECT_EQ(line.find("ACS_BOARD_ASS"), std::string::npos) << line;
    EXPECT_EQ(line.find("0x73000001"), std::string::npos) << line;
    for (const char* id : {"0x44120006", "0x44120107", "0x44120010", "0x44120111", "0x44120208",
                           "0x44120309", "0x44120212", "0x44120313"}) {
      EXPECT_EQ(line.find(std::string("Component ") + id + " not found"), std::string::npos);
    }
  }
  ASSERT_TRUE(ground.commandMode(ACS_BOARD_ASS, 2, 0, ground.sequence++)) << ground.ruza.output();
  EXPECT_TRUE(sawChange(ground, SIDE_A, 1)) << ground.ruza.output();
  std::vector<GroundSession::Housekeeping> mgm = {
      {MGM_0, 0, false, [](const Bytes& d) { return d.size() == 8 + 16 + 1 && d.back() == 0xC0; }}};
  EXPECT_TRUE(ground.housekeeping(mgm, 20s)) << ground.problem.str() << ground.ruza.output();

  Bytes direct = modeCommand(2, 1, ground.sequence++);
  ASSERT_TRUE(ground.client.sendAll(direct));
  ASSERT_TRUE(ground.until([&] { return ground.count(200, 7) > 0; }, 15s)) << ground.ruza.output();
  EXPECT_TRUE(ground.until([&] {
    auto e = ground.event(SIDE_SWITCH_TRANSITION_NOT_ALLOWED, ACS_BOARD_ASS);
    return e.has_value() && e->severity == 2;
  })) << ground.ruza.output();

  ASSERT_TRUE(ground.commandMode(ACS_BOARD_ASS, 2, 2, ground.sequence++)) << ground.ruza.output();
  const size_t before = switchChanges(ground).size();
  ASSERT_TRUE(ground.commandMode(ACS_BOARD_ASS, 2, 1, ground.sequence++)) << ground.ruza.output();
  EXPECT_TRUE(ground.until([&] { return sawChange(ground, SIDE_A, 0, before); }, 15s));
  const size_t beforeOff = switchChanges(ground).size();
  ASSERT_TRUE(ground.commandMode(ACS_BOARD_ASS, 0, 0, ground.sequence++)) << ground.ruza.output();
  EXPECT_TRUE(ground.until([&] { return sawChange(ground, SIDE_B, 0, beforeOff); }, 15s));
}

// A silent magnetometer in side A: once its isolation's queries have filled the assembly's
// failure queue, the recovery switches both channels off and on and ends.
TEST(WholeProgramAcsBoard, SilentMagnetometerIsRecovered) {
  setenv("RUZA_SIM_ACS", "mgm0=silent", 1);
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  // The transition may fail with the silent sensor; the recovery follows either way.
  ground.commandMode(ACS_BOARD_ASS, 2, 0, ground.sequence++);
  const size_t before = switchChanges(ground).size();
  ASSERT_TRUE(ground.until([&] { return ground.event(RECOVERY_DONE, ACS_BOARD_ASS).has_value(); },
                           90s))
      << ground.ruza.output();
  unsetenv("RUZA_SIM_ACS");
  EXPECT_TRUE(ground.event(TRYING_RECOVERY, ACS_BOARD_ASS).has_value());
  EXPECT_TRUE(sawChange(ground, SIDE_A, 0, before));
  EXPECT_TRUE(sawChange(ground, SIDE_A, 1, before));
}
