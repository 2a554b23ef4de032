#include <gtest/gtest.h>

#include "framework/core/ipc/EventMessage.h"
#include "framework/fdir/health/HealthTable.h"
#include "mission/acs/DualLaneAssemblyBase.h"
#include "sim/power/SimPowerSwitcher.h"
#include "tests/framework/fdir/ModeTestSupport.h"
#include "tests/mission/acs/AssemblyCommander.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/ManualUptime.h"

using namespace modetest;

namespace {

constexpr ObjectId ASSEMBLY_ID = 0x73FF0001;
constexpr ObjectId CHILD_A = 0x44FF0101;
constexpr ObjectId CHILD_B = 0x44FF0102;
constexpr ObjectId SWITCHER_ID = 0x44FF01F0;
constexpr uint8_t SWITCH_A = 7;
constexpr uint8_t SWITCH_B = 16;

constexpr Mode OFF = HasModesIF::MODE_OFF;
constexpr Mode ON = HasModesIF::MODE_ON;
constexpr Mode NORMAL = HasModesIF::MODE_NORMAL;
constexpr Submode A = duallane::A_SIDE;
constexpr Submode B = duallane::B_SIDE;
constexpr Submode DUAL = duallane::DUAL_MODE;

constexpr Event PWR_TIMEOUT = event::makeEvent(128, 2, SEVERITY_MEDIUM);
constexpr Event SIDE_SWITCH_REFUSED = event::makeEvent(128, 3, SEVERITY_LOW);
constexpr Event OTHER_SIDE_FAILED = event::makeEvent(128, 0, SEVERITY_HIGH);

constexpr EventId CHANGING_MODE = 7400;
constexpr EventId MODE_INFO = 7401;
constexpr EventId CANT_KEEP_MODE = 7404;
constexpr EventId TRYING_RECOVERY = 7510;
constexpr EventId RECOVERY_STEP = 7511;
constexpr EventId RECOVERY_DONE = 7512;

// One child per side: the side's child takes the mode, the other goes off; dual takes both.
class TwoSideAssembly : public DualLaneAssemblyBase {
 public:
  explicit TwoSideAssembly(PowerSwitchIF* switcher)
      : DualLaneAssemblyBase(ASSEMBLY_ID, NO_OBJECT, switcher, SWITCH_A, SWITCH_B, PWR_TIMEOUT,
                             SIDE_SWITCH_REFUSED, OTHER_SIDE_FAILED) {}
  ReturnCode initialize() override {
    ReturnCode result = addChild(CHILD_A);
    if (result == RESULT_OK) result = addChild(CHILD_B);
    return result == RESULT_OK ? DualLaneAssemblyBase::initialize() : result;
  }
  ReturnCode sendChildCommands(Mode m, Submode s) override {
    const bool recovering = recoveryState == RECOVERY_SWITCH_OFF;
    const bool on = !recovering && (m == ON || m == NORMAL);
    FixedModeTable<2> table;
    table.insert(ModeListEntry(CHILD_A, on && s != B ? m : OFF, 0));
    table.insert(ModeListEntry(CHILD_B, on && s != A ? m : OFF, 0));
    commandChildrenFromTable(table, 0);
    return RESULT_OK;
  }
  ReturnCode checkChildrenStateOn(Mode m, Submode s) override {
    const bool aOk = childrenMap[CHILD_A].mode == m;
    const bool bOk = childrenMap[CHILD_B].mode == m;
    const bool ok = s == A ? aOk : s == B ? bOk : (aOk || bOk);
    return ok ? RESULT_OK : CHILDREN_NOT_IN_TARGET_STATE;
  }
  Mode heldMode() const { return mode; }
  Submode heldSubmode() const { return submode; }
};

class DualLaneAssembly : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::ManualUptime::install(1'000'000);
    for (SystemObject* object : std::initializer_list<SystemObject*>{&childA, &childB, &assembly}) {
      ASSERT_EQ(object->initialize(), RESULT_OK);
    }
    events.drain();
  }
  void TearDown() override {
    testsupport::ManualUptime::uninstall();
  }
  // One pass of the assembly and its children, 100 ms of uptime apart.
  void cycle(int n = 1) {
    for (int i = 0; i < n; i++) {
      testsupport::ManualUptime::advanceMs(100);
      assembly.performOperation(0);
      childA.performOperation(0);
      childB.performOperation(0);
    }
  }
  void command(Mode mode, Submode submode) {
    commander.command(assembly.getCommandQueueId(), mode, submode);
  }
  CommandMessage reply(int n = 20) { return commander.reply(n); }
  void expectReached(Mode mode, Submode submode) {
    CommandMessage answer = reply();
    EXPECT_EQ(answer.getCommandId(), ModeMessage::MODE_REPLY_REACHED) << std::hex
                                                                      << answer.getCommandId();
    EXPECT_EQ(assembly.heldMode(), mode);
    EXPECT_EQ(assembly.heldSubmode(), submode);
  }
  void bringTo(Mode mode, Submode submode) {
    command(mode, submode);
    expectReached(mode, submode);
    cycle(2);
    events.drain();
    switcher.clearCommandLog();
  }
  std::vector<RaisedEvent> raised() { return summary(events.drain(ASSEMBLY_ID)); }
  bool on(uint8_t sw) { return switcher.getSwitchState(sw) == PowerSwitchIF::SWITCH_STATE_ON; }

  EventSink events;
  HealthTable healthTable{objects::HEALTH_TABLE};
  SimPowerSwitcher switcher{SWITCHER_ID, 0, 1000};
  TwoSideAssembly assembly{&switcher};
  TestChild childA{CHILD_A, ASSEMBLY_ID};
  TestChild childB{CHILD_B, ASSEMBLY_ID};
  AssemblyCommander commander{[this] { cycle(); }};
};

