/*
 * Runs the solar array deployment handler against simulated GPIO lines and a simulated power
 * switcher, mostly on a hand-driven clock. A test builds the handler, queues an action message,
 * and steps cycles; the message has no effect until a cycle runs. Results are read from four
 * places: handler state, line levels, the switcher's command log, and the replies and events,
 * which are used up by reading. The last test swaps the manual clock for real uptime and a real
 * periodic task to measure the burn itself.
 */
#include "mission/power/SolarArrayDeploymentHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/fdir/action/ActionMessage.h"
#include "hal/linux/gpio/GpiodSeam.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "platform/SimulatedGpio.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/ManualUptime.h"

using namespace testsupport;

namespace {

constexpr ObjectId DEPL_ID = 0x444100A2;
constexpr ObjectId GPIO_ID = 0x49010005;
constexpr uint8_t MAIN_SWITCH = 14;
constexpr GpioId LINE_1 = 8;
constexpr GpioId LINE_2 = 9;
const char* const CHIP = "gpiochip0";
// Also bounds the wait for the main line: the timeout test sees no failure after 19999 ms and one
// after 20001 ms.
constexpr uint32_t SETTLE_MS = 20000;

using Handler = SolarArrayDeploymentHandler;

// The handler on the real GPIO interface over the simulated line table, with the simulated
// switcher as main line switcher and the rig's stores, event manager and commander.
class SolarArrayDeploymentTest : public DeviceHandlerRig {
 protected:
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    // The seam has to be in place before build() registers lines, so that the real GPIO interface
    // works on the simulated chip.
    gpioseam::setSeam(&platform::SimulatedGpioChips::seam());
    auto& chips = platform::SimulatedGpioChips::instance();
    ASSERT_TRUE(chips.addChip(CHIP, "zynq_gpio", 2));
    ASSERT_TRUE(chips.nameLine(CHIP, 0, "sa_dpl_0"));
    ASSERT_TRUE(chips.nameLine(CHIP, 1, "sa_dpl_1"));
    switcher.setSettleTimeMs(SETTLE_MS);
  }
  void TearDown() override {
    // The order matters: the handler goes before the interface it uses, the cookies after the
    // interface, and the seam is removed last, when no object is left that could still reach the
    // lines through it.
    depl.reset();
    // The interface uses a cookie it took for as long as it lives.
    gpio.reset();
    for (GpioCookie* cookie : handedOver) delete cookie;
    DeviceHandlerRig::TearDown();
    gpioseam::setSeam(nullptr);
  }

  // Creates and initialises the handler, expecting the given result. With firstCycle set it also
  // consumes the initial switch-off, so tests start with an empty command log; this is skipped
  // when initialisation fails or there is no switcher. A failed ASSERT in here leaves only this
  // helper, and the test body carries on.
  void build(ObjectId switcherId = SWITCHER_ID, ReturnCode expected = RESULT_OK,
             bool firstCycle = true) {
    auto* cookie = new GpioCookie();
    for (auto [id, name] : {std::pair{LINE_1, "sa_dpl_0"}, std::pair{LINE_2, "sa_dpl_1"}}) {
      ASSERT_EQ(cookie->addGpio(id, new GpiodRegularByLineName(name, "0x444100a2",
                                                               gpio::Direction::OUT,
                                                               gpio::Levels::LOW)),
                RESULT_OK);
    }
    depl = std::make_unique<Handler>(DEPL_ID, GPIO_ID, cookie, switcherId, MAIN_SWITCH, LINE_1,
                                     LINE_2, 1000);
    ReturnCode result = depl->initialize();
    // Only a cookie that reached the interface stays there.
    if (depl->linesRegistered()) handedOver.push_back(cookie);
    // Checked only after the cookie has been noted, so TearDown still deletes it when the result
    // is not the expected one.
    ASSERT_EQ(result, expected);
    if (firstCycle && result == RESULT_OK && switcherId != NO_OBJECT) {
      // The first cycle switches the main line off: a start after a restart during a burn.
      step();
      ASSERT_EQ(switcher.commandLog(), (std::vector<std::pair<uint8_t, bool>>{{MAIN_SWITCH, false}}));
      switcher.clearCommandLog();
    }
  }

