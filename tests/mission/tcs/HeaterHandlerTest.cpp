/*
 * Runs the heater switching handler against simulated GPIO lines and a simulated main line
 * switcher, and checks its answers, events, line levels and main line commands. A test puts a
 * command in the IPC store and queues it, but nothing happens until a step runs the handler and
 * then the event manager. Time stands still unless a test advances the manual uptime, so waits for
 * the main line are exact to the millisecond. Replies and events pile up between steps until a
 * test collects them, which is why several tests end or begin a phase by reading them and dropping
 * the result. The last test swaps the stepping for a real task and real time.
 */
#include "mission/tcs/HeaterHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/health/HealthMessage.h"
#include "hal/linux/gpio/GpiodSeam.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "platform/SimulatedGpio.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/ManualUptime.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr ObjectId HEATER_ID = 0x444100A4;
constexpr ObjectId GPIO_ID = 0x49010005;
constexpr ObjectId FIRST_HEALTH_DEVICE = 0x60000000;
constexpr uint8_t MAIN_LINE = 12;
// Set on the switcher and used as the handler's limit for the main line to come on: at 19999 ms
// the handler still waits, at 20000 ms it gives up.
constexpr uint32_t SETTLE_MS = 20000;
const char* const CHIP = "gpiochip0";

using Handler = HeaterHandler;
using Replies = std::vector<std::pair<CommandId, uint32_t>>;
// A refused command is answered with a step failure; one that was accepted and went wrong later
// gets a completion failure. The tests keep the two apart.
constexpr CommandId DONE = ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS;
constexpr CommandId FAILED = ActionMessage::ACTION_REPLY_COMPLETION_FAILURE;
constexpr CommandId REFUSED = ActionMessage::ACTION_REPLY_STEP_FAILURE;

// The handler on the real GPIO interface over the simulated heater lines, with the simulated
// switcher as main line switcher (20 s settle time, switches follow after 400 ms of uptime).
class HeaterHandlerTest : public DeviceHandlerRig {
 protected:
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    // The seam has to be in place, and the chip and its line names known, before addGpios looks
    // the lines up by name.
    gpioseam::setSeam(&platform::SimulatedGpioChips::seam());
    auto& chips = platform::SimulatedGpioChips::instance();
    ASSERT_TRUE(chips.addChip(CHIP, "zynq_gpio", Handler::NUMBER_OF_HEATERS));
    auto* cookie = new GpioCookie();
    for (unsigned line = 0; line < Handler::NUMBER_OF_HEATERS; line++) {
      std::string name = "heater" + std::to_string(line);
      ASSERT_TRUE(chips.nameLine(CHIP, line, name));
      // GpioId, line offset and heater index are the same number, so level(3) reads the line of
      // heater 3. The lines start low, which means all heaters begin off.
      ASSERT_EQ(cookie->addGpio(static_cast<GpioId>(line),
                                new GpiodRegularByLineName(name, "0x444100a4",
                                                           gpio::Direction::OUT,
                                                           gpio::Levels::LOW)),
                RESULT_OK);
    }
    ASSERT_EQ(gpio->addGpios(cookie), RESULT_OK);
    // The fixture keeps the raw pointer and deletes the cookie in TearDown, after the GPIO
    // interface is gone.
    cookies.push_back(cookie);
    switcher.setSettleTimeMs(SETTLE_MS);
    // With 400 ms, a main line commanded at uptime t reads on from t + 400, well inside the settle
    // time.
    switcher.setSwitchDelayMs(400);
    Handler::HeaterPairs pairs{};
    for (uint8_t k = 0; k < Handler::NUMBER_OF_HEATERS; k++) {
      healthDevices.push_back(std::make_unique<HealthDevice>(FIRST_HEALTH_DEVICE + k, 0));
      ASSERT_EQ(healthDevices.back()->initialize(), RESULT_OK);
      pairs[k] = {healthDevices.back().get(), static_cast<GpioId>(k)};
    }
    heaters = std::make_unique<Handler>(HEATER_ID, gpio.get(), pairs, &switcher, MAIN_LINE);
    ASSERT_EQ(heaters->initialize(), RESULT_OK);
  }
  // Takes things down against the direction of use: the handler holds raw pointers to the health
  // devices and the GPIO interface, so it goes first. The seam is removed last, once the interface
  // that works through it has been destroyed.
  void TearDown() override {
    heaters.reset();
    healthDevices.clear();
    gpio.reset();
    for (GpioCookie* cookie : cookies) delete cookie;
    DeviceHandlerRig::TearDown();
    gpioseam::setSeam(nullptr);
  }

  // The message carries just the store id; the bytes wait in the IPC store until the handler's
  // next cycle. A failing ASSERT in here leaves this helper, not the calling test.
  void send(std::vector<uint8_t> bytes, ActionId id = Handler::SWITCH_HEATER) {
    StoreId storeId = INVALID_STORE_ID;
    ASSERT_EQ(ipcStore.storeData(&storeId, bytes.data(), bytes.size()), RESULT_OK);
    CommandMessage message;
    ActionMessage::setCommand(&message, id, storeId);
    ASSERT_EQ(commander->sendFrom(heaters->getCommandQueueId(), &message, commander->getQueueId()),
              RESULT_OK);
  }
  // The event manager runs after the handler so that events raised in a cycle reach the capture
  // within the same step.
  void step(int n = 1) {
    for (int i = 0; i < n; i++) {
      heaters->performOperation(0);
      eventManager.performOperation(0);
    }
  }
  // Moves the clock before the cycle, so the handler already sees the new time. With n above 1 the
  // total advance is n times ms.
  void stepAfterMs(uint32_t ms, int n = 1) {
    for (int i = 0; i < n; i++) {
      ManualUptime::advanceMs(ms);
      step();
    }
  }
  std::vector<SeenEvent> heaterEvents() {
    eventManager.performOperation(0);
    return capture.take(HEATER_ID);
  }
  // Pairs the reply id with its second parameter, which is the return code for a refusal or
  // failure and 0 for success.
  Replies actionReplies() {
    Replies out;
    for (const Received& r : replies()) out.emplace_back(r.id, r.p2);
    return out;
  }
  int level(unsigned offset) { return platform::SimulatedGpioChips::instance().level(CHIP, offset); }
  void setHealth(uint8_t heater, HealthState health) {
    ASSERT_EQ(healthDevices[heater]->setHealthState(health), RESULT_OK);
  }
  // On at once: the main line reads on already.
  void switchOn(uint8_t heater) {
    // Forcing the state skips the switch delay, so a single step is enough to pull the heater line
    // high.
    switcher.forceState(MAIN_LINE, true);
    send({heater, 1, 0});
    step();
    ASSERT_EQ(level(heater), 1);
    ASSERT_EQ(actionReplies(), (Replies{{DONE, 0}}));
    // Drops the switch-on event, so that a test sees just the events of what it does next.
    heaterEvents();
  }

  std::unique_ptr<LinuxLibgpioIF> gpio = std::make_unique<LinuxLibgpioIF>(GPIO_ID);
  std::vector<GpioCookie*> cookies;
  // Held through unique_ptr because the handler keeps the device addresses, which must not move
  // when the vector grows.
  std::vector<std::unique_ptr<HealthDevice>> healthDevices;
  std::unique_ptr<Handler> heaters;
};

