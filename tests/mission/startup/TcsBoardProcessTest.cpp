#include <gtest/gtest.h>

#include "tests/support/GroundSession.h"
#include "tests/support/LogLines.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t TCS_BOARD_ASS = 0x73000003;
constexpr uint32_t PCDU_HANDLER = 0x442000A1;
// The PCDU handler's switch states (set 0) from byte 8 on: switch 0 is the TCS board.
constexpr size_t PCDU_TCS_BOARD = 8 + 0;
constexpr uint16_t MODE_TRANSITION_FAILED = 7403;
constexpr uint32_t CHILDREN_NOT_IN_TARGET_STATE = 0x12A1;

constexpr uint32_t RTDS[16] = {0x44420016, 0x44420017, 0x44420018, 0x44420019,
                               0x44420020, 0x44420021, 0x44420022, 0x44420023,
                               0x44420024, 0x44420025, 0x44420026, 0x44420027,
                               0x44420028, 0x44420029, 0x44420030, 0x44420031};
uint32_t rtd(uint32_t k) { return RTDS[k]; }

Bytes modeData(uint32_t object, uint32_t mode) {
  Bytes data;
  putBe32(data, object);
  putBe32(data, mode);
  data.push_back(0);
  return data;
}

bool boardSwitchIs(GroundSession& ground, uint8_t state) {
  std::vector<GroundSession::Housekeeping> power = {
      {PCDU_HANDLER, 0, false, [state](const Bytes& d) {
         return d.size() > PCDU_TCS_BOARD && d[PCDU_TCS_BOARD] == state;
       }}};
  return ground.housekeeping(power, 30s);
}

size_t transitionFailures(GroundSession& ground) {
  size_t n = 0;
  for (const EventReport& e : ground.events()) {
    n += e.id == MODE_TRANSITION_FAILED && e.reporter == TCS_BOARD_ASS &&
                 e.p1 == CHILDREN_NOT_IN_TARGET_STATE
             ? 1
             : 0;
  }
  return n;
}

}  // namespace

// The ground's normal for the TCS board: the board's channel goes on, all sixteen RTDs reach
// normal and the assembly reports it; off switches the board off again.
TEST(TcsBoardProcess, NormalPowersTheBoardAndTakesAllSixteenRtds) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  for (const std::string& line : logLines(ground.ruza.output())) {
    if (line.rfind("ERROR", 0) != 0 && line.rfind("WARNING", 0) != 0) continue;
    EXPECT_EQ(line.find("TCS_BOARD_ASS"), std::string::npos) << line;
    EXPECT_EQ(line.find("73000003"), std::string::npos) << line;
  }
  EXPECT_EQ(rtd(15), 0x44420031u);
  size_t before = ground.count(200, 6);
  ASSERT_TRUE(ground.client.sendAll(encodeTc(200, 1, modeData(TCS_BOARD_ASS, 2), ground.sequence++)));
  ASSERT_TRUE(ground.until([&] { return ground.count(200, 6) > before; }, 60s))
      << ground.ruza.output();
  const TmView* reply = ground.last(200, 6);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(be32(reply->sourceData, 0), TCS_BOARD_ASS);
  EXPECT_EQ(be32(reply->sourceData, 4), 2u);
  EXPECT_TRUE(boardSwitchIs(ground, 1)) << ground.problem.str();
  // Each RTD reads its model (20 + k degrees), valid: they are all in normal.
  std::vector<GroundSession::Housekeeping> sets;
  for (uint32_t k = 0; k < 16; k++) {
    sets.push_back({rtd(k), 1, false, [k](const Bytes& d) {
                      return d.size() == 8 + 4 + 4 + 1 + 1 + 1 &&
                             beFloat(d, 12) == 20.0f + static_cast<float>(k) && d.back() == 0x40;
                    }});
  }
  EXPECT_TRUE(ground.housekeeping(sets, 30s)) << ground.problem.str();
  before = ground.count(200, 6);
  ASSERT_TRUE(ground.client.sendAll(encodeTc(200, 1, modeData(TCS_BOARD_ASS, 0), ground.sequence++)));
  ASSERT_TRUE(ground.until([&] { return ground.count(200, 6) > before; }, 30s))
      << ground.ruza.output();
  EXPECT_TRUE(boardSwitchIs(ground, 0)) << ground.problem.str();
}

// Three RTDs faulty: the transition fails every cycle until off, which leaves the board off.
TEST(TcsBoardProcess, ThreeFaultyRtdsFailTheTransitionUntilOff) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  for (uint32_t k : {3u, 8u, 12u}) {
    Bytes faulty;
    putBe32(faulty, rtd(k));
    faulty.push_back(0);
    Bytes tc = encodeTc(201, 1, faulty, ground.sequence++);
    ASSERT_TRUE(ground.sendAndClose(tc)) << ground.ruza.output();
    ASSERT_TRUE(ground.reported(tc, 7)) << ground.ruza.output();
  }
  // Each health change makes the assembly command its children again; a normal command given
  // meanwhile is refused as busy, and given again.
  Bytes normal;
  auto sendNormal = [&] {
    normal = encodeTc(200, 1, modeData(TCS_BOARD_ASS, 2), ground.sequence++);
    return ground.client.sendAll(normal);
  };
  ASSERT_TRUE(sendNormal());
  ASSERT_TRUE(ground.until(
      [&] {
        if (ground.reported(normal, 2) || ground.reported(normal, 4) ||
            ground.reported(normal, 8)) {
          EXPECT_TRUE(sendNormal());
        }
        return transitionFailures(ground) >= 3;
      },
      60s))
      << ground.ruza.output();
  EXPECT_NE(ground.ruza.output().find(
                "TcsBoardAssembly::checkChildrenStateOn: 3 devices in wrong mode"),
            std::string::npos);
  // The service keeps one command per target open: the off waits until the normal command,
  // which never completes, has timed out (60 s).
  size_t before = ground.count(200, 6);
  ASSERT_TRUE(ground.client.sendAll(encodeTc(200, 1, modeData(TCS_BOARD_ASS, 0), ground.sequence++)));
  ASSERT_TRUE(ground.until([&] { return ground.count(200, 6) > before; }, 100s))
      << ground.ruza.output();
  EXPECT_TRUE(ground.reported(normal, 8));
  EXPECT_TRUE(boardSwitchIs(ground, 0)) << ground.problem.str();
  // No more failures once off: two cycles later the count stands.
  size_t failures = transitionFailures(ground);
  EXPECT_FALSE(ground.until([&] { return transitionFailures(ground) > failures; }, 2s));
}
