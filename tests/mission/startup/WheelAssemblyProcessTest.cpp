#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/GroundSession.h"
#include "tests/support/LogLines.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t RW_ASS = 0x73000004;
constexpr uint32_t RW3 = 0x44120249;
constexpr uint32_t RW4 = 0x44120350;
constexpr uint32_t PCDU_HANDLER = 0x442000A1;
constexpr uint16_t MODE_TRANSITION_FAILED = 7403;

Bytes modeCommand(uint32_t object, uint32_t mode, uint16_t sequence) {
  Bytes data = objectAnd(object, mode);
  data.push_back(0);
  return encodeTc(200, 1, data, sequence);
}

void setFaulty(GroundSession& ground, uint32_t wheel) {
  Bytes data = objectAnd(wheel, 0);
  data.resize(5);
  Bytes tc = encodeTc(201, 1, data, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(tc, 15s)) << ground.ruza.output();
  ASSERT_TRUE(ground.reported(tc, 7)) << ground.ruza.output();
}

// The assembly's mode reply to the command, within the deadline.
bool reaches(GroundSession& ground, uint32_t mode, std::chrono::seconds deadline) {
  const size_t before = ground.count(200, 6);
  Bytes tc = modeCommand(RW_ASS, mode, ground.sequence++);
  if (!ground.client.sendAll(tc)) return false;
  return ground.until([&] { return ground.count(200, 6) > before; }, deadline);
}

// PDU2 channel 2 (switch 11) as the PCDU handler's switch set shows it.
bool wheelSwitchIs(GroundSession& ground, bool on) {
  std::vector<GroundSession::Housekeeping> set = {
      {PCDU_HANDLER, 0, false, [on](const Bytes& d) {
         return d.size() >= 8 + 18 && d[8 + 9 + 2] == (on ? 1 : 0);
       }}};
  return ground.housekeeping(set, 30s);
}

}  // namespace

// The ground takes the wheels to normal through their assembly; with one wheel faulty it still
// completes with three; with two it stays in transition with one MODE_TRANSITION_FAILED and the
// warning, until MODE_OFF ends it with the switch off. About two minutes.
TEST(WheelAssemblyProcess, GroundCommandsTheWheelsThroughTheirAssembly) {
  unsetenv("RUZA_SIM_RW");
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  EXPECT_EQ(ground.ruza.output().find("with object ID 0x73000004 failed"), std::string::npos);
  ASSERT_TRUE(reaches(ground, 2, 40s)) << ground.ruza.output();
  EXPECT_TRUE(wheelSwitchIs(ground, true)) << ground.problem.str();

  setFaulty(ground, RW3);
  ASSERT_TRUE(reaches(ground, 2, 40s)) << ground.ruza.output();

  setFaulty(ground, RW4);
  Bytes normal = modeCommand(RW_ASS, 2, ground.sequence++);
  ASSERT_TRUE(ground.client.sendAll(normal));
  ASSERT_TRUE(ground.until([&] { return ground.event(MODE_TRANSITION_FAILED, RW_ASS).has_value(); },
                           40s))
      << ground.ruza.output();
  ground.until([] { return false; }, 2s);
  const auto events = ground.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const EventReport& e) {
                            return e.id == MODE_TRANSITION_FAILED && e.reporter == RW_ASS;
                          }),
            1);
  EXPECT_TRUE(ground.until(
      [&] {
        return ground.ruza.output().find(
                   "RwAssembly::checkChildrenStateOn: Only 2 devices in correct mode") !=
               std::string::npos;
      },
      5s));
  // The service keeps one command open per object: MODE_OFF waits until the transition's
  // command timed out (60 s), then ends it.
  ASSERT_TRUE(reaches(ground, 0, 100s)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(normal, 8)) << ground.ruza.output();
  EXPECT_TRUE(wheelSwitchIs(ground, false)) << ground.problem.str();
}