// One row of the refusal table. The bytes are heater, action (1 on, 0 off) and the flag for
// externally controlled heaters; the health is applied to heater 3.
struct Refusal {
  const char* name;
  ActionId action;
  std::vector<uint8_t> bytes;
  HealthState health;
  ReturnCode code;
};

// Every check of an action, in the order the handler makes them.
TEST_F(HeaterHandlerTest, ActionChecksInTheirOrder) {
  // Rows with two errors fix the order. Two bytes with an unknown action give INVALID_PARAMETERS,
  // so the length is checked before the action id; a faulty heater with flag 2 gives
  // HEALTH_FORBIDS_SWITCHING, so health comes before the flag.
  const Refusal refusals[] = {
      {"two bytes", 0, {3, 1}, HEALTH_OK, Handler::INVALID_PARAMETERS},
      {"two bytes, unknown action", 1, {3, 1}, HEALTH_OK, Handler::INVALID_PARAMETERS},
      {"unknown action", 1, {3, 1, 0}, HEALTH_OK, Handler::UNKNOWN_HEATER_ACTION},
      {"heater 8", 0, {8, 1, 0}, HEALTH_OK, Handler::INVALID_PARAMETERS},
      {"switch action 2", 0, {3, 2, 0}, HEALTH_OK, Handler::INVALID_PARAMETERS},
      {"faulty, on", 0, {3, 1, 0}, HEALTH_FAULTY, HasHealthIF::HEALTH_FORBIDS_SWITCHING},
      {"faulty, bad flag", 0, {3, 1, 2}, HEALTH_FAULTY, HasHealthIF::HEALTH_FORBIDS_SWITCHING},
      {"recovery needed", 0, {3, 1, 0}, HEALTH_RECOVERY_NEEDED,
       HasHealthIF::HEALTH_FORBIDS_SWITCHING},
      {"faulty for good", 0, {3, 1, 0}, HEALTH_FAULTY_PERMANENTLY,
       HasHealthIF::HEALTH_FORBIDS_SWITCHING},
      {"flag 2", 0, {3, 1, 2}, HEALTH_OK, Handler::INVALID_PARAMETERS},
      {"external without flag", 0, {3, 1, 0}, HEALTH_EXTERNALLY_CONTROLLED,
       HasHealthIF::EXTERNALLY_CONTROLLED_ONLY},
  };
  for (const Refusal& r : refusals) {
    setHealth(3, r.health);
    send(r.bytes, r.action);
    step();
    EXPECT_EQ(actionReplies(), (Replies{{REFUSED, r.code}})) << r.name;
  }
  // The codes themselves.
  EXPECT_EQ(Handler::INVALID_PARAMETERS, 0x3302u);
  // Literals on purpose: the table compares constants with themselves and would still pass if a
  // code were renumbered.
  EXPECT_EQ(HasHealthIF::HEALTH_FORBIDS_SWITCHING, 0x1701u);
  EXPECT_EQ(HasHealthIF::EXTERNALLY_CONTROLLED_ONLY, 0x1703u);
  EXPECT_EQ(Handler::UNKNOWN_HEATER_ACTION, 0x4FA1u);
  EXPECT_EQ(Handler::HEATER_COMMAND_PENDING, 0x4FA5u);
  // Off is taken whatever the health; an externally controlled heater goes on with the flag.
  setHealth(3, HEALTH_FAULTY);
  send({3, 0, 0});
  step();
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  setHealth(3, HEALTH_EXTERNALLY_CONTROLLED);
  switcher.forceState(MAIN_LINE, true);
  send({3, 1, 1});
  step();
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  EXPECT_EQ(level(3), 1);
  // A second action while the first waits for the main line.
  switcher.forceState(MAIN_LINE, false);
  // With the main line off this switch-on stays open, so the off command that follows meets a
  // pending one and is refused.
  send({4, 1, 0});
  step();
  send({4, 0, 0});
  step();
  EXPECT_EQ(actionReplies(), (Replies{{REFUSED, Handler::HEATER_COMMAND_PENDING}}));
  // 500 ms is past the 400 ms delay. The single DONE belongs to the switch-on, which the refused
  // off did not cancel.
  stepAfterMs(500);
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  heaterEvents();
}