  // The action takes no parameters, but its message still carries a store id, so an empty entry is
  // stored first.
  void send(ActionId id) {
    StoreId storeId = INVALID_STORE_ID;
    uint8_t none = 0;
    ASSERT_EQ(ipcStore.storeData(&storeId, &none, 0), RESULT_OK);
    CommandMessage message;
    ActionMessage::setCommand(&message, id, storeId);
    ASSERT_EQ(commander->sendFrom(depl->getCommandQueueId(), &message, commander->getQueueId()),
              RESULT_OK);
  }
  // Runs cycles without moving the manual clock, so no countdown can expire between them.
  void step(int n = 1) {
    for (int i = 0; i < n; i++) depl->performOperation(0);
  }
  // Advances the clock before each cycle, so n cycles cover n times ms in total.
  void stepAfterMs(uint32_t ms, int n = 1) {
    for (int i = 0; i < n; i++) {
      ManualUptime::advanceMs(ms);
      depl->performOperation(0);
    }
  }
  // Runs the event manager once to pass on what is pending, then empties the log queue. Events of
  // other reporters are dropped, and a second call returns only what was raised since.
  std::vector<Event> deplEvents() {
    eventManager.performOperation(0);
    std::vector<Event> seen;
    EventMessage message;
    while (eventLog->receiveMessage(&message) == RESULT_OK) {
      if (message.readReporter() == DEPL_ID) seen.push_back(message.readEvent());
    }
    return seen;
  }
  // Pairs each reply's id with its second parameter, which is 0 on success and the error code on a
  // failure. Reading removes the replies, so an empty result means nothing new since the last
  // call.
  std::vector<std::pair<CommandId, uint32_t>> actionReplies() {
    std::vector<std::pair<CommandId, uint32_t>> out;
    for (const Received& r : replies()) out.emplace_back(r.id, r.p2);
    return out;
  }
  int level(unsigned int offset) { return platform::SimulatedGpioChips::instance().level(CHIP, offset); }

  std::unique_ptr<LinuxLibgpioIF> gpio = std::make_unique<LinuxLibgpioIF>(GPIO_ID);
  std::vector<GpioCookie*> handedOver;
  std::unique_ptr<Handler> depl;
};

using Replies = std::vector<std::pair<CommandId, uint32_t>>;
constexpr CommandId DONE = ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS;
constexpr CommandId FAILED = ActionMessage::ACTION_REPLY_COMPLETION_FAILURE;
constexpr CommandId REFUSED = ActionMessage::ACTION_REPLY_STEP_FAILURE;

TEST_F(SolarArrayDeploymentTest, DeploymentRunsThroughEveryStateAndReportsSuccessOnce) {
  build();
  send(Handler::DEPLOY_SOLAR_ARRAY);
  step();
  EXPECT_EQ(depl->getState(), Handler::DEPL_SWITCH_MAIN_ON);
  // The first cycle took the action from the queue; two more bring the handler to the line state,
  // and the one after that pulls both lines high and starts the burn.
  step(2);
  EXPECT_EQ(depl->getState(), Handler::DEPL_SWITCH_LINES_ON);
  step();
  EXPECT_EQ(depl->getState(), Handler::DEPL_WAIT_BURN);
  EXPECT_EQ(level(0), 1);
  EXPECT_EQ(level(1), 1);
  // The burn time is 1000 ms: at 800 ms nothing may be reported yet, and the further 200 ms end it
  // exactly on the limit.
  stepAfterMs(800);
  EXPECT_TRUE(actionReplies().empty());
  stepAfterMs(200);
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  EXPECT_EQ(level(0), 0);
  EXPECT_EQ(level(1), 0);
  step();
  EXPECT_EQ(depl->getState(), Handler::DEPL_WAITING_ON_COMMAND);
  EXPECT_EQ(switcher.commandLog(),
            (std::vector<std::pair<uint8_t, bool>>{{MAIN_SWITCH, true}, {MAIN_SWITCH, false}}));
  EXPECT_TRUE(deplEvents().empty());
}

// A restart during a burn: the PDU kept the main line on and the lines were high. The first
// cycle switches the main line off and pulls both lines low, and nothing more follows.
TEST_F(SolarArrayDeploymentTest, FirstCycleAfterARestartLeavesNothingPowered) {
  switcher.forceState(MAIN_SWITCH, true);
  build(SWITCHER_ID, RESULT_OK, false);
  // Raised only after build(), because registering the cookie sets both lines up as low outputs.
  ASSERT_EQ(gpio->pullHigh(LINE_1), RESULT_OK);
  ASSERT_EQ(gpio->pullHigh(LINE_2), RESULT_OK);
  step();
  EXPECT_EQ(level(0), 0);
  EXPECT_EQ(level(1), 0);
  EXPECT_EQ(switcher.commandLog(),
            (std::vector<std::pair<uint8_t, bool>>{{MAIN_SWITCH, false}}));
  // More cycles must add no command, so the log stays at the single switch-off.
  stepAfterMs(100, 3);
  EXPECT_EQ(switcher.getSwitchState(MAIN_SWITCH), PowerSwitchIF::SWITCH_STATE_OFF);
  EXPECT_EQ(switcher.commandLog().size(), 1u);
  EXPECT_EQ(depl->getState(), Handler::DEPL_WAITING_ON_COMMAND);
  EXPECT_TRUE(deplEvents().empty());
}

