/*
 * Tests how a device handler changes modes: which commands it accepts, the intermediate modes it
 * passes, what the power switches are told, and how failures, health and heaters follow. The
 * fixtures send mode messages, run periods with or without moving the clock, and compare the mode
 * history, answers, events and switch log. Power waits and transition limits depend on elapsed
 * time, so those cases move the clock with each period. Helpers that bring the handler to a
 * starting mode also discard what this produced. A test that supplies its own failure isolation
 * releases the handler first, because the isolation is a local of the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/devicehandlers/DeviceHandlerThermalSet.h"
#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"
#include "framework/fdir/failure/ObservedEvents.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "sim/comif/SimCookie.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/ManualUptime.h"
#include "tests/support/TestDeviceHandler.h"

using namespace testdevice;
using testsupport::ManualUptime;
using testsupport::Received;
using testsupport::SeenEvent;
using DH = DeviceHandlerBase;

namespace {

constexpr Mode OFF = HasModesIF::MODE_OFF, ON = HasModesIF::MODE_ON,
               NORMAL = HasModesIF::MODE_NORMAL, RAW = HasModesIF::MODE_RAW,
               STUCK_ON = HasModesIF::MODE_STUCK_ON;
// At 20 ms per period a switch command takes effect in the second period after it. The transition
// limit of 300 ms is 15 periods, and the default 60 periods of settle() make 1200 ms, enough for a
// transition to run into its limit.
constexpr uint32_t SWITCH_DELAY_MS = 30;
constexpr uint32_t SETTLE_MS = 200;
constexpr uint32_t TRANSITION_TIMEOUT_MS = 300;
constexpr uint32_t PERIOD_MS = 20;

SeenEvent changing(Mode m) { return {HasModesIF::CHANGING_MODE, m, 0}; }
SeenEvent info(Mode m) { return {HasModesIF::MODE_INFO, m, 0}; }
SeenEvent transitionFailed(ReturnCode reason) {
  return {HasModesIF::MODE_TRANSITION_FAILED, reason, 0};
}

// Counts and reports like the default isolation, and never reacts: for cases about the base's
// own time-outs, which the isolation's recovery (switching the device off and on) would mix in.
class WatchingIsolation : public DeviceHandlerFailureIsolation {
 public:
  using DeviceHandlerFailureIsolation::DeviceHandlerFailureIsolation;

 protected:
  void react(Event reason) override { (void)reason; }
};

class DeviceHandlerModesTest : public testsupport::DeviceHandlerRig {
 protected:
  // Script, switches and isolation are set before adopt(), so they are in place when the handler
  // is initialised. An isolation passed in stays the caller's: it must outlive the handler. The
  // positive period counts make start-up and shut-down last long enough to be seen in the history.
  void build(bool withSwitches = true, FailureIsolationBase* isolation = nullptr) {
    auto h = std::make_unique<TestDeviceHandler>(HANDLER_ID, COM_IF_ID, new SimCookie(ADDRESS));
    if (isolation != nullptr) {
      h->setFailureIsolation(isolation);
    }
    h->script.transitionTimeoutMs = TRANSITION_TIMEOUT_MS;
    h->script.startUpPeriods = 2;
    h->script.shutDownPeriods = 1;
    if (withSwitches) {
      h->script.switches = {3, 5};
      h->usePowerSwitcher(&switcher);
    }
    switcher.setSwitchDelayMs(SWITCH_DELAY_MS);
    switcher.setSettleTimeMs(SETTLE_MS);
    dh = h.get();
    adopt(std::move(h));
  }

  // Periods of PERIOD_MS until the handler rests in a mode that is not transitional.
  void settle(int maxPeriods = 60) {
    for (int i = 0; i < maxPeriods; i++) {
      // A period runs before the mode is looked at. A command just sent is still queued and the
      // handler still rests in its old mode, so checking first would return at once.
      cycleAfterMs(PERIOD_MS);
      // Gives up silently after maxPeriods, so callers check the mode themselves.
      if ((dh->currentMode() & (DH::POWER_TRANSITION_BIT | DH::DEVICE_TRANSITION_BIT)) == 0) {
        return;
      }
    }
  }

  std::vector<Received> modeReplies() {
    std::vector<Received> got;
    for (Received& r : replies()) {
      got.push_back(r);
    }
    return got;
  }

  std::vector<SeenEvent> modeEvents() {
    // Narrowed to mode matters, so that health and communication events do not disturb comparisons
    // of whole lists.
    return eventsOf({HasModesIF::CHANGING_MODE, HasModesIF::MODE_INFO,
                     HasModesIF::MODE_TRANSITION_FAILED, HasModesIF::OBJECT_IN_INVALID_MODE,
                     observedevents::SWITCH_WENT_OFF});
  }

  void goTo(Mode target) {
    // Normal is refused from off, so the way there leads over on.
    if (target == NORMAL && dh->currentMode() == OFF) {
      goTo(ON);
    }
    sendMode(target);
    settle();
    ASSERT_EQ(dh->currentMode(), target);
    // Leaves no answers, events or history of the preparation, but the switcher's command log
    // keeps growing.
    replies();
    events();
    dh->modeHistory.clear();
  }

  TestDeviceHandler* dh = nullptr;
};

TEST_F(DeviceHandlerModesTest, AcceptanceOfModeCommands) {
  build();
  const ReturnCode OK = RESULT_OK, BUSY = HasModesIF::MODE_BUSY_IN_TRANSITION,
                   REFUSED = HasModesIF::MODE_TRANSITION_REFUSED,
                   SUBMODE = HasModesIF::SUBMODE_INVALID, INVALID = HasModesIF::MODE_INVALID;
  struct Command {
    Mode mode;
    Submode submode;
  };
  const Command commands[] = {{OFF, 0}, {ON, 0}, {NORMAL, 0}, {RAW, 0}, {ON, 1}, {5, 0}};
  struct Row {
    Mode current;
    ReturnCode expected[6];
  };
  // Each row gives the results for the six commands in the order above. A transition answers busy
  // before the command is looked at, so even mode 5 gets no other code. Stuck on is checked before
  // mode and submode too, and lets only off through. In the resting modes a wrong submode and an
  // unknown mode have codes of their own.
  const Row rows[] = {
      {OFF, {OK, OK, REFUSED, OK, SUBMODE, INVALID}},
      {ON, {OK, OK, OK, OK, SUBMODE, INVALID}},
      {NORMAL, {OK, OK, OK, OK, SUBMODE, INVALID}},
      {RAW, {OK, OK, OK, OK, SUBMODE, INVALID}},
      {STUCK_ON, {OK, REFUSED, REFUSED, REFUSED, REFUSED, REFUSED}},
      {DH::MODE_STARTING_UP, {BUSY, BUSY, BUSY, BUSY, BUSY, BUSY}},
      {DH::MODE_WAIT_POWER_OFF, {BUSY, BUSY, BUSY, BUSY, BUSY, BUSY}},
      {DH::TRANSITION_TO_NORMAL, {BUSY, BUSY, BUSY, BUSY, BUSY, BUSY}},
  };
  for (const Row& row : rows) {
    // Sets the mode directly, since the transitional ones could not be held still long enough by
    // commands.
    dh->forceMode(row.current);
    for (size_t i = 0; i < 6; i++) {
      uint32_t ms = 0;
      EXPECT_EQ(dh->validateModeCommand(commands[i].mode, commands[i].submode, &ms),
                row.expected[i])
          << "current " << row.current << " commanded " << commands[i].mode << "/"
          << int(commands[i].submode);
    }
  }
  dh->forceMode(OFF);
}

TEST_F(DeviceHandlerModesTest, OffOnNormalOffThroughEveryIntermediateMode) {
  build();
  sendMode(ON);
  // The command has been taken by now, but the answer is due when the mode is reached, not when
  // the transition begins.
  cycle();
  EXPECT_EQ(replies().size(), 0u);
  settle();
  EXPECT_EQ(dh->modeHistory, (std::vector<Mode>{DH::MODE_SWITCHING_ON, DH::MODE_WAIT_POWER_ON,
                                                DH::MODE_STARTING_UP, DH::TRANSITION_TO_ON, ON}));
  // Switched from the last to the first.
  EXPECT_EQ(switcher.commandLog(),
            (std::vector<std::pair<uint8_t, bool>>{{5, true}, {3, true}}));
  std::vector<Received> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(got[0].p1, ON);
  EXPECT_EQ(modeEvents(), (std::vector<SeenEvent>{changing(ON), info(ON)}));
  // Two periods of start-up are scripted, so the hook is called again until it is done; a single
  // call would mean that the handler did not wait.
  EXPECT_GE(dh->startUpCalls, 3u);

  dh->modeHistory.clear();
  sendMode(NORMAL);
  cycle();
  // No power is involved, so the transitional mode and the target fall into the same period.
  EXPECT_EQ(dh->modeHistory, (std::vector<Mode>{DH::TRANSITION_TO_NORMAL, NORMAL}));
  got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(modeEvents(), (std::vector<SeenEvent>{changing(NORMAL), info(NORMAL)}));

  dh->modeHistory.clear();
  sendMode(OFF);
  settle();
  EXPECT_EQ(dh->modeHistory,
            (std::vector<Mode>{DH::MODE_SHUTTING_DOWN, DH::MODE_SWITCHING_OFF,
                               DH::MODE_WAIT_POWER_OFF, DH::MODE_POWER_OFF_DONE, OFF}));
  // The log was not cleared, so the two commands of switching on come first. Switching off uses
  // the same order, 5 before 3.
  EXPECT_EQ(switcher.commandLog(), (std::vector<std::pair<uint8_t, bool>>{
                                       {5, true}, {3, true}, {5, false}, {3, false}}));
  got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(got[0].p1, OFF);
  EXPECT_EQ(modeEvents(), (std::vector<SeenEvent>{changing(OFF), info(OFF)}));
}

TEST_F(DeviceHandlerModesTest, HandlerWithoutSwitchesPassesThePowerWaitsInOnePeriodEach) {
  build(false);
  // The script is read while the handler runs, so it can still be changed after build().
  dh->script.startUpPeriods = 0;
  dh->script.shutDownPeriods = 0;
  sendMode(ON);
  // The clock is not moved: with no switch to wait for, each power wait must end in its own period
  // rather than by elapsed time.
  cycle(3);
  EXPECT_EQ(dh->currentMode(), ON);
  sendMode(OFF);
  cycle(4);
  EXPECT_EQ(dh->currentMode(), OFF);
  replies();
}

TEST_F(DeviceHandlerModesTest, PowerAndTransitionTimeouts) {
  // breakIt disturbs one thing after the starting mode has been reached, so the preparation itself
  // runs undisturbed. A period count of -1 stands for a hook that is never done.
  struct Case {
    const char* name;
    Mode from;
    Mode commanded;
    void (*breakIt)(TestDeviceHandler&, SimPowerSwitcher&);
    std::vector<SeenEvent> failures;
    Mode endsIn;
    CommandId reply;
  };
  // A failed transition ends in a resting mode and the commander is told which one: off after a
  // failed switching on or start-up, on after a failed change to normal, stuck on when the power
  // does not go away. For the first row one stuck switch is enough, as a single switch that reads
  // off keeps the device from reading on.
  const Case cases[] = {
      {"a switch that never comes on", OFF, ON,
       [](TestDeviceHandler&, SimPowerSwitcher& s) { s.setStuck(3, true); },
       {transitionFailed(PowerSwitchIF::SWITCH_STATE_TIMEOUT)}, OFF,
       ModeMessage::MODE_REPLY_WRONG_MODE},
      // One switch that reads off is enough to read the device off: both stay on.
      {"switches that never go off", ON, OFF,
       [](TestDeviceHandler&, SimPowerSwitcher& s) {
         s.setStuck(3, true);
         s.setStuck(5, true);
       },
       {transitionFailed(PowerSwitchIF::SWITCH_STATE_TIMEOUT)}, STUCK_ON,
       ModeMessage::MODE_REPLY_WRONG_MODE},
      {"a start-up that is too slow", OFF, ON,
       [](TestDeviceHandler& h, SimPowerSwitcher&) { h.script.startUpPeriods = -1; },
       {transitionFailed(DH::TRANSITION_TIMED_OUT)}, OFF, ModeMessage::MODE_REPLY_WRONG_MODE},
      {"a device transition that is too slow", ON, NORMAL,
       [](TestDeviceHandler& h, SimPowerSwitcher&) { h.script.transitionPeriods = -1; },
       {transitionFailed(DH::TRANSITION_TIMED_OUT)}, ON, ModeMessage::MODE_REPLY_WRONG_MODE},
  };
  WatchingIsolation isolation(HANDLER_ID, NO_OBJECT);
  build(true, &isolation);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dh->setHealthState(HEALTH_OK);
    // Takes back what the row before disturbed. The whole script is replaced, so the settings
    // needed here are given again.
    dh->script = Script{};
    dh->script.switches = {3, 5};
    dh->script.transitionTimeoutMs = TRANSITION_TIMEOUT_MS;
    dh->script.startUpPeriods = 2;
    switcher.setStuck(3, false);
    switcher.setStuck(5, false);
    if (c.from != dh->currentMode()) {
      // From stuck on, the switches are first forced to read off so that the commanded off can
      // succeed. The row's own starting mode is commanded after that.
      if (dh->currentMode() == STUCK_ON) {
        switcher.forceState(3, false);
        switcher.forceState(5, false);
        goTo(OFF);
      }
      goTo(c.from);
    }
    c.breakIt(*dh, switcher);
    sendMode(c.commanded);
    // Up to 2000 ms, which leaves room for the 300 ms limit and the switching off that follows it.
    settle(100);
    EXPECT_EQ(dh->currentMode(), c.endsIn);
    std::vector<SeenEvent> failures = eventsOf({HasModesIF::MODE_TRANSITION_FAILED});
    EXPECT_EQ(failures, c.failures);
    std::vector<Received> got = replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, c.reply);
    EXPECT_EQ(got[0].p1, c.endsIn);
  }
  // Stuck on: only off may be commanded; it runs the shut-down and the power-off again.
  ASSERT_EQ(dh->currentMode(), ON);
  // The last row left the transition without an end.
  dh->script.transitionPeriods = 0;
  dh->setHealthState(HEALTH_OK);
  switcher.setStuck(3, true);
  switcher.setStuck(5, true);
  sendMode(OFF);
  settle(100);
  ASSERT_EQ(dh->currentMode(), STUCK_ON);
  replies();
  events();
  sendMode(ON);
  cycle();
  std::vector<Received> refused = replies();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].id, ModeMessage::MODE_REPLY_CANT_REACH);
  EXPECT_EQ(refused[0].p1, HasModesIF::MODE_TRANSITION_REFUSED);
  switcher.setStuck(3, false);
  switcher.setStuck(5, false);
  // Compared afterwards to prove that the shut-down hook ran again, and not just the switching.
  uint32_t shutDowns = dh->shutDownCalls;
  dh->modeHistory.clear();
  sendMode(OFF);
  settle(100);
  EXPECT_EQ(dh->currentMode(), OFF);
  EXPECT_GT(dh->shutDownCalls, shutDowns);
  EXPECT_EQ(dh->modeHistory.front(), DH::MODE_SHUTTING_DOWN);
  replies();
  // The isolation is this case's own: the handler goes before it.
  handler.reset();
}

// Without an assembly nobody acts on HEALTH_RECOVERY_NEEDED: the isolation switches its
// handler off, waits its off time, gives the health back and returns it to normal, so the
// handler's later failures are reported and judged again.
TEST_F(DeviceHandlerModesTest, IsolationWithoutParentRecoversItsHandlerItself) {
  using Fdir = DeviceHandlerFailureIsolation;
  build();
  goTo(NORMAL);
  // The handler made this isolation itself, so it is reached through the base pointer that the
  // test class keeps.
  auto* fdir = static_cast<Fdir*>(dh->fdirInstance);
  fdir->raiseEvent(DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT, 0, 0);
  cycle();
  EXPECT_EQ(dh->getHealthState(), HEALTH_RECOVERY_NEEDED);
  ASSERT_TRUE(cycleUntilRecovered(NORMAL, PERIOD_MS, 200));
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_IDLE);
  EXPECT_EQ(fdir->getOwnRecovery(), Fdir::OwnRecovery::IDLE);
  // The recovery is a full round through off and on back to normal, each reported once.
  EXPECT_EQ(eventsOf({HasModesIF::MODE_INFO}),
            (std::vector<SeenEvent>{info(OFF), info(ON), info(NORMAL)}));
  // Off for the off time at least, all switches commanded off and on again.
  EXPECT_NE(std::find(dh->modeHistory.begin(), dh->modeHistory.end(), DH::MODE_SWITCHING_OFF),
            dh->modeHistory.end());
  EXPECT_NE(std::find(dh->modeHistory.begin(), dh->modeHistory.end(), DH::MODE_SWITCHING_ON),
            dh->modeHistory.end());

  // The next cause within the recovery window gives the device up: reported, switched off,
  // and once it announced MODE_OFF its failures are reported again (taken without reaction).
  fdir->raiseEvent(HasModesIF::MODE_TRANSITION_FAILED, 7, 0);
  // settle() returns after one period if the handler has not left normal yet. The cycles after it
  // let the isolation's command be taken, and the second call then follows the switching off to
  // its end.
  settle(20);
  cycle(3);
  settle(20);
  EXPECT_EQ(dh->currentMode(), OFF);
  EXPECT_EQ(dh->getHealthState(), HEALTH_FAULTY);
  EXPECT_EQ(eventsOf({Fdir::FDIR_TURNS_OFF_DEVICE, HasModesIF::MODE_TRANSITION_FAILED}),
            (std::vector<SeenEvent>{transitionFailed(7),
                                    {Fdir::FDIR_TURNS_OFF_DEVICE, 7403, 0}}));
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_IDLE);
  fdir->raiseEvent(HasModesIF::MODE_TRANSITION_FAILED, 8, 0);
  cycle();
  EXPECT_EQ(eventsOf({HasModesIF::MODE_TRANSITION_FAILED}),
            (std::vector<SeenEvent>{transitionFailed(8)}));
  EXPECT_EQ(dh->currentMode(), OFF);
  replies();
}

// A parent (an assembly) runs the recovery: the isolation only asks for it.
TEST_F(DeviceHandlerModesTest, IsolationWithParentLeavesTheRecoveryToIt) {
  using Fdir = DeviceHandlerFailureIsolation;
  // A small object with a queue for failure messages, enough for the isolation to find a parent
  // under the id. It never reads the queue, so the request for recovery stays unanswered. It is
  // declared before the isolation and therefore destroyed after it.
  struct Parent : SystemObject, ConfirmsFailuresIF {
    Parent()
        : SystemObject(0x44FF0077),
          queue(QueueFactory::singleton()->newMessageQueue(10, EventMessage::EVENT_MESSAGE_SIZE)) {}
    ~Parent() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
    QueueId getFailureQueueId() override { return queue->getQueueId(); }
    MessageQueueIF* queue;
  } parent;
  Fdir isolation(HANDLER_ID, parent.getIdentifier());
  build(true, &isolation);
  goTo(NORMAL);
  isolation.raiseEvent(DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT, 0, 0);
  // 100 periods are 2 seconds. An isolation acting by itself would have switched the handler off
  // in that time.
  for (int i = 0; i < 100; i++) cycleAfterMs(PERIOD_MS);
  EXPECT_EQ(dh->currentMode(), NORMAL);
  EXPECT_EQ(dh->getHealthState(), HEALTH_RECOVERY_NEEDED);
  EXPECT_EQ(isolation.getFdirState(), Fdir::FDIR_RECOVERING);
  // The isolation is local to this test and goes before the fixture does, so the handler has to be
  // released here.
  handler.reset();
}

// A device that is being powered down may still talk: while the base waits for its switches
// to read off, an unrequested reply raises nothing; in any other mode it is reported.
TEST_F(DeviceHandlerModesTest, UnrequestedReplyIsSilentOnlyWhileWaitingForPowerOff) {
  build();
  goTo(NORMAL);
  switcher.setStuck(3, true);
  sendMode(OFF);
  // Stops in the first period that shows the waiting mode. The reply is read one period later, and
  // the mode is asserted again then, since the silence would prove nothing if the handler had
  // moved on.
  for (int i = 0; i < 20 && dh->currentMode() != DH::MODE_WAIT_POWER_OFF; i++) {
    cycleAfterMs(PERIOD_MS);
  }
  ASSERT_EQ(dh->currentMode(), DH::MODE_WAIT_POWER_OFF);
  events();
  device.queueReply(valueFrame(1));
  cycleAfterMs(PERIOD_MS);
  ASSERT_EQ(dh->currentMode(), DH::MODE_WAIT_POWER_OFF);
  EXPECT_EQ(events(), std::vector<SeenEvent>{});
  switcher.setStuck(3, false);
  settle();
  ASSERT_EQ(dh->currentMode(), OFF);
  replies();
  goTo(RAW);
  goTo(OFF);
  goTo(ON);
  device.queueReply(valueFrame(1));
  cycle();
  EXPECT_EQ(events(), (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_UNREQUESTED_REPLY,
                                               CMD_READ, 0}}));
  goTo(OFF);
}

TEST_F(DeviceHandlerModesTest, SwitchWentOffIsRaisedOncePerStay) {
  build();
  goTo(NORMAL);
  // The switch reads off during five cycles, yet one event is raised.
  switcher.forceState(3, false);
  cycle(5);
  EXPECT_EQ(modeEvents(), (std::vector<SeenEvent>{{observedevents::SWITCH_WENT_OFF, 0, 0}}));
  // Without a power confirmation the failure isolation does nothing about it.
  EXPECT_EQ(dh->getHealthState(), HEALTH_OK);
  // Coming back on does not arm the report again within the same stay.
  switcher.forceState(3, true);
  cycle(2);
  switcher.forceState(3, false);
  cycle(2);
  EXPECT_EQ(modeEvents(), std::vector<SeenEvent>{});
  // Restored before the next change, so that the switching starts from a device that reads on.
  // Leaving the mode and returning makes the event possible again, this time through switch 5.
  switcher.forceState(3, true);
  goTo(OFF);
  goTo(ON);
  switcher.forceState(5, false);
  cycle(3);
  EXPECT_EQ(modeEvents(), (std::vector<SeenEvent>{{observedevents::SWITCH_WENT_OFF, 0, 0}}));
  switcher.forceState(5, true);
  goTo(OFF);
}

TEST_F(DeviceHandlerModesTest, EnteringOffEndsExecutingCommandsWithoutAnswerPeriodicStayArmed) {
  build();
  goTo(NORMAL);
  device.onCommand({CMD_STREAM}, {frame(REPLY_PERIODIC, {1})});
  sendAction(CMD_STREAM);
  cycle();
  replies();
  // Gets no reply from the device, so it is still executing when the handler is told to switch
  // off.
  sendAction(CMD_SLOW);
  cycle();
  ASSERT_TRUE(dh->isExecuting(CMD_SLOW));
  replies();
  sendMode(OFF);
  settle();
  EXPECT_EQ(dh->currentMode(), OFF);
  EXPECT_FALSE(dh->isExecuting(CMD_SLOW));
  // The sole answer is the one to the mode command. A commander of CMD_SLOW that waits for a
  // completion does not get one.
  std::vector<Received> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, ModeMessage::MODE_REPLY_REACHED);
  events();
  // The stream's reply stays armed and goes on timing out while off.
  cycle(PERIODIC_DELAY_CYCLES);
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_MISSED_REPLY}),
            (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_MISSED_REPLY, REPLY_PERIODIC, 0}}));
  dh->enablePeriodic(false);
}

// Readers in other tasks see the invalid state at once.
TEST_F(DeviceHandlerModesTest, ModeChangeCommitsInvalidDatasets) {
  build();
  goTo(NORMAL);
  device.onCommand({CMD_READ}, {valueFrame(11)});
  sendAction(CMD_READ);
  cycle();
  replies();
  // Has its own copy of the values, read from the pool, so it sees the change only if the handler
  // has committed it.
  ValueSet view(HANDLER_ID);
  ASSERT_EQ(view.read(), RESULT_OK);
  EXPECT_TRUE(view.value.isDataValid());
  EXPECT_EQ(view.value.value, 11u);
  view.commit();
  sendMode(OFF);
  settle();
  replies();
  ASSERT_EQ(view.read(), RESULT_OK);
  EXPECT_FALSE(view.value.isDataValid());
  view.commit();
}

TEST_F(DeviceHandlerModesTest, RawFromOffAtOnceAndOffInOffPowersOffAgain) {
  build();
  sendMode(RAW);
  cycle();
  EXPECT_EQ(dh->currentMode(), RAW);
  // Raw mode is entered without touching the power, and it is announced without a preceding event
  // for a change.
  EXPECT_TRUE(switcher.commandLog().empty());
  EXPECT_EQ(modeEvents(), (std::vector<SeenEvent>{info(RAW)}));
  goTo(OFF);
  // Off commanded in off is carried out, not just confirmed: the switches are commanded again and
  // both events are raised. The shut-down of the device is left out, as it is already off.
  sendMode(OFF);
  settle();
  EXPECT_EQ(dh->modeHistory, (std::vector<Mode>{DH::MODE_SWITCHING_OFF, DH::MODE_WAIT_POWER_OFF,
                                                DH::MODE_POWER_OFF_DONE, OFF}));
  EXPECT_EQ(modeEvents(), (std::vector<SeenEvent>{changing(OFF), info(OFF)}));
  replies();
}

TEST_F(DeviceHandlerModesTest, InvalidModeValueIsReplacedBySwitchingOff) {
  build();
  dh->forceMode(36);
  // Drops what forcing the mode raised, so the first event seen below comes from the handler's own
  // check in the next period.
  events();
  settle();
  EXPECT_EQ(dh->currentMode(), OFF);
  std::vector<SeenEvent> seen = modeEvents();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), (SeenEvent{HasModesIF::OBJECT_IN_INVALID_MODE, 36, 0}));
}

TEST_F(DeviceHandlerModesTest, SwitchOnAfterTaskCreationAnswersNobody) {
  // Set up by hand instead of through build(), so that the request is made before initialisation
  // and the mode can be seen right after the task context is initialised, before the first cycle.
  auto h = std::make_unique<TestDeviceHandler>(HANDLER_ID, COM_IF_ID, new SimCookie(ADDRESS));
  h->switchOnAfterTaskCreation();
  dh = h.get();
  handler = std::move(h);
  ASSERT_EQ(handler->initialize(), RESULT_OK);
  handler->initializeInTaskContext();
  EXPECT_EQ(dh->currentMode(), DH::MODE_SWITCHING_ON);
  cycle(3);
  EXPECT_EQ(dh->currentMode(), ON);
  // No message asked for this change, so there is no one to answer; the events are raised all the
  // same.
  EXPECT_EQ(replies().size(), 0u);
  EXPECT_EQ(modeEvents(), (std::vector<SeenEvent>{changing(ON), info(ON)}));
}

TEST_F(DeviceHandlerModesTest, HealthGoesThroughTheHealthHelper) {
  build();
  EXPECT_EQ(dh->setHealthState(HEALTH_FAULTY), RESULT_OK);
  EXPECT_EQ(healthTable.getHealthOf(HANDLER_ID), HEALTH_FAULTY);
  dh->handOverToExternalControl();
  EXPECT_EQ(dh->getHealthState(), HEALTH_EXTERNALLY_CONTROLLED);
  // Each event gives the new health first and the old one second, so the second event starts from
  // the state the first one ended in.
  EXPECT_EQ(eventsOf({HasHealthIF::HEALTH_INFO}),
            (std::vector<SeenEvent>{{HasHealthIF::HEALTH_INFO, HEALTH_FAULTY, HEALTH_OK},
                                    {HasHealthIF::HEALTH_INFO, HEALTH_EXTERNALLY_CONTROLLED,
                                     HEALTH_FAULTY}}));
}

}  // namespace

namespace {

constexpr LocalPoolId THERMAL_STATE_ID = 10;
constexpr LocalPoolId HEATER_REQUEST_ID = 11;
constexpr SetId THERMAL_SET_ID = 0x40;

// Adds a thermal set to the test handler. The set is built on the handler itself, and
// useThermalSet() has to be called before the handler is adopted so that initialisation already
// finds it.
class ThermalDeviceHandler : public TestDeviceHandler {
 public:
  using TestDeviceHandler::TestDeviceHandler;
  DeviceHandlerThermalSet thermal{this, THERMAL_SET_ID, THERMAL_STATE_ID, HEATER_REQUEST_ID};
  void useThermalSet() { thermalSet = &thermal; }
};

class DeviceHandlerThermalTest : public testsupport::DeviceHandlerRig {
 protected:
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    auto h = std::make_unique<ThermalDeviceHandler>(HANDLER_ID, COM_IF_ID, new SimCookie(ADDRESS));
    h->useThermalSet();
    dh = h.get();
    adopt(std::move(h));
  }
  // Writes as another task would, through its own view of the same pool entries. Reading comes
  // first, and both values are marked valid before the commit makes them visible.
  void setThermal(int8_t state, uint8_t request) {
    DeviceHandlerThermalSet view(dh, THERMAL_SET_ID, THERMAL_STATE_ID, HEATER_REQUEST_ID);
    ASSERT_EQ(view.read(), RESULT_OK);
    view.thermalState.value = state;
    view.heaterRequest.value = request;
    view.setDataValid(true, true);
    ASSERT_EQ(view.commit(), RESULT_OK);
  }
  // Returns the request together with its validity, since a heater controller needs both.
  std::pair<uint8_t, bool> heaterRequest() {
    DeviceHandlerThermalSet view(dh, THERMAL_SET_ID, THERMAL_STATE_ID, HEATER_REQUEST_ID);
    EXPECT_EQ(view.read(), RESULT_OK);
    std::pair<uint8_t, bool> got{view.heaterRequest.value, view.heaterRequest.isDataValid()};
    view.commit();
    return got;
  }
  ThermalDeviceHandler* dh = nullptr;
};

TEST_F(DeviceHandlerThermalTest, SwitchOnOnlyInAnOperatingStateAndHeatersFollowTheMode) {
  struct Case {
    int8_t state;
    uint8_t request;
    ReturnCode expected;
  };
  // State 5 is refused with a normal request but accepted when the request says to ignore it.
  // States 0 and 10 are accepted as operating ones.
  const Case cases[] = {
      {5, 0, DH::TEMPERATURE_OUT_OF_OPERATING_RANGE},
      {-3, 1, DH::TEMPERATURE_OUT_OF_OPERATING_RANGE},
      {5, DeviceHandlerThermalSet::HEATER_REQUEST_IGNORED, RESULT_OK},
      {0, 0, RESULT_OK},
      {10, 0, RESULT_OK},
  };
  for (const Case& c : cases) {
    setThermal(c.state, c.request);
    uint32_t ms = 0;
    EXPECT_EQ(dh->validateModeCommand(ON, 0, &ms), c.expected) << int(c.state);
    std::vector<SeenEvent> seen = eventsOf({observedevents::TEMP_NOT_IN_OP_RANGE});
    if (c.expected == RESULT_OK) {
      EXPECT_TRUE(seen.empty());
    } else {
      // The event carries the state as an unsigned word with its sign extended: 5 stays 5, and -3
      // becomes 0xFFFFFFFD.
      EXPECT_EQ(seen, (std::vector<SeenEvent>{{observedevents::TEMP_NOT_IN_OP_RANGE,
                                               static_cast<uint32_t>(c.state), 0}}));
    }
  }
  setThermal(0, 0);
  sendMode(ON);
  cycle();
  // Requested in the first cycle of switching on, long before the mode is reached.
  EXPECT_EQ(heaterRequest().first, DeviceHandlerThermalSet::HEATER_REQUEST_OPERATIONAL);
  cycle(6);
  ASSERT_EQ(dh->currentMode(), ON);
  sendMode(OFF);
  cycle(8);
  ASSERT_EQ(dh->currentMode(), OFF);
  // The flag matters as well: going off invalidates the handler's data, but the heater request
  // must stay valid to be followed.
  EXPECT_EQ(heaterRequest(),
            (std::pair<uint8_t, bool>{DeviceHandlerThermalSet::HEATER_REQUEST_NON_OPERATIONAL, true}));
  // An ignored request is left alone.
  setThermal(0, DeviceHandlerThermalSet::HEATER_REQUEST_IGNORED);
  sendMode(ON);
  cycle(8);
  sendMode(OFF);
  cycle(8);
  EXPECT_EQ(heaterRequest().first, DeviceHandlerThermalSet::HEATER_REQUEST_IGNORED);
  replies();
}

}  // namespace