TEST_F(HeaterHandlerTest, SwitchOnBehindTheMainLine) {
  send({3, 1, 0});
  step();
  // The main line first; the heater waits for it.
  EXPECT_EQ(switcher.commandLog(), (std::vector<std::pair<uint8_t, bool>>{{MAIN_LINE, true}}));
  EXPECT_EQ(level(3), 0);
  stepAfterMs(200);
  EXPECT_EQ(level(3), 0);
  EXPECT_TRUE(actionReplies().empty());
  EXPECT_EQ(heaters->getSwitchState(3), PowerSwitchIF::SWITCH_STATE_OFF);
  // The second 200 ms completes the 400 ms delay, and the heater follows in that same cycle.
  stepAfterMs(200);
  EXPECT_EQ(level(3), 1);
  EXPECT_EQ(heaterEvents(), (std::vector<SeenEvent>{{Handler::HEATER_WENT_ON, 3, 0}}));
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  EXPECT_EQ(heaters->getSwitchState(3), PowerSwitchIF::SWITCH_STATE_ON);
  // Heater indexes run from 0 to 7; an index beyond them yields RESULT_FAILED in place of a switch
  // state.
  EXPECT_EQ(heaters->getSwitchState(9), RESULT_FAILED);
  // Already on: an event and success.
  send({3, 1, 0});
  step();
  EXPECT_EQ(heaterEvents(), (std::vector<SeenEvent>{{Handler::SWITCH_ALREADY_ON, 3, 0}}));
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  // With the main line off the flag reads off.
  switcher.forceState(MAIN_LINE, false);
  EXPECT_EQ(heaters->getSwitchState(3), PowerSwitchIF::SWITCH_STATE_OFF);
}