TEST_F(SolarArrayDeploymentTest, BusyUnknownAndQueuedActions) {
  build();
  send(7);
  step();
  EXPECT_EQ(actionReplies(), (Replies{{REFUSED, Handler::DEPL_UNKNOWN_ACTION}}));
  send(Handler::DEPLOY_SOLAR_ARRAY);
  step();
  // Called directly, a running deployment answers busy. The same request sent as a message is not
  // refused but stays queued, which the rest of the test relies on.
  EXPECT_EQ(depl->executeActionCommand(Handler::DEPLOY_SOLAR_ARRAY, commander->getQueueId(),
                                       nullptr, 0),
            Handler::DEPL_BUSY);
  // A second deployment waits in the queue until the first is over.
  send(Handler::DEPLOY_SOLAR_ARRAY);
  // Three cycles reach the burn, the next one, 1000 ms later, ends it, and the last returns to
  // waiting without yet taking the queued action.
  step(3);
  stepAfterMs(1000, 2);
  EXPECT_EQ(depl->getState(), Handler::DEPL_WAITING_ON_COMMAND);
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  step();
  EXPECT_EQ(depl->getState(), Handler::DEPL_SWITCH_MAIN_ON);
  step(3);
  stepAfterMs(1000, 2);
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  // On and off per deployment, after the first cycle's off.
  EXPECT_EQ(switcher.commandsReceived(MAIN_SWITCH), 5u);
}

TEST_F(SolarArrayDeploymentTest, MainLineNeverOnTimesOutPullsNoLineAndSwitchesItOff) {
  build();
  switcher.setStuck(MAIN_SWITCH, true);
  // Drops the changes made during set-up, so that the loop below looks only at this deployment.
  platform::SimulatedGpioChips::instance().clearChanges();
  send(Handler::DEPLOY_SOLAR_ARRAY);
  step(2);
  // The wait is already running after two cycles. This stops 1 ms short of the limit, and the next
  // step goes 1 ms past it.
  stepAfterMs(SETTLE_MS - 1);
  EXPECT_TRUE(actionReplies().empty());
  stepAfterMs(2);
  EXPECT_EQ(actionReplies(), (Replies{{FAILED, Handler::DEPL_MAIN_SWITCH_ON_TIMEOUT}}));
  EXPECT_EQ(deplEvents(), (std::vector<Event>{Handler::MAIN_SWITCH_ON_TIMEOUT}));
  // Pulling the lines low again is allowed here; a single change to 1 would mean the burn had
  // started without main power.
  for (const auto& change : platform::SimulatedGpioChips::instance().changes()) {
    EXPECT_EQ(change.level, 0) << "line " << change.offset;
  }
  // The main line is commanded off although it never reported on, so it cannot come on late and
  // stay on.
  EXPECT_EQ(switcher.commandLog().back(), (std::pair<uint8_t, bool>{MAIN_SWITCH, false}));
  EXPECT_EQ(depl->getState(), Handler::DEPL_WAITING_ON_COMMAND);
}

// One case: the line whose writes fail and the event that must name it.
struct LineFailure {
  unsigned int offset;
  Event event;
};

class LineFailureTest : public SolarArrayDeploymentTest,
                        public testing::WithParamInterface<LineFailure> {};

