#include <gtest/gtest.h>

#include <map>

#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "mission/acs/AcsBoardAssembly.h"
#include "mission/acs/AcsBoardFdir.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/objectIds.h"
#include "sim/power/SimPowerSwitcher.h"
#include "tests/framework/fdir/ModeTestSupport.h"
#include "tests/mission/acs/AssemblyCommander.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/ManualUptime.h"

using namespace modetest;

namespace {

constexpr Mode OFF = HasModesIF::MODE_OFF;
constexpr Mode ON = HasModesIF::MODE_ON;
constexpr Mode NORMAL = HasModesIF::MODE_NORMAL;
constexpr Submode A = duallane::A_SIDE;
constexpr Submode B = duallane::B_SIDE;
constexpr Submode DUAL = duallane::DUAL_MODE;
constexpr ObjectId SWITCHER_ID = 0x44FF02F0;

// The GNSS lines as the assembly drives them, in order; a line can be made to fail.
class RecordingGpio : public GpioIF {
 public:
  ReturnCode addGpios(GpioCookie*) override { return RESULT_OK; }
  ReturnCode pullHigh(GpioId id) override { return drive(id, 1); }
  ReturnCode pullLow(GpioId id) override { return drive(id, 0); }
  ReturnCode readGpio(GpioId id, int* state) override {
    *state = levels[id];
    return RESULT_OK;
  }
  ReturnCode drive(GpioId id, int level) {
    writes.emplace_back(id, level);
    if (failing == id) return RESULT_FAILED;
    levels[id] = level;
    return RESULT_OK;
  }
  std::vector<std::pair<GpioId, int>> writes;
  std::map<GpioId, int> levels;
  int failing = -1;
};

// Exposes the check for the table of cases.
class TestAcsBoard : public AcsBoardAssembly {
 public:
  using AcsBoardAssembly::AcsBoardAssembly;
  using AcsBoardAssembly::checkChildrenStateOn;
  Mode heldMode() const { return mode; }
  Submode heldSubmode() const { return submode; }
};

AcsBoardHelper boardHelper() { return ObjectFactory::acsBoardChildren(); }

// The nine children as stand-ins with real mode and health helpers, in the helper's order.
class AcsBoardAssemblyTest : public testing::Test {
 protected:
  enum Child { MGM0, MGM1, MGM2, MGM3, GYRO0, GYRO1, GYRO2, GYRO3, GPS };

  void SetUp() override {
    testsupport::ManualUptime::install(1'000'000);
    const AcsBoardHelper h = boardHelper();
    const ObjectId ids[] = {h.mgm0Lis3IdSideA, h.mgm1Rm3100IdSideA, h.mgm2Lis3IdSideB,
                            h.mgm3Rm3100IdSideB, h.gyro0AdisIdSideA, h.gyro1L3gIdSideA,
                            h.gyro2AdisIdSideB,  h.gyro3L3gIdSideB,  h.gpsId};
    for (ObjectId id : ids) {
      children.push_back(std::make_unique<TestChild>(id, objects::ACS_BOARD_ASS));
    }
    for (auto& child : children) ASSERT_EQ(child->initialize(), RESULT_OK);
    ASSERT_EQ(assembly.initialize(), RESULT_OK);
    events.drain();
  }
  void TearDown() override {
    testsupport::ManualUptime::uninstall();
  }
  void cycle(int n = 1) {
    for (int i = 0; i < n; i++) {
      testsupport::ManualUptime::advanceMs(100);
      assembly.performOperation(0);
      for (auto& child : children) child->performOperation(0);
    }
  }
  void command(Mode mode, Submode submode) {
    commander.command(assembly.getCommandQueueId(), mode, submode);
  }
  CommandMessage reply(int n = 30) { return commander.reply(n); }
  void bringTo(Mode mode, Submode submode) {
    command(mode, submode);
    CommandMessage answer = reply();
    ASSERT_EQ(answer.getCommandId(), ModeMessage::MODE_REPLY_REACHED) << std::hex
                                                                      << answer.getCommandId();
    cycle(2);
    events.drain();
  }
  // What a child reports to the assembly about its mode, without commanding it.
  void report(Child child, Mode mode) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_REPLY_INFO, mode, 0);
    message.setSenderId(children[child]->getCommandQueueId());
    assembly.handleModeReply(&message);
  }
  TestChild& child(Child c) { return *children[c]; }
  std::vector<RaisedEvent> raised() { return summary(events.drain(objects::ACS_BOARD_ASS)); }
  bool on(uint8_t sw) { return switcher.getSwitchState(sw) == PowerSwitchIF::SWITCH_STATE_ON; }

  EventSink events;
  HealthTable healthTable{objects::HEALTH_TABLE};
  SimPowerSwitcher switcher{SWITCHER_ID, 0, 1000};
  RecordingGpio gpio;
  TestAcsBoard assembly{objects::ACS_BOARD_ASS, NO_OBJECT, &switcher, boardHelper(), &gpio};
  std::vector<std::unique_ptr<TestChild>> children;
  AssemblyCommander commander{[this] { cycle(); }};
};