TEST_F(HeaterHandlerTest, MainLineThatNeverComesOnTimesOut) {
  switcher.setStuck(MAIN_LINE, true);
  send({3, 1, 0});
  step();
  stepAfterMs(SETTLE_MS - 1);
  EXPECT_TRUE(actionReplies().empty());
  // This local hides the fixture's event capture of the same name; heaterEvents() still uses the
  // fixture's.
  CaptureStdout capture;
  stepAfterMs(1);
  capture.stop();
  EXPECT_NE(capture.text().find(
                "HeaterHandler::handleSwitchOnCommand: Main switch setting on timeout"),
            std::string::npos);
  // The parameters are both 0: the timeout event does not tell which heater was waiting.
  EXPECT_EQ(heaterEvents(), (std::vector<SeenEvent>{{Handler::MAIN_SWITCH_TIMEOUT, 0, 0}}));
  EXPECT_EQ(actionReplies(), (Replies{{FAILED, Handler::MAIN_LINE_ON_TIMEOUT}}));
  EXPECT_EQ(level(3), 0);
  // The next command starts a new wait instead of timing out at once.
  switcher.clearCommandLog();
  send({3, 1, 0});
  step();
  EXPECT_TRUE(actionReplies().empty());
  EXPECT_EQ(switcher.commandLog(), (std::vector<std::pair<uint8_t, bool>>{{MAIN_LINE, true}}));
  // One jump over the whole settle time is enough, as the handler compares uptimes and does not
  // count cycles.
  stepAfterMs(SETTLE_MS);
  EXPECT_EQ(actionReplies(), (Replies{{FAILED, Handler::MAIN_LINE_ON_TIMEOUT}}));
  heaterEvents();
}

// The main line goes off with the last heater, never while another is on or waits for it.
TEST_F(HeaterHandlerTest, MainLineGoesOffWithTheLastHeaterOnly) {
  switchOn(1);
  switchOn(2);
  switcher.clearCommandLog();
  // Heater 2 is still on, so the handler must leave the main line alone.
  send({1, 0, 0});
  step();
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  EXPECT_TRUE(switcher.commandLog().empty());
  EXPECT_EQ(level(1), 0);
  // The main line trips: heater 5 waits for it when heater 2 goes off, and the line stays.
  switcher.forceState(MAIN_LINE, false);
  send({5, 1, 0});
  step();
  EXPECT_EQ(switcher.commandLog(), (std::vector<std::pair<uint8_t, bool>>{{MAIN_LINE, true}}));
  switcher.clearCommandLog();
  // No heater stays on after this, yet switching the main line off would cut off heater 5, which
  // is waiting for it.
  send({2, 0, 0});
  step();
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  EXPECT_TRUE(switcher.commandLog().empty());
  stepAfterMs(500);
  EXPECT_EQ(level(5), 1);
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  send({5, 0, 0});
  step();
  EXPECT_EQ(switcher.commandLog(), (std::vector<std::pair<uint8_t, bool>>{{MAIN_LINE, false}}));
  // Already off: an info line, an event and success.
  send({5, 0, 0});
  step();
  // Two answers, because the reply to the first off command had not been collected yet.
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}, {DONE, 0}}));
  auto events = heaterEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (SeenEvent{Handler::SWITCH_ALREADY_OFF, 5, 0}));
}

// A heater that is on while its health says faulty goes off in the next cycle; the commander
// of its switch-on, answered long ago, hears nothing more.
TEST_F(HeaterHandlerTest, FaultyHeaterIsSwitchedOffWithoutAnsweringTheOldCommander) {
  switchOn(6);
  setHealth(6, HEALTH_FAULTY);
  step();
  EXPECT_EQ(level(6), 0);
  EXPECT_EQ(heaterEvents(), (std::vector<SeenEvent>{{Handler::FAULTY_HEATER_WAS_ON, 6, 0},
                                                    {Handler::HEATER_WENT_OFF, 6, 0}}));
  EXPECT_TRUE(actionReplies().empty());
  // The health is still faulty, but with the heater off further cycles raise no new event.
  step(3);
  EXPECT_TRUE(heaterEvents().empty());
}

// A request through the handler's own switches and an external action in the same cycle: both
// are carried out; only the external one is answered.
TEST_F(HeaterHandlerTest, OwnSwitchRequestAndExternalActionInOneCycle) {
  switchOn(0);
  switchOn(7);
  EXPECT_EQ(heaters->sendSwitchCommand(0, PowerSwitchIF::SWITCH_STATE_OFF), RESULT_OK);
  send({7, 0, 0});
  step();
  EXPECT_EQ(level(0), 0);
  EXPECT_EQ(level(7), 0);
  // The one answer is for heater 7; the request for heater 0 has no outside commander to reply to.
  EXPECT_EQ(actionReplies(), (Replies{{DONE, 0}}));
  // Refused requests send nothing.
  CaptureStdout capture;
  // Index 8 is one past the last heater, and 0x0502 is not accepted as a switch state.
  EXPECT_EQ(heaters->sendSwitchCommand(8, PowerSwitchIF::SWITCH_STATE_ON), RESULT_FAILED);
  EXPECT_EQ(heaters->sendSwitchCommand(2, 0x0502), RESULT_FAILED);
  capture.stop();
  EXPECT_NE(capture.text().find("HeaterHandler::sendSwitchCommand: Invalid switch request"),
            std::string::npos);
  step();
  EXPECT_EQ(level(2), 0);
  // An empty store shows that the refused requests left no data behind and that the executed ones
  // released theirs.
  EXPECT_TRUE(ipcStoreIsEmpty());
  heaterEvents();
}

