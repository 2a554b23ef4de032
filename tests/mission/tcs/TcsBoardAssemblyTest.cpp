/*
 * Runs the board assembly and its sixteen RTD handlers against a simulated reader and power
 * switch, and checks what comes back. The fixture puts them into two real periodic tasks, so a
 * test sends a mode command through a message queue, then polls for the reply, the captured
 * events, the handlers' modes and the switch's command log. Waits are therefore bounded by
 * deadlines rather than counted in calls. The test at the end uses no task: it steps one handler
 * by hand, against a reader that refuses sends, until the assembly's failure queue is full.
 */
#include "mission/tcs/TcsBoardAssembly.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "mission/startup/objectIds.h"
#include "mission/tcs/Max31865KeluHandler.h"
#include "mission/tcs/RtdFdir.h"
#include "tests/mission/tcs/RtdBench.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/EventCapture.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr Mode MODE_OFF = HasModesIF::MODE_OFF;
constexpr Mode MODE_ON = HasModesIF::MODE_ON;
constexpr Mode MODE_NORMAL = HasModesIF::MODE_NORMAL;
constexpr size_t RTDS = RtdBench::RTDS;
constexpr uint8_t BOARD_SWITCH = 0;
constexpr ObjectId ASSEMBLY_ID = objects::TCS_BOARD_ASS;

// The handlers' ids are consecutive, so index 7 is the first handler's id plus 7. The same index
// selects the cookie, the handler, its failure isolation and its row in the pairs.
ObjectId rtdId(size_t k) { return RtdBench::FIRST_HANDLER_ID + static_cast<ObjectId>(k); }