using Writes = std::vector<std::pair<GpioId, int>>;

}  // namespace

// Normal on side A from off: switch 7, then the first table (MGM 0, 1, gyroscopes 0, 1 and the
// GPS controller on), then the second (the four sensors normal; the controller stays on and is
// not commanded again); the GNSS lines select receiver 0 and hold receiver 1 in reset.
TEST_F(AcsBoardAssemblyTest, NormalOnSideATakesTwoTables) {
  command(NORMAL, A);
  CommandMessage answer = reply();
  EXPECT_EQ(answer.getCommandId(), ModeMessage::MODE_REPLY_REACHED);
  EXPECT_TRUE(on(acsSwitches::ACS_BOARD_A_SIDE));
  EXPECT_FALSE(on(acsSwitches::ACS_BOARD_B_SIDE));
  for (Child c : {MGM0, MGM1, GYRO0, GYRO1}) {
    EXPECT_EQ(child(c).mode, NORMAL) << c;
    EXPECT_EQ(child(c).commands, 2) << c;
  }
  for (Child c : {MGM2, MGM3, GYRO2, GYRO3}) {
    // Their mode was not known yet: commanded off once.
    EXPECT_EQ(child(c).mode, OFF) << c;
    EXPECT_EQ(child(c).lastCommanded, OFF) << c;
  }
  EXPECT_EQ(child(GPS).mode, ON);
  EXPECT_EQ(child(GPS).commands, 1);
  // Both tables drive the lines the same way.
  const Writes sideA = {{acsBoard::RESET_GNSS_0, 1}, {acsBoard::RESET_GNSS_1, 0},
                        {acsBoard::GNSS_MUX_SELECT, 0}};
  ASSERT_EQ(gpio.writes.size(), 6u);
  EXPECT_EQ(Writes(gpio.writes.begin(), gpio.writes.begin() + 3), sideA);
  EXPECT_EQ(Writes(gpio.writes.begin() + 3, gpio.writes.end()), sideA);
  EXPECT_EQ(assembly.heldMode(), NORMAL);
  EXPECT_EQ(assembly.heldSubmode(), A);
}

// To side B through dual mode: the A side's switch goes off, receiver 1 runs and is selected.
TEST_F(AcsBoardAssemblyTest, SideBThroughDualMode) {
  bringTo(NORMAL, A);
  command(NORMAL, B);
  CommandMessage refused = reply();
  EXPECT_EQ(refused.getParameter(), HasModesIF::MODE_TRANSITION_REFUSED);
  EXPECT_EQ(raised(), (std::vector<RaisedEvent>{{12803, 0, 0}}));
  bringTo(NORMAL, DUAL);
  for (auto& c : children) EXPECT_EQ(c->mode, c.get() == &child(GPS) ? ON : NORMAL);
  gpio.writes.clear();
  bringTo(NORMAL, B);
  EXPECT_FALSE(on(acsSwitches::ACS_BOARD_A_SIDE));
  EXPECT_TRUE(on(acsSwitches::ACS_BOARD_B_SIDE));
  EXPECT_EQ(child(MGM0).mode, OFF);
  EXPECT_EQ(child(GYRO3).mode, NORMAL);
  ASSERT_GE(gpio.writes.size(), 3u);
  EXPECT_EQ(Writes(gpio.writes.begin(), gpio.writes.begin() + 3),
            (Writes{{acsBoard::RESET_GNSS_0, 0}, {acsBoard::RESET_GNSS_1, 1},
                    {acsBoard::GNSS_MUX_SELECT, 1}}));
  bringTo(OFF, 0);
  EXPECT_FALSE(on(acsSwitches::ACS_BOARD_A_SIDE) || on(acsSwitches::ACS_BOARD_B_SIDE));
  for (auto& c : children) EXPECT_EQ(c->mode, OFF);
}