TEST_P(LineFailureTest, BothLinesEndLowAndNoSuccessFollows) {
  build();
  // Set after build(), so initialisation succeeds and the failure first shows during the
  // deployment.
  ASSERT_TRUE(platform::SimulatedGpioChips::instance().failWrites(CHIP, GetParam().offset, true));
  send(Handler::DEPLOY_SOLAR_ARRAY);
  // The fourth cycle is the one that pulls the lines high, as in the undisturbed run.
  step(4);
  EXPECT_EQ(actionReplies(), (Replies{{FAILED, Handler::DEPL_GPIO_FAILED}}));
  EXPECT_EQ(deplEvents(), (std::vector<Event>{GetParam().event}));
  platform::SimulatedGpioChips::instance().failWrites(CHIP, GetParam().offset, false);
  EXPECT_EQ(level(0), 0);
  EXPECT_EQ(level(1), 0);
  EXPECT_EQ(switcher.commandLog().back(), (std::pair<uint8_t, bool>{MAIN_SWITCH, false}));
  // Three seconds is well beyond the burn time, so a burn countdown left running would show up
  // here as a late success.
  stepAfterMs(1000, 3);
  EXPECT_TRUE(actionReplies().empty());
  EXPECT_EQ(depl->getState(), Handler::DEPL_WAITING_ON_COMMAND);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineFailureTest,
                         testing::Values(LineFailure{0, Handler::DEPL_SA1_GPIO_SWTICH_ON_FAILED},
                                         LineFailure{1, Handler::DEPL_SA2_GPIO_SWTICH_ON_FAILED}),
                         [](const testing::TestParamInfo<LineFailure>& info) {
                           return info.param.offset == 0 ? "Line1" : "Line2";
                         });

TEST_F(SolarArrayDeploymentTest, WithoutSwitcherTheActionIsRefusedAndOtherCodesChangeNothing) {
  build(NO_OBJECT);
  send(Handler::DEPLOY_SOLAR_ARRAY);
  // An operation code other than 0 must leave the message in the queue; the normal cycle after it
  // then reads and refuses it.
  depl->performOperation(1);
  EXPECT_TRUE(actionReplies().empty());
  step();
  EXPECT_EQ(actionReplies(), (Replies{{REFUSED, ObjectManagerIF::OBJECT_MISSING}}));
  EXPECT_EQ(depl->getState(), Handler::DEPL_WAITING_ON_COMMAND);
}

TEST_F(SolarArrayDeploymentTest, MissingInterfacesFailInitialisation) {
  build(0x44FF00F9, ObjectManagerIF::OBJECT_MISSING);
  depl.reset();
  // The old handler is reset first because make_unique runs before the assignment, and two
  // handlers with the same object id would otherwise exist at once. This time the switcher exists
  // and the GPIO interface id is the unknown one.
  depl = std::make_unique<Handler>(DEPL_ID, 0x49FF00F9, new GpioCookie(), SWITCHER_ID,
                                   MAIN_SWITCH, LINE_1, LINE_2, 1000);
  EXPECT_EQ(depl->initialize(), ObjectManagerIF::OBJECT_MISSING);
}

// On a real 0.2 s task the lines stay high for the burn time, measured from the line record.
TEST_F(SolarArrayDeploymentTest, BurnLastsAtLeastTheBurnTimeOnARealTask) {
  // The task runs in real time, so uptime must advance by itself. The manual clock is installed
  // again before the test ends.
  ManualUptime::uninstall();
  switcher.setSettleTimeMs(1000);
  build();
  auto& chips = platform::SimulatedGpioChips::instance();
  chips.clearChanges();
  FixedTimeslotTask task("GPIO_PST", 50, 65536, 0.2, nullptr);
  ASSERT_EQ(task.addPollingSlot(DEPL_ID, depl.get(), 0, 0), RESULT_OK);
  ASSERT_EQ(task.start(), RESULT_OK);
  send(Handler::DEPLOY_SOLAR_ARRAY);
  // Bounds the wait, so a handler that never replies fails the comparison below instead of hanging
  // the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Replies got;
  while (got.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = actionReplies();
  }
  // Gives the cycle that sent the reply time to finish. The task is stopped before the line record
  // is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  task.stopForTests();
  ManualUptime::install(START_UPTIME_MS);
  EXPECT_EQ(got, (Replies{{DONE, 0}}));
  // Time of the latest change to each level, per line; 0 means that no such change was recorded.
  uint64_t high[2] = {0, 0};
  uint64_t low[2] = {0, 0};
  for (const auto& change : chips.changes()) {
    (change.level == 1 ? high : low)[change.offset] = change.timeNs;
  }
  for (int line = 0; line < 2; line++) {
    ASSERT_NE(high[line], 0u);
    ASSERT_GT(low[line], high[line]);
    // The burn countdown counts whole milliseconds of uptime, so the burn may end up to 1 ms
    // before 1000 ms measured on the lines' nanosecond clock. It ends in the first cycle after
    // the countdown, at most one period (0.2 s) later, plus the task's wake-up on a busy machine.
    uint64_t burnUs = (low[line] - high[line]) / 1000;
    EXPECT_GE(burnUs, 999000u) << "line " << line;
    // The upper limit is 1000 ms of burn, 200 ms for one period and 100 ms for a late wake-up.
    EXPECT_LT(burnUs, 1300000u) << "line " << line;
  }
}

}  // namespace