using Log = std::vector<std::pair<uint8_t, bool>>;

}  // namespace

// The lanes first, then the children; the mode is reached with both.
TEST_F(DualLaneAssembly, SwitchesTheLaneOnBeforeTheChildren) {
  command(NORMAL, A);
  cycle();
  EXPECT_EQ(switcher.commandLog(), (Log{{SWITCH_A, true}}));
  expectReached(NORMAL, A);
  EXPECT_EQ(childA.mode, NORMAL);
  EXPECT_EQ(childB.mode, OFF);
  EXPECT_EQ(raised(), (std::vector<RaisedEvent>{{CHANGING_MODE, NORMAL, A}, {MODE_INFO, NORMAL, A}}));
}

// A direct side switch is refused with its event; through dual mode it is allowed. Submodes
// above dual fail; off takes submode 0 only.
TEST_F(DualLaneAssembly, SideSwitchGoesThroughDualMode) {
  bringTo(NORMAL, A);
  command(NORMAL, B);
  CommandMessage refused = reply();
  EXPECT_EQ(refused.getCommandId(), ModeMessage::MODE_REPLY_CANT_REACH);
  EXPECT_EQ(refused.getParameter(), HasModesIF::MODE_TRANSITION_REFUSED);
  EXPECT_EQ(raised(), (std::vector<RaisedEvent>{{3 + 12800, 0, 0}}));
  command(NORMAL, 3);
  EXPECT_EQ(reply().getParameter(), RESULT_FAILED);
  command(OFF, 1);
  EXPECT_EQ(reply().getParameter(), HasModesIF::SUBMODE_INVALID);
  bringTo(NORMAL, DUAL);
  EXPECT_TRUE(on(SWITCH_A) && on(SWITCH_B));
  command(NORMAL, B);
  expectReached(NORMAL, B);
  EXPECT_FALSE(on(SWITCH_A));
  EXPECT_TRUE(on(SWITCH_B));
  EXPECT_EQ(childA.mode, OFF);
  EXPECT_EQ(childB.mode, NORMAL);
}

// Off: the children first, the lanes after; the mode is reached once both read off.
TEST_F(DualLaneAssembly, OffSwitchesTheLanesAfterTheChildren) {
  bringTo(NORMAL, DUAL);
  command(OFF, 0);
  expectReached(OFF, 0);
  EXPECT_EQ(childA.mode, OFF);
  EXPECT_EQ(childB.mode, OFF);
  EXPECT_EQ(switcher.commandLog(), (Log{{SWITCH_A, false}, {SWITCH_B, false}}));
}

// A child losing its mode moves the assembly to the other side; when that side cannot take the
// mode either, the assembly goes to both sides with the other-side event.
TEST_F(DualLaneAssembly, LostModeFallsBackToTheOtherSideThenToBoth) {
  bringTo(NORMAL, A);
  childB.refuse = true;
  childA.dropToOff = true;
  testsupport::CaptureStdout out;
  cycle(30);
  out.stop();
  EXPECT_EQ(assembly.heldMode(), NORMAL);
  EXPECT_EQ(assembly.heldSubmode(), DUAL);
  EXPECT_EQ(childA.mode, NORMAL);
  std::vector<RaisedEvent> seen = raised();
  auto has = [&](RaisedEvent e) { return std::find(seen.begin(), seen.end(), e) != seen.end(); };
  EXPECT_TRUE(has({CANT_KEEP_MODE, NORMAL, A}));
  EXPECT_TRUE(has({12800, NORMAL, B}));
  EXPECT_TRUE(has({MODE_INFO, NORMAL, DUAL}));
  EXPECT_TRUE(on(SWITCH_A) && on(SWITCH_B));
}

