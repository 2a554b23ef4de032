/*
 * Exercises the two-switch group logic against a fake power switch that logs commands and reads.
 * The tests fill the fake's state map, hand its address to a switcher, then compare the logged
 * calls and the switcher's own state. Sending a command just brings the switcher into a waiting
 * state; a later poll has to find both switches in the wanted state before it settles. The fake
 * does not link commands to states, so a test plays the hardware by changing the map between
 * polls.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "framework/fdir/power/TwoSwitchPowerSwitcher.h"

namespace {

constexpr ReturnCode ON = PowerSwitchIF::SWITCH_STATE_ON;
constexpr ReturnCode OFF = PowerSwitchIF::SWITCH_STATE_OFF;
using Switcher = TwoSwitchPowerSwitcher;

// Switch states the test sets; commands are recorded, not carried out.
class TestPowerSwitch : public PowerSwitchIF {
 public:
  // Reports success but leaves the state map alone, so a commanded switch still reads its old
  // state until the test changes it.
  ReturnCode sendSwitchCommand(uint8_t switchNr, ReturnCode state) override {
    sent.emplace_back(switchNr, state);
    return RESULT_OK;
  }
  ReturnCode getSwitchState(uint8_t switchNr) override {
    // Logged before the lookup, so a read that fails is counted as well.
    reads.push_back(switchNr);
    auto it = states.find(switchNr);
    // A number missing from the map reads as RESULT_FAILED; leaving an entry out or erasing it is
    // how the tests produce an unreadable switch.
    return it == states.end() ? RESULT_FAILED : it->second;
  }
  uint32_t getSwitchSettleTimeMs() override { return 2000; }

  std::map<uint8_t, ReturnCode> states;
  std::vector<std::pair<uint8_t, ReturnCode>> sent;
  std::vector<uint8_t> reads;
};

// The fake does not override the fuse calls, so these results come from PowerSwitchIF itself. A
// state code holds the interface number in its high byte and its own number in the low one: 5 and
// 1 give 0x0501.
TEST(PowerSwitchIFTest, FusesAreNoOpsAndTheStatesAreCodesOfInterfaceFive) {
  TestPowerSwitch power;
  EXPECT_EQ(power.commandFuseOn(3), RESULT_OK);
  EXPECT_EQ(power.getFuseStatus(3), RESULT_OK);
  EXPECT_EQ(PowerSwitchIF::SWITCH_STATE_OFF, 0x0500);
  EXPECT_EQ(PowerSwitchIF::SWITCH_STATE_ON, 0x0501);
  EXPECT_EQ(PowerSwitchIF::SWITCH_STATE_TIMEOUT, 0x0502);
}

TEST(TwoSwitchPowerSwitcherTest, CombinedStateForEveryPairOfStates) {
  // RESULT_FAILED stands for a switch that cannot be read.
  const ReturnCode states[] = {ON, OFF, RESULT_FAILED};
  for (ReturnCode first : states) {
    for (ReturnCode second : states) {
      SCOPED_TRACE(std::to_string(first) + "/" + std::to_string(second));
      TestPowerSwitch power;
      if (first != RESULT_FAILED) power.states[4] = first;
      if (second != RESULT_FAILED) power.states[13] = second;
      Switcher switcher(&power, 4, 13, Switcher::SWITCHER_OFF);
      // Two equal readable states give that state. ON/OFF gives RESULT_FAILED, the same answer as
      // an unreadable switch, so a caller cannot tell the two apart.
      ReturnCode expected = (first == second && first != RESULT_FAILED) ? first : RESULT_FAILED;
      EXPECT_EQ(switcher.getCombinedSwitchState(), expected);
      // Both switches are read once and in order, even when the first read has already failed.
      EXPECT_EQ(power.reads, (std::vector<uint8_t>{4, 13}));
    }
  }
}

TEST(TwoSwitchPowerSwitcherTest, OneSwitchGroupReadsAndCommandsSwitchOneOnly) {
  for (ReturnCode state : {ON, OFF, RESULT_FAILED}) {
    TestPowerSwitch power;
    if (state != RESULT_FAILED) power.states[11] = state;
    // NO_SWITCH as the second number makes a group of one, whose combined state is whatever switch
    // 11 returns, failure included.
    Switcher switcher(&power, 11, Switcher::NO_SWITCH, Switcher::SWITCHER_OFF);
    EXPECT_EQ(switcher.getCombinedSwitchState(), state);
    EXPECT_EQ(power.reads, std::vector<uint8_t>{11});
  }
  TestPowerSwitch power;
  power.states[11] = OFF;
  Switcher switcher(&power, 11, Switcher::NO_SWITCH, Switcher::SWITCHER_OFF);
  switcher.switchOn(true);
  // Comparing the whole list also proves that no command goes out for the NO_SWITCH number.
  EXPECT_EQ(power.sent, (std::vector<std::pair<uint8_t, ReturnCode>>{{11, ON}}));
  EXPECT_EQ(switcher.getSwitcherState(), Switcher::SWITCHER_WAIT_ON);
}

TEST(TwoSwitchPowerSwitcherTest, SwitchingCommandsBothSwitchTwoFirstAndWaitsForBoth) {
  struct Case {
    const char* what;
    ReturnCode first, second;
    bool on;  // switchOn, else switchOff
    // True lets the switcher skip the commands and settle at once if the combined state is already
    // the wanted one; false sends them regardless.
    bool checkFirst;
    bool sends;
    Switcher::State after;
  };
  const Case cases[] = {
      {"on, already on, checked", ON, ON, true, true, false, Switcher::SWITCHER_ON},
      {"on, already on, unchecked", ON, ON, true, false, true, Switcher::SWITCHER_WAIT_ON},
      {"on, one of two on", ON, OFF, true, true, true, Switcher::SWITCHER_WAIT_ON},
      {"on, both off", OFF, OFF, true, true, true, Switcher::SWITCHER_WAIT_ON},
      {"off, already off, checked", OFF, OFF, false, true, false, Switcher::SWITCHER_OFF},
      {"off, already off, unchecked", OFF, OFF, false, false, true, Switcher::SWITCHER_WAIT_OFF},
      {"off, one of two on", OFF, ON, false, true, true, Switcher::SWITCHER_WAIT_OFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPowerSwitch power;
    power.states = {{7, c.first}, {16, c.second}};
    // Starts in the opposite settled state, so the state expected afterwards must come from the
    // call. For "on, already on, checked" it goes from SWITCHER_OFF straight to SWITCHER_ON with
    // nothing sent.
    Switcher switcher(&power, 7, 16, c.on ? Switcher::SWITCHER_OFF : Switcher::SWITCHER_ON);
    if (c.on) {
      switcher.switchOn(c.checkFirst);
    } else {
      switcher.switchOff(c.checkFirst);
    }
    EXPECT_EQ(switcher.getSwitcherState(), c.after);
    ReturnCode wanted = c.on ? ON : OFF;
    if (c.sends) {
      // The order counts here: switch 16, the second constructor number, is commanded before
      // switch 7. Both are commanded even if one already has the wanted state.
      EXPECT_EQ(power.sent,
                (std::vector<std::pair<uint8_t, ReturnCode>>{{16, wanted}, {7, wanted}}));
    } else {
      EXPECT_TRUE(power.sent.empty());
    }
  }
}

TEST(TwoSwitchPowerSwitcherTest, PollingMovesOnOnlyWhenBothSwitchesReadTheState) {
  TestPowerSwitch power;
  power.states = {{7, OFF}, {16, OFF}};
  Switcher switcher(&power, 7, 16, Switcher::SWITCHER_OFF);
  switcher.switchOn(true);
  ASSERT_EQ(switcher.getSwitcherState(), Switcher::SWITCHER_WAIT_ON);
  switcher.pollSwitchState();
  EXPECT_EQ(switcher.getSwitcherState(), Switcher::SWITCHER_WAIT_ON);
  // With 16 on and 7 still off the combined state is RESULT_FAILED, so the switcher keeps waiting.
  power.states[16] = ON;
  switcher.pollSwitchState();
  EXPECT_EQ(switcher.getSwitcherState(), Switcher::SWITCHER_WAIT_ON);
  power.states[7] = ON;
  switcher.pollSwitchState();
  EXPECT_EQ(switcher.getSwitcherState(), Switcher::SWITCHER_ON);

  switcher.switchOff(true);
  ASSERT_EQ(switcher.getSwitcherState(), Switcher::SWITCHER_WAIT_OFF);
  // Waiting for off, switches that read on change nothing; nor does a failing read.
  switcher.pollSwitchState();
  power.states.erase(7);
  switcher.pollSwitchState();
  EXPECT_EQ(switcher.getSwitcherState(), Switcher::SWITCHER_WAIT_OFF);
  // Replaces the whole map, which also makes the erased switch 7 readable again.
  power.states = {{7, OFF}, {16, OFF}};
  switcher.pollSwitchState();
  EXPECT_EQ(switcher.getSwitcherState(), Switcher::SWITCHER_OFF);
  // In a settled state polling does nothing, whatever the switches read.
  power.states = {{7, ON}, {16, ON}};
  switcher.pollSwitchState();
  EXPECT_EQ(switcher.getSwitcherState(), Switcher::SWITCHER_OFF);
}

TEST(TwoSwitchPowerSwitcherTest, WithoutASwitcherNothingIsSentAndTheStateReadsFailed) {
  Switcher switcher(nullptr, 1, 2, Switcher::SWITCHER_OFF);
  EXPECT_EQ(switcher.getCombinedSwitchState(), RESULT_FAILED);
  // The combined state fails without a power switch, so the check finds no reason to stop early
  // and the switcher enters its waiting state. Polling gets the same failure and cannot leave it.
  switcher.switchOn(true);
  EXPECT_EQ(switcher.getSwitcherState(), Switcher::SWITCHER_WAIT_ON);
  switcher.pollSwitchState();
  EXPECT_EQ(switcher.getSwitcherState(), Switcher::SWITCHER_WAIT_ON);
}

}  // namespace