// The assembly first in TCS_TASK (0.8 s), then the sixteen handlers with their five steps, the
// reader in TCS_POLLING_TASK, on the bench's models; the board's switch starts off and follows
// its commands after 1 s.
class TcsBoardAssemblyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default destination is static and outlives the test, so it is kept here and put back in
    // TearDown.
    savedHkDestination = LocalDataPoolManager::defaultHkDestination;
    LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
    // Each test builds its own event manager, so a queue remembered from an earlier one must not
    // be used again.
    EventManagerIF::resetEventQueueCache();
    commander = QueueFactory::singleton()->newMessageQueue(2 * RTDS);
    ASSERT_TRUE(capture.attach(eventManager));
    bench.switcher.forceState(BOARD_SWITCH, false);
    // One second is longer than one 0.8 s cycle of the assembly, so the tests can observe it
    // waiting for the switch.
    bench.switcher.setSwitchDelayMs(1000);
    TcsBoardAssembly::RtdPairs pairs{};
    for (size_t k = 0; k < RTDS; k++) {
      // The bench gives up its ownership here; the raw pointer is still needed below for the
      // location.
      cookies[k] = bench.cookies[k].release();
      handlers[k] = new Max31865KeluHandler(rtdId(k), RtdBench::READER_ID, cookies[k]);
      handlers[k]->setDeviceInfo(static_cast<uint8_t>(k), cookies[k]->location);
      handlers[k]->setParentObjectId(ASSEMBLY_ID);
      fdirs[k] = new RtdFdir(rtdId(k));
      handlers[k]->setFailureIsolation(fdirs[k]);
      pairs[k] = {rtdId(k), cookies[k]->location};
    }
    assembly = std::make_unique<TcsBoardAssembly>(ASSEMBLY_ID, NO_OBJECT, &bench.switcher,
                                                  BOARD_SWITCH, pairs);
    for (Max31865KeluHandler* handler : handlers) ASSERT_EQ(handler->initialize(), RESULT_OK);
    ASSERT_EQ(assembly->initialize(), RESULT_OK);
    bench.forgetTraffic();
    ASSERT_EQ(polling.addComponent(&bench.reader), RESULT_OK);
    ASSERT_EQ(tcs.addComponent(assembly.get()), RESULT_OK);
    for (Max31865KeluHandler* handler : handlers) {
      // All five steps of one handler are added before the next handler's first, so within a cycle
      // each handler finishes its steps before the next begins.
      for (uint8_t step = 0; step < 5; step++) ASSERT_EQ(tcs.addComponent(handler, step), RESULT_OK);
    }
    ASSERT_EQ(polling.start(), RESULT_OK);
    ASSERT_EQ(tcs.start(), RESULT_OK);
  }

  void TearDown() override {
    // Both tasks must stand still before anything is deleted, because they call the handlers, the
    // assembly and the reader through plain pointers.
    tcs.stopForTests();
    polling.stopForTests();
    // The handlers go before the isolation objects, since each still holds a pointer to its own.
    for (Max31865KeluHandler*& handler : handlers) {
      delete handler;
      handler = nullptr;
    }
    // Given to the handlers, not owned by them.
    for (RtdFdir*& fdir : fdirs) {
      delete fdir;
      fdir = nullptr;
    }
    assembly.reset();
    QueueFactory::singleton()->destroyMessageQueue(commander);
    capture.detach();
    LocalDataPoolManager::defaultHkDestination = savedHkDestination;
  }

  // The commander's queue is given as the sender, so the answer arrives where reply() looks for
  // it. A failed assertion in here ends this helper, not the calling test.
  void command(Mode mode, Submode submode = 0) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, mode, submode);
    ASSERT_EQ(commander->sendFrom(assembly->getCommandQueueId(), &message,
                                  commander->getQueueId()),
              RESULT_OK);
  }
  // The assembly's answer to the last command, taking events meanwhile.
  std::optional<CommandMessage> reply(std::chrono::milliseconds deadline = 15s) {
    // Polls every 10 ms and returns the first message of whatever kind, or nothing at the
    // deadline. The default of 15 s leaves room for about 18 cycles of 0.8 s.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      CommandMessage message;
      if (commander->receiveMessage(&message) == RESULT_OK) return message;
      takeEvents();
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  void takeEvents() {
    // Taking hands out an event once, so the events are collected here to stay countable later.
    for (const SeenEvent& seen : capture.take(ASSEMBLY_ID)) assemblyEvents.push_back(seen);
  }
  size_t countOf(Event wanted, uint32_t p1) {
    // Fetches new events first, then counts over the whole test so far, not since the previous
    // call.
    takeEvents();
    size_t n = 0;
    for (const SeenEvent& e : assemblyEvents) n += e.event == wanted && e.p1 == p1 ? 1 : 0;
    return n;
  }
  Mode modeOf(size_t rtd) {
    Mode mode = 0;
    Submode submode = 0;
    // Asks the handler itself, so the result does not depend on what the assembly believes about
    // its children.
    handlers[rtd]->getModeAndSubmode(&mode, &submode);
    return mode;
  }
  size_t inMode(Mode mode) {
    size_t n = 0;
    // The handlers are read one after another while the task may be running, so the count is exact
    // only once they have settled.
    for (size_t k = 0; k < RTDS; k++) n += modeOf(k) == mode ? 1 : 0;
    return n;
  }
  void assemblyMode(Mode& mode, Submode& submode) { assembly->getModeAndSubmode(&mode, &submode); }
  ::testing::AssertionResult reached(Mode mode, Submode submode = 0) {
    // Uses up one reply. Any answer other than the reached reply is a failure, so a test that
    // expects a refusal has to call reply() itself.
    auto got = reply();
    if (!got) return ::testing::AssertionFailure() << "no reply";
    if (got->getCommandId() != ModeMessage::MODE_REPLY_REACHED) {
      return ::testing::AssertionFailure() << "reply 0x" << std::hex << got->getCommandId();
    }
    if (ModeMessage::readMode(&*got) != mode || ModeMessage::readSubmode(&*got) != submode) {
      return ::testing::AssertionFailure() << "reached " << ModeMessage::readMode(&*got);
    }
    return ::testing::AssertionSuccess();
  }
  template <typename Condition>
  bool eventually(Condition condition, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // Checked once more after the deadline, so a condition that came true during the last sleep
    // still counts.
    return condition();
  }
  void toNormal() {
    command(MODE_NORMAL);
    ASSERT_TRUE(reached(MODE_NORMAL));
    ASSERT_EQ(inMode(MODE_NORMAL), RTDS);
  }

  // Members are destroyed in reverse order, so the bench, declared first, outlives the tasks that
  // run its reader.
  RtdBench bench;
  PoolManager ipcStore{objects::IPC_STORE, {{16, 32}, {16, 64}, {4, 512}}};
  HealthTable healthTable{objects::HEALTH_TABLE};
  EventManager eventManager{objects::EVENT_MANAGER};
  EventCapture capture;
  MessageQueueIF* commander = nullptr;
  std::array<Max31865ReaderCookie*, RTDS> cookies{};
  std::array<Max31865KeluHandler*, RTDS> handlers{};
  std::array<RtdFdir*, RTDS> fdirs{};
  std::unique_ptr<TcsBoardAssembly> assembly;
  // The reader's period of 0.5 s is shorter than the 0.8 s of the handlers' task, so new readings
  // are due between two handler cycles.
  PeriodicPosixTask polling{"TCS_POLLING_TASK", 70, 65536, 0.5, nullptr};
  PeriodicPosixTask tcs{"TCS_TASK", 45, 65536, 0.8, nullptr};
  std::vector<SeenEvent> assemblyEvents;
  ObjectId savedHkDestination = NO_OBJECT;
};