// A failed start from off falls back to off (submode 0), not to a side of off.
TEST_F(DualLaneAssembly, FailedStartFromOffGoesBackToOff) {
  childA.refuse = true;
  childB.refuse = true;
  testsupport::CaptureStdout out;
  command(NORMAL, A);
  cycle(30);
  out.stop();
  std::vector<RaisedEvent> seen = raised();
  auto has = [&](RaisedEvent e) { return std::find(seen.begin(), seen.end(), e) != seen.end(); };
  EXPECT_TRUE(has({CANT_KEEP_MODE, OFF, 0}));
  EXPECT_EQ(assembly.heldMode(), OFF);
}

// A stuck switch: each mode command ends with the time-out event and an answer that keeps the
// mode; the second also prints its line; nothing repeats while no command comes.
TEST_F(DualLaneAssembly, StuckSwitchAnswersEveryModeCommandOnce) {
  switcher.setStuck(SWITCH_A, true);
  command(NORMAL, A);
  cycle(49);
  CommandMessage none;
  EXPECT_NE(commander.queue->receiveMessage(&none), RESULT_OK);
  cycle(2);
  CommandMessage first = reply(1);
  EXPECT_EQ(first.getCommandId(), ModeMessage::MODE_REPLY_WRONG_MODE);
  EXPECT_EQ(ModeMessage::readMode(&first), OFF);
  EXPECT_EQ(raised(), (std::vector<RaisedEvent>{{12802, 0, 0}}));
  testsupport::CaptureStdout out;
  command(NORMAL, A);
  cycle(52);
  CommandMessage second = reply(1);
  EXPECT_EQ(second.getCommandId(), ModeMessage::MODE_REPLY_WRONG_MODE);
  cycle(100);
  out.stop();
  EXPECT_EQ(raised(), (std::vector<RaisedEvent>{{12802, 0, 0}}));
  size_t lines = 0;
  for (const std::string& line : testsupport::logLines(out.text())) {
    if (line == "WARNING: Timeout occured in power state machine") lines++;
  }
  EXPECT_EQ(lines, 1u) << out.text();
  EXPECT_EQ(assembly.heldMode(), OFF);
}

// A child that needs recovery: both lanes off, then on again, before the base's recovery
// steps; the child is healthy and in the mode again at the end.
TEST_F(DualLaneAssembly, RecoveryPowerCyclesBothLanes) {
  bringTo(NORMAL, DUAL);
  childA.requestHealth = HEALTH_RECOVERY_NEEDED;
  // Cycle by cycle: how many switch commands had gone out when each event came.
  std::vector<std::pair<EventId, size_t>> seen;
  for (int i = 0; i < 40; i++) {
    cycle();
    for (const RaisedEvent& e : raised()) seen.emplace_back(e.id, switcher.commandLog().size());
  }
  EXPECT_EQ(switcher.commandLog(),
            (Log{{SWITCH_A, false}, {SWITCH_B, false}, {SWITCH_A, true}, {SWITCH_B, true}}));
  auto at = [&](EventId id) {
    for (const auto& [event, commands] : seen) {
      if (event == id) return static_cast<int>(commands);
    }
    return -1;
  };
  EXPECT_EQ(at(TRYING_RECOVERY), 0);
  // The lanes were off and on again before the base's recovery steps.
  EXPECT_EQ(at(RECOVERY_STEP), 4);
  EXPECT_EQ(at(RECOVERY_DONE), 4);
  EXPECT_EQ(healthTable.getHealthOf(CHILD_A), HEALTH_OK);
  EXPECT_EQ(childA.mode, NORMAL);
  EXPECT_EQ(assembly.getPowerCycleState(), DualLaneAssemblyBase::POWER_CYCLE_IDLE);
}

// The failure queue takes ten queries and refuses the eleventh; nobody reads it.
TEST_F(DualLaneAssembly, FailureQueueHoldsTenQueries) {
  QueueId failures = assembly.getFailureQueueId();
  ASSERT_NE(failures, NO_QUEUE);
  EventMessage query;
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(commander.queue->send(failures, &query), RESULT_OK) << i;
  }
  cycle(3);
  EXPECT_EQ(commander.queue->send(failures, &query), MessageQueueIF::QUEUE_FULL);
}