// The side checks: one gyroscope and one magnetometer of the side in the mode and the GPS
// controller on; the controller in normal fails. Dual mode passes always and tells a lack once.
TEST_F(AcsBoardAssemblyTest, ChildrenChecks) {
  struct Case {
    const char* name;
    Submode submode;
    std::vector<std::pair<Child, Mode>> modes;
    ReturnCode expected;
  };
  const ReturnCode FAILS = AssemblyBase::CHILDREN_NOT_IN_TARGET_STATE;
  const Case cases[] = {
      {"gyro 1, MGM 0, GPS on", A, {{GYRO1, NORMAL}, {MGM0, NORMAL}, {GPS, ON}}, RESULT_OK},
      {"GPS normal", A, {{GYRO1, NORMAL}, {MGM0, NORMAL}, {GPS, NORMAL}}, FAILS},
      {"no gyro", A, {{MGM1, NORMAL}, {GPS, ON}}, FAILS},
      {"B side on A's", B, {{GYRO1, NORMAL}, {MGM0, NORMAL}, {GPS, ON}}, FAILS},
      {"gyro 2, MGM 3, GPS on", B, {{GYRO2, NORMAL}, {MGM3, NORMAL}, {GPS, ON}}, RESULT_OK},
  };
  for (const Case& c : cases) {
    for (Child each : {MGM0, MGM1, MGM2, MGM3, GYRO0, GYRO1, GYRO2, GYRO3, GPS}) report(each, OFF);
    for (auto [who, mode] : c.modes) report(who, mode);
    EXPECT_EQ(assembly.checkChildrenStateOn(NORMAL, c.submode), c.expected) << c.name;
  }
  for (Child each : {MGM0, MGM1, MGM2, MGM3, GYRO0, GYRO1, GYRO2, GYRO3, GPS}) report(each, OFF);
  report(MGM2, NORMAL);
  report(GPS, ON);
  EXPECT_EQ(assembly.checkChildrenStateOn(NORMAL, DUAL), RESULT_OK);
  EXPECT_EQ(assembly.checkChildrenStateOn(NORMAL, DUAL), RESULT_OK);
  EXPECT_EQ(raised(), (std::vector<RaisedEvent>{{12801, 0, 0}}));
}

// A faulty GPS controller is left off and the lines untouched; the side check then fails, and
// a failed start from off falls back to off.
TEST_F(AcsBoardAssemblyTest, FaultyGpsLeavesTheLinesAlone) {
  healthTable.setHealthOf(objects::GPS_CONTROLLER, HEALTH_FAULTY);
  command(NORMAL, A);
  cycle(40);
  EXPECT_TRUE(gpio.writes.empty());
  EXPECT_NE(child(GPS).mode, ON);
  EXPECT_NE(child(GPS).lastCommanded, ON);
  std::vector<RaisedEvent> seen = raised();
  EXPECT_NE(std::find(seen.begin(), seen.end(), RaisedEvent{7404, OFF, 0}), seen.end());
  EXPECT_EQ(assembly.heldMode(), OFF);
  CommandMessage answer;
  while (commander.queue->receiveMessage(&answer) == RESULT_OK) {
  }
}

// A failing line is printed and the rest is driven all the same.
TEST_F(AcsBoardAssemblyTest, GnssLineFailureIsPrintedAndIgnored) {
  gpio.failing = acsBoard::RESET_GNSS_1;
  testsupport::CaptureStdout out;
  command(NORMAL, A);
  CommandMessage answer = reply();
  out.stop();
  EXPECT_EQ(answer.getCommandId(), ModeMessage::MODE_REPLY_REACHED);
  size_t lines = 0;
  for (const std::string& line : testsupport::logLines(out.text())) {
    if (line == "ERROR: AcsBoardAssembly::handleNormalOrOnModeCmd: Could not pull nReset pinof "
                "GNSS 1 low (unused GNSS)") {
      lines++;
    }
  }
  EXPECT_EQ(lines, 2u) << out.text();
  EXPECT_EQ(gpio.levels[acsBoard::GNSS_MUX_SELECT], 0);
}

// The sensors' isolation asks the assembly, whose failure queue nobody reads: the eleventh
// query is refused and counted by the sensor's own isolation.
TEST_F(AcsBoardAssemblyTest, EleventhUnansweredQueryIsCountedByTheSensor) {
  AcsBoardFdir fdir(objects::MGM_0_LIS3_HANDLER);
  ASSERT_EQ(fdir.initialize(), RESULT_OK);
  for (int i = 0; i < 11; i++) {
    fdir.raiseEvent(DeviceHandlerIF::DEVICE_MISSED_REPLY, 0, 0);
    fdir.processEventQueue();
  }
  EXPECT_EQ(fdir.refusedConfirmationQueries(), 1u);
  events.drain();
}