TEST_F(TcsBoardAssemblyTest, NormalFromOffPowersTheBoardFirst) {
  command(MODE_NORMAL);
  // Nothing is commanded before the switch reads on.
  ASSERT_TRUE(eventually([&] { return !bench.switcher.commandLog().empty(); }));
  EXPECT_EQ(bench.switcher.commandLog(),
            (std::vector<std::pair<uint8_t, bool>>{{BOARD_SWITCH, true}}));
  // The switch follows its command only after 1 s, so at this moment the handlers must still be
  // off and the assembly must not have begun its transition.
  EXPECT_EQ(inMode(MODE_OFF), RTDS);
  EXPECT_EQ(assembly->getTransitionState(), AssemblyBase::ASSEMBLY_IDLE);
  ASSERT_TRUE(reached(MODE_NORMAL));
  EXPECT_EQ(inMode(MODE_NORMAL), RTDS);
  // Off: the handlers first, then the board's switch; off is reported once it reads off.
  command(MODE_OFF);
  ASSERT_TRUE(reached(MODE_OFF));
  EXPECT_EQ(inMode(MODE_OFF), RTDS);
  EXPECT_EQ(bench.switcher.getSwitchState(BOARD_SWITCH), PowerSwitchIF::SWITCH_STATE_OFF);
  // The log covers the whole test: exactly one command on and one off, so the assembly did not
  // repeat its command while waiting for the switch.
  EXPECT_EQ(bench.switcher.commandLog(),
            (std::vector<std::pair<uint8_t, bool>>{{BOARD_SWITCH, true}, {BOARD_SWITCH, false}}));
}

