/*
 * Steps DualLanePowerStateMachine by hand against a simulated switcher and a manual clock, so
 * switch delays and time-outs pass without real waiting. A test gives the target with start(),
 * calls performStep() and moves the clock between steps. It then compares the returned op code
 * with the machine's state, the switch states and the commands the switcher recorded. The clock is
 * shared by machine and switcher, so one advance moves both the switch delay and the time-out.
 */
#include <gtest/gtest.h>

#include "mission/acs/PowerStateMachine.h"
#include "sim/power/SimPowerSwitcher.h"
#include "tests/support/ManualUptime.h"

namespace {

constexpr ReturnCode ON = PowerSwitchIF::SWITCH_STATE_ON;
constexpr ReturnCode OFF = PowerSwitchIF::SWITCH_STATE_OFF;

class PowerStateMachineTest : public testing::Test {
 protected:
  // gtest constructs the members before SetUp(), so the switcher and the machine exist before the
  // manual clock starts at 1000 ms.
  void SetUp() override { testsupport::ManualUptime::install(1000); }
  void TearDown() override { testsupport::ManualUptime::uninstall(); }
  // With a delay of 0 a commanded switch needs no clock advance before it reads its new state.
  SimPowerSwitcher switcher{0x44FF00F5, 0, 1000};
  // Declared after the switcher whose address it keeps, so it is also destroyed first.
  DualLanePowerStateMachine machine{3, 4, &switcher, 5000};
};

TEST_F(PowerStateMachineTest, PatternsOfTheSubmodes) {
  struct Case {
    Mode mode;
    Submode submode;
    ReturnCode a;
    ReturnCode b;
    PowerStateMachineOpCode reached;
  } cases[] = {
      {HasModesIF::MODE_ON, duallane::A_SIDE, ON, OFF, PowerStateMachineOpCode::ON_REACHED},
      {HasModesIF::MODE_NORMAL, duallane::B_SIDE, OFF, ON, PowerStateMachineOpCode::ON_REACHED},
      {HasModesIF::MODE_ON, duallane::DUAL_MODE, ON, ON, PowerStateMachineOpCode::ON_REACHED},
      {HasModesIF::MODE_OFF, 0, OFF, OFF, PowerStateMachineOpCode::OFF_REACHED},
  };
  // The rows share one machine and switcher, so their order matters: the B side row starts with
  // switch 3 on and must turn it off, and the last row starts with both on.
  for (const Case& c : cases) {
    machine.start(c.mode, c.submode);
    PowerStateMachineOpCode first = machine.performStep();
    PowerStateMachineOpCode second = machine.performStep();
    EXPECT_EQ(switcher.getSwitchState(3), c.a);
    EXPECT_EQ(switcher.getSwitchState(4), c.b);
    // Either step may be the one that first reports the result.
    EXPECT_TRUE(first == c.reached || second == c.reached);
    // Off ends in IDLE, not DONE, yet the next step must still return OFF_REACHED.
    EXPECT_EQ(machine.getState(), c.mode == HasModesIF::MODE_OFF ? PowerStateMachineState::IDLE
                                                                  : PowerStateMachineState::DONE);
    // Reached: the result stays without further commands.
    uint32_t commands = switcher.commandsReceived(3) + switcher.commandsReceived(4);
    EXPECT_EQ(machine.performStep(), c.reached);
    EXPECT_EQ(switcher.commandsReceived(3) + switcher.commandsReceived(4), commands);
  }
}

TEST_F(PowerStateMachineTest, TimeOutRepeatsUntilReset) {
  switcher.setStuck(3, true);
  machine.start(HasModesIF::MODE_ON, duallane::A_SIDE);
  EXPECT_EQ(machine.performStep(), PowerStateMachineOpCode::NONE);
  // The command went out at 1000 ms, so this is 4999 ms of 5000; the 2 ms below make it 5001.
  testsupport::ManualUptime::advanceMs(4999);
  EXPECT_EQ(machine.performStep(), PowerStateMachineOpCode::NONE);
  testsupport::ManualUptime::advanceMs(2);
  EXPECT_EQ(machine.performStep(), PowerStateMachineOpCode::TIMED_OUT);
  EXPECT_EQ(machine.performStep(), PowerStateMachineOpCode::TIMED_OUT);
  // A time-out does not end the transition: the machine stays active, and sends no second command,
  // until reset().
  EXPECT_TRUE(machine.isActive());
  EXPECT_EQ(switcher.commandsReceived(3), 1u);
  machine.reset();
  EXPECT_EQ(machine.performStep(), PowerStateMachineOpCode::NONE);
  EXPECT_FALSE(machine.isActive());
}

// Side B from side A on: A off first, then B on; nothing is reached until both read so.
TEST_F(PowerStateMachineTest, SideBFromSideA) {
  SimPowerSwitcher slow{0x44FF00F6, 300, 1000};
  DualLanePowerStateMachine lanes{3, 4, &slow, 5000};
  slow.forceState(3, true);
  slow.clearCommandLog();
  lanes.start(HasModesIF::MODE_NORMAL, duallane::B_SIDE);
  EXPECT_EQ(lanes.performStep(), PowerStateMachineOpCode::NONE);
  // Both commands leave in the same step, without waiting for switch 3 to read off.
  EXPECT_EQ(slow.commandLog(), (std::vector<std::pair<uint8_t, bool>>{{3, false}, {4, true}}));
  // 200 ms is short of the 300 ms delay; the second advance makes it 400.
  testsupport::ManualUptime::advanceMs(200);
  EXPECT_EQ(lanes.performStep(), PowerStateMachineOpCode::NONE);
  EXPECT_EQ(lanes.getState(), PowerStateMachineState::CHECKING);
  testsupport::ManualUptime::advanceMs(200);
  EXPECT_EQ(lanes.performStep(), PowerStateMachineOpCode::ON_REACHED);
  EXPECT_EQ(lanes.getState(), PowerStateMachineState::DONE);
  EXPECT_EQ(slow.commandLog().size(), 2u);
}

// Timed out 5000 ms after the commands went out, not after the start.
TEST_F(PowerStateMachineTest, TimeOutCountsFromTheCommands) {
  switcher.setStuck(4, true);
  machine.start(HasModesIF::MODE_ON, duallane::B_SIDE);
  // The commands go out at 4000 ms. At 8999 ms, 7999 after the start, the machine still waits; at
  // 9001 it times out.
  testsupport::ManualUptime::advanceMs(3000);
  EXPECT_EQ(machine.performStep(), PowerStateMachineOpCode::NONE);
  testsupport::ManualUptime::advanceMs(4999);
  EXPECT_EQ(machine.performStep(), PowerStateMachineOpCode::NONE);
  testsupport::ManualUptime::advanceMs(2);
  EXPECT_EQ(machine.performStep(), PowerStateMachineOpCode::TIMED_OUT);
}

// A submode without a pattern commands nothing and times out 5000 ms after the start.
TEST_F(PowerStateMachineTest, SubmodeWithoutPatternOnlyTimesOut) {
  machine.start(HasModesIF::MODE_ON, 5);
  EXPECT_EQ(machine.performStep(), PowerStateMachineOpCode::NONE);
  EXPECT_TRUE(switcher.commandLog().empty());
  // The machine goes on to CHECKING even though it had nothing to command.
  EXPECT_EQ(machine.getState(), PowerStateMachineState::CHECKING);
  testsupport::ManualUptime::advanceMs(5001);
  EXPECT_EQ(machine.performStep(), PowerStateMachineOpCode::TIMED_OUT);
  EXPECT_TRUE(switcher.commandLog().empty());
}

TEST_F(PowerStateMachineTest, WithoutASwitcherItOnlyTimesOut) {
  // A null switcher must be tolerated in every step; the limit here is 100 ms, so 101 is enough.
  DualLanePowerStateMachine orphan{3, 4, nullptr, 100};
  orphan.start(HasModesIF::MODE_ON, duallane::A_SIDE);
  EXPECT_EQ(orphan.performStep(), PowerStateMachineOpCode::NONE);
  testsupport::ManualUptime::advanceMs(101);
  EXPECT_EQ(orphan.performStep(), PowerStateMachineOpCode::TIMED_OUT);
}

}  // namespace