TEST_F(HeaterHandlerTest, FailingLineIsReportedAndKeepsTheFlag) {
  // With the main line on already, the command goes straight to the GPIO write that is made to
  // fail.
  switcher.forceState(MAIN_LINE, true);
  ASSERT_TRUE(platform::SimulatedGpioChips::instance().failWrites(CHIP, 4, true));
  CaptureStdout capture;
  send({4, 1, 0});
  step();
  capture.stop();
  EXPECT_NE(capture.text().find(
                "HeaterHandler::handleSwitchOnCommand: Failed to pull gpio with id 4 high"),
            std::string::npos);
  auto events = heaterEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, Handler::GPIO_PULL_HIGH_FAILED);
  auto replies = actionReplies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].first, FAILED);
  // The event's first parameter and the reply carry the same error code from the failed write.
  EXPECT_EQ(replies[0].second, events[0].p1);
  EXPECT_EQ(heaters->getSwitchState(4), PowerSwitchIF::SWITCH_STATE_OFF);
  // The simulated chips are reached through a shared instance, so the failure is lifted before the
  // test ends.
  ASSERT_TRUE(platform::SimulatedGpioChips::instance().failWrites(CHIP, 4, false));
}

TEST_F(HeaterHandlerTest, ConstructorRefusesMissingCollaborators) {
  Handler::HeaterPairs pairs{};
  for (uint8_t k = 0; k < Handler::NUMBER_OF_HEATERS; k++) {
    pairs[k] = {healthDevices[k].get(), static_cast<GpioId>(k)};
  }
  // A single null health device among the eight pairs is enough for the constructor to throw.
  auto missingHeater = pairs;
  missingHeater[5].first = nullptr;
  EXPECT_THROW(Handler(0x444100F0, gpio.get(), missingHeater, &switcher, MAIN_LINE),
               std::invalid_argument);
  EXPECT_THROW(Handler(0x444100F1, nullptr, pairs, &switcher, MAIN_LINE), std::invalid_argument);
  EXPECT_THROW(Handler(0x444100F2, gpio.get(), pairs, nullptr, MAIN_LINE), std::invalid_argument);
  // This is the settle time the handler reports for its own switches, separate from the 20000 ms
  // set on the main line switcher.
  EXPECT_EQ(heaters->getSwitchSettleTimeMs(), 2000u);
}

// In the real GPIO_PST task, commanded from a commander queue as the ground's service does.
TEST_F(HeaterHandlerTest, OnInTheRealTask) {
  // The task runs in real time, so the manual clock must be out before it starts; otherwise the
  // 300 ms delay would not elapse.
  ManualUptime::uninstall();
  switcher.setSwitchDelayMs(300);
  FixedTimeslotTask task("GPIO_PST", 70, 32768, 0.2, nullptr);
  ASSERT_EQ(task.addPollingSlot(HEATER_ID, heaters.get(), 0, 0), RESULT_OK);
  ASSERT_EQ(task.start(), RESULT_OK);
  send({3, 1, 0});
  Replies got;
  // Bounds the wait: without an answer in 5 s the loop ends with an empty list and the comparison
  // below fails.
  auto end = std::chrono::steady_clock::now() + 5s;
  while (got.empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    got = actionReplies();
  }
  // Stopped before the clock is swapped back and the results are read, so the handler no longer
  // runs beside this thread.
  task.stopForTests();
  ManualUptime::install(START_UPTIME_MS);
  EXPECT_EQ(got, (Replies{{DONE, 0}}));
  EXPECT_EQ(level(3), 1);
  // The line went high only after the main line had come on.
  EXPECT_EQ(switcher.commandLog(), (std::vector<std::pair<uint8_t, bool>>{{MAIN_LINE, true}}));
  // The task polls just the handler, so its events are still queued and are delivered here.
  eventManager.performOperation(0);
  EXPECT_EQ(heaterEvents(), (std::vector<SeenEvent>{{Handler::HEATER_WENT_ON, 3, 0}}));
}

}  // namespace