TEST_F(TcsBoardAssemblyTest, ThreeFaultyHandlersFailTheTransitionEveryCycle) {
  // Three is the smallest number of children out of mode that fails the transition; the next test
  // shows that two are accepted.
  for (size_t k : {2, 7, 11}) healthTable.setHealthOf(rtdId(k), HEALTH_FAULTY);
  CaptureStdout log;
  command(MODE_NORMAL);
  // No answer while the transition fails again and again, once a cycle.
  ASSERT_TRUE(eventually(
      [&] {
        return countOf(HasModesIF::MODE_TRANSITION_FAILED,
                       AssemblyBase::CHILDREN_NOT_IN_TARGET_STATE) >= 3;
      },
      30s));
  // One second spans at least one more 0.8 s cycle, so a reply held back until the next cycle
  // would be noticed.
  EXPECT_FALSE(reply(1s).has_value());
  EXPECT_EQ(AssemblyBase::CHILDREN_NOT_IN_TARGET_STATE, 0x12A1u);
  // The thirteen others did reach normal: a failed transition does not take them back.
  EXPECT_EQ(inMode(MODE_NORMAL), RTDS - 3);
  EXPECT_EQ(modeOf(7), MODE_OFF);
  // On and normal are refused while it runs; off ends it and leaves the board unpowered.
  command(MODE_ON);
  auto busy = reply();
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->getCommandId(), ModeMessage::MODE_REPLY_CANT_REACH);
  command(MODE_OFF);
  ASSERT_TRUE(reached(MODE_OFF));
  EXPECT_EQ(bench.switcher.getSwitchState(BOARD_SWITCH), PowerSwitchIF::SWITCH_STATE_OFF);
  log.stop();
  const std::string text = log.text();
  // The check has failed at least three times by now, yet the line may appear once. The second
  // search starts one character after the first hit.
  const std::string warning = "TcsBoardAssembly::checkChildrenStateOn: 3 devices in wrong mode";
  ASSERT_NE(text.find(warning), std::string::npos) << text;
  // Once per run.
  EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos);
}

// One faulty handler, left off, and one externally controlled: its row is filled like the
// others', but the table command leaves an externally controlled child alone, so it stays off
// too. Two out of mode still pass.
TEST_F(TcsBoardAssemblyTest, TwoOutOfModeStillReachNormal) {
  healthTable.setHealthOf(rtdId(15), HEALTH_FAULTY);
  healthTable.setHealthOf(rtdId(4), HEALTH_EXTERNALLY_CONTROLLED);
  CaptureStdout log;
  command(MODE_NORMAL);
  ::testing::AssertionResult normal = reached(MODE_NORMAL);
  // The result is kept and the capture ended before the assertion, so that a failure message goes
  // to the real output.
  log.stop();
  ASSERT_TRUE(normal);
  EXPECT_EQ(inMode(MODE_NORMAL), RTDS - 2);
  EXPECT_EQ(modeOf(4), MODE_OFF);
  EXPECT_EQ(modeOf(15), MODE_OFF);
  EXPECT_NE(log.text().find("TcsBoardAssembly::checkChildrenStateOn: 2 devices in wrong mode"),
            std::string::npos);
  EXPECT_EQ(countOf(HasModesIF::MODE_TRANSITION_FAILED, AssemblyBase::CHILDREN_NOT_IN_TARGET_STATE),
            0u);
}

TEST_F(TcsBoardAssemblyTest, SubmodesAndInvalidModes) {
  // 3 is none of the modes the assembly accepts; the refusal carries its reason inside the reply.
  command(3);
  auto refused = reply();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->getCommandId(), ModeMessage::MODE_REPLY_CANT_REACH);
  EXPECT_EQ(ModeMessage::readCantReachReason(&*refused), HasModesIF::MODE_INVALID);
  // The board is on already: the handlers are commanded at once, with submode 0.
  bench.switcher.forceState(BOARD_SWITCH, true);
  // The submode stays with the assembly: it reports 5 back and keeps it as its own.
  command(MODE_ON, 5);
  ASSERT_TRUE(reached(MODE_ON, 5));
  EXPECT_EQ(inMode(MODE_ON), RTDS);
  // A switch that already reads on needs no command, and forcing its state is not logged as one.
  EXPECT_TRUE(bench.switcher.commandLog().empty());
  Mode mode = 0;
  Submode submode = 0;
  assemblyMode(mode, submode);
  EXPECT_EQ(mode, MODE_ON);
  EXPECT_EQ(submode, 5);
}

// Idle in normal, three handlers switched off by someone else: the event, and nothing more.
TEST_F(TcsBoardAssemblyTest, LosingThreeHandlersWhileIdleRaisesTheEventOnly) {
  toNormal();
  bench.switcher.clearCommandLog();
  // Sent straight to the handlers, past the assembly, so it has to notice the loss by itself.
  // Three is again one more than it tolerates.
  for (size_t k : {1, 2, 3}) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, MODE_OFF, 0);
    ASSERT_EQ(commander->sendFrom(handlers[k]->getCommandQueueId(), &message,
                                  commander->getQueueId()),
              RESULT_OK);
  }
  EXPECT_TRUE(eventually([&] {
    return countOf(TcsBoardAssembly::CHILDREN_LOST_MODE,
                   AssemblyBase::CHILDREN_NOT_IN_TARGET_STATE) > 0;
  }));
  EXPECT_EQ(countOf(TcsBoardAssembly::CHILDREN_LOST_MODE, AssemblyBase::CHILDREN_NOT_IN_TARGET_STATE),
            1u);
  EXPECT_EQ(event::getEventId(TcsBoardAssembly::CHILDREN_LOST_MODE), 13000u);
  // Two periods of 0.8 s, enough for a recovery attempt to show up in the modes or in the switch's
  // log.
  std::this_thread::sleep_for(1600ms);
  Mode mode = 0;
  Submode submode = 0;
  assemblyMode(mode, submode);
  EXPECT_EQ(mode, MODE_NORMAL);
  EXPECT_EQ(inMode(MODE_NORMAL), RTDS - 3);
  EXPECT_TRUE(bench.switcher.commandLog().empty());
}

// Off while the board's switch still does not come on: the off transition waits for it, then
// runs again and switches the board off at its end.
TEST_F(TcsBoardAssemblyTest, OffWhileWaitingForTheSwitch) {
  bench.switcher.setStuck(BOARD_SWITCH, true);
  command(MODE_NORMAL);
  // Longer than the switch's 1 s delay, so a switch that was not stuck would have come on by now.
  std::this_thread::sleep_for(1800ms);
  command(MODE_OFF);
  // No answer may come yet: the switch still reads off, but the off transition waits for the
  // earlier command to take effect.
  EXPECT_FALSE(reply(2s).has_value());
  bench.switcher.setStuck(BOARD_SWITCH, false);
  bench.switcher.forceState(BOARD_SWITCH, true);
  ASSERT_TRUE(reached(MODE_OFF));
  EXPECT_EQ(inMode(MODE_OFF), RTDS);
  EXPECT_EQ(bench.switcher.getSwitchState(BOARD_SWITCH), PowerSwitchIF::SWITCH_STATE_OFF);
  auto log = bench.switcher.commandLog();
  ASSERT_FALSE(log.empty());
  // Only the last entry is fixed; how many commands came before it is left open.
  EXPECT_EQ(log.back(), (std::pair<uint8_t, bool>{BOARD_SWITCH, false}));
}

}  // namespace

namespace {

// In place of the RTD reader: every request is refused.
class RefusingReader : public DeviceCommunicationIF, public SystemObject {
 public:
  explicit RefusingReader(ObjectId id) : SystemObject(id) {}
  ReturnCode initializeInterface(CookieIF*) override { return RESULT_OK; }
  // The one call that fails. The interface still initializes and the other calls succeed, so the
  // faults counted below begin with a refused send.
  ReturnCode sendMessage(CookieIF*, const uint8_t*, size_t) override { return RESULT_FAILED; }
  ReturnCode getSendSuccess(CookieIF*) override { return RESULT_OK; }
  ReturnCode requestReceiveMessage(CookieIF*, size_t) override { return RESULT_OK; }
  // Reports success with no data: a null buffer and size 0.
  ReturnCode readReceivedMessage(CookieIF*, uint8_t** buffer, size_t* size) override {
    *buffer = nullptr;
    *size = 0;
    return RESULT_OK;
  }
};

// The assembly never reads its failure queue: the first 24 confirmation queries of a handler
// whose sends fail stay in it, and from then on the handler's own isolation counts each fault
// itself, with the queries it could not deliver.
TEST(TcsBoardFailureQueue, FullQueueLeavesTheDecisionToTheHandlersIsolation) {
  ObjectId saved = LocalDataPoolManager::defaultHkDestination;
  LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
  EventManagerIF::resetEventQueueCache();
  PoolManager ipcStore{objects::IPC_STORE, {{16, 32}, {16, 64}, {4, 512}}};
  HealthTable healthTable{objects::HEALTH_TABLE};
  EventManager eventManager{objects::EVENT_MANAGER};
  EventCapture capture;
  ASSERT_TRUE(capture.attach(eventManager));
  SimPowerSwitcher switcher{0x49FF0030};
  RefusingReader reader{0x49FF0031};
  // Stays owned by the test, which passes on a plain pointer, so it has to outlive the handler.
  auto spiCookie = std::make_unique<SpiCookie>(0, 0x600, 5, spi::MODE_3, 2000000);
  auto* cookie = new Max31865ReaderCookie(rtdId(0), 0, "RTD_0", spiCookie.get());
  auto handler = std::make_unique<Max31865KeluHandler>(rtdId(0), 0x49FF0031, cookie);
  handler->setParentObjectId(ASSEMBLY_ID);
  auto fdir = std::make_unique<RtdFdir>(rtdId(0));
  handler->setFailureIsolation(fdir.get());
  TcsBoardAssembly::RtdPairs pairs{};
  // The pairs name all sixteen ids although only the first handler is built.
  for (size_t k = 0; k < RTDS; k++) pairs[k] = {rtdId(k), "RTD"};
  // Constructed but neither initialized nor run: it is here as the handler's parent, whose failure
  // queue fills up.
  TcsBoardAssembly assembly(ASSEMBLY_ID, NO_OBJECT, &switcher, BOARD_SWITCH, pairs);
  ASSERT_EQ(handler->initialize(), RESULT_OK);
  // No task runs the handler, so the call a task would make at its start is made by hand.
  handler->initializeInTaskContext();
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(4);
  CommandMessage on;
  ModeMessage::fill(&on, ModeMessage::MODE_CMD_SET, MODE_ON, 0);
  ASSERT_EQ(commander->sendFrom(handler->getCommandQueueId(), &on, commander->getQueueId()),
            RESULT_OK);
  // 40 cycles of five steps, run in the test's own thread, so the number of faults does not depend
  // on timing. It has to exceed the 24 places of the queue.
  for (int cycle = 0; cycle < 40; cycle++) {
    for (uint8_t step = 0; step < 5; step++) handler->performOperation(step);
    // A command from another than the parent hands the handler over to external control, under
    // which its isolation asks nobody: it is given back.
    if (cycle == 0) handler->setHealthState(HEALTH_OK);
    // Run after each cycle so that the handler's events are passed on to the capture.
    eventManager.performOperation(0);
  }
  // Each failed send was a query; the queue took 24 of them.
  size_t queries = 0;
  for (const SeenEvent& seen : capture.take(rtdId(0))) {
    queries += seen.event == DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED ||
                       seen.event == DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED ||
                       seen.event == DeviceHandlerIF::DEVICE_MISSED_REPLY
                   ? 1
                   : 0;
  }
  // Strictly more, so at least one query found the queue full. With 30 queries, for example, 24
  // would be queued and 6 counted as undelivered.
  ASSERT_GT(queries, TcsBoardAssembly::FAILURE_QUEUE_DEPTH);
  EXPECT_EQ(fdir->getUndeliveredQueries(), queries - TcsBoardAssembly::FAILURE_QUEUE_DEPTH);
  capture.take();
  capture.detach();
  QueueFactory::singleton()->destroyMessageQueue(commander);
  // Reset explicitly: at the end of the scope the isolation object, declared later, would be
  // destroyed before the handler that points to it.
  handler.reset();
  LocalDataPoolManager::defaultHkDestination = saved;
}

}  // namespace
