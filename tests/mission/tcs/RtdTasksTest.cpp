/*
 * Runs the handlers, the reader and the simulated converters together in real periodic tasks and
 * judges them from outside, as a commander would. A test sends mode commands through a message
 * queue, counts the replies, then compares the temperatures in the data pool with those of the
 * models. Two task threads work while the test thread waits, so results are polled against
 * deadlines or sampled at intervals. Setup must finish before the tasks start, and the tasks must
 * stop before the handlers are deleted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "mission/tcs/Max31865KeluHandler.h"
#include "tests/mission/tcs/RtdBench.h"
#include "tests/support/EventCapture.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr Mode MODE_OFF = HasModesIF::MODE_OFF;
constexpr Mode MODE_ON = HasModesIF::MODE_ON;
constexpr Mode MODE_NORMAL = HasModesIF::MODE_NORMAL;
constexpr size_t RTDS = RtdBench::RTDS;

// The sixteen handlers and the reader in the tasks of the task table (TCS_TASK every 0.8 s,
// each handler with its five steps; TCS_POLLING_TASK every 0.5 s), on the bench's models.
class RtdTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    // This setting is static and outlives the fixture, so the old value is kept here and put back
    // in TearDown.
    savedHkDestination = LocalDataPoolManager::defaultHkDestination;
    LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
    EventManagerIF::resetEventQueueCache();
    // Room for 32 messages, two for each handler, so replies that arrive together fit before the
    // test thread takes them.
    commander = QueueFactory::singleton()->newMessageQueue(2 * RTDS);
    ASSERT_TRUE(capture.attach(eventManager));
    for (size_t k = 0; k < RTDS; k++) {
      // After release() the bench's own cookie pointers are null. Its record, request and
      // registerRtd helpers depend on them, so these tests look at the models and the data pool
      // instead.
      cookies[k] = bench.cookies[k].release();
      handlers[k] = new Max31865KeluHandler(RtdBench::FIRST_HANDLER_ID + k, RtdBench::READER_ID,
                                            cookies[k]);
      handlers[k]->setDeviceInfo(static_cast<uint8_t>(k), cookies[k]->location);
      ASSERT_EQ(handlers[k]->initialize(), RESULT_OK);
    }
    // Drops the traffic of the initialisation while no task is running yet, so later checks see
    // only what the tasks cause.
    bench.forgetTraffic();
    auto* factory = TaskFactory::singleton();
    polling = factory->newPeriodicTask("TCS_POLLING_TASK", 70, 65536, 0.5, nullptr);
    tcs = factory->newPeriodicTask("TCS_TASK", 45, 65536, 0.8, nullptr);
    ASSERT_EQ(polling->addComponent(&bench.reader), RESULT_OK);
    for (Max31865KeluHandler* handler : handlers) {
      // Adds 80 entries in all, the five steps of one handler before the first step of the next.
      for (uint8_t step = 0; step < 5; step++) {
        ASSERT_EQ(tcs->addComponent(handler, step), RESULT_OK);
      }
    }
    // Started last, since from here on the task threads use the reader and the handlers
    // concurrently with the test.
    for (PeriodicTaskIF* task : {polling, tcs}) ASSERT_EQ(task->start(), RESULT_OK);
  }

  void TearDown() override {
    for (PeriodicTaskIF** task : {&tcs, &polling}) {
      // A failed assertion in SetUp can leave a task uncreated, yet TearDown still runs.
      if (*task == nullptr) continue;
      // The thread has to end before the handlers go, because it calls into them every period.
      dynamic_cast<PeriodicPosixTask*>(*task)->stopForTests();
      delete *task;
      *task = nullptr;
    }
    for (Max31865KeluHandler*& handler : handlers) {
      delete handler;
      handler = nullptr;
    }
    QueueFactory::singleton()->destroyMessageQueue(commander);
    capture.detach();
    LocalDataPoolManager::defaultHkDestination = savedHkDestination;
  }

  // Commands every handler and waits for all sixteen to report the mode reached.
  ::testing::AssertionResult commandAll(Mode mode, std::chrono::milliseconds deadline = 10s) {
    // All commands go out before the first reply is awaited, so the sixteen transitions overlap
    // and share one deadline.
    for (Max31865KeluHandler* handler : handlers) {
      CommandMessage message;
      ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, mode, 0);
      if (commander->sendFrom(handler->getCommandQueueId(), &message, commander->getQueueId()) !=
          RESULT_OK) {
        return ::testing::AssertionFailure() << "mode command not sent";
      }
    }
    size_t reached = 0;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (reached < RTDS && std::chrono::steady_clock::now() < end) {
      CommandMessage reply;
      if (commander->receiveMessage(&reply) != RESULT_OK) {
        // The waiting time is used to run the event manager, which has no task of its own here.
        takeEvents();
        std::this_thread::sleep_for(10ms);
        continue;
      }
      // The first reply of another kind or for another mode ends the wait at once. Replies are
      // counted without looking at their sender, so success means sixteen matching replies.
      if (reply.getCommandId() != ModeMessage::MODE_REPLY_REACHED ||
          ModeMessage::readMode(&reply) != mode) {
        return ::testing::AssertionFailure()
               << "reply 0x" << std::hex << reply.getCommandId() << " to mode " << mode;
      }
      reached++;
    }
    if (reached < RTDS) {
      return ::testing::AssertionFailure() << reached << " of 16 reached mode " << mode;
    }
    return ::testing::AssertionSuccess();
  }

  struct Temperature {
    float celsius;
    bool valid;
  };
  Temperature temperatureOf(size_t rtd) {
    MAX31865::Max31865Set view(RtdBench::FIRST_HANDLER_ID + rtd);
    // A pool read that fails within its 20 ms leaves this value, so callers see it as an invalid
    // temperature.
    Temperature out{0.0f, false};
    if (view.read(LockWaitMode::WAIT_TIMEOUT, 20) == RESULT_OK) {
      out = {view.temperatureCelcius.value, view.temperatureCelcius.isDataValid()};
    }
    view.commit(LockWaitMode::WAIT_TIMEOUT, 20);
    return out;
  }
  // The temperatures of all sixteen are the models' (20 + k) and valid, within the deadline.
  bool allShowTheirModel(std::chrono::milliseconds deadline = 5s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      bool all = true;
      // One sweep must find all sixteen right; the first mismatch ends it and the next sweep
      // starts again from RTD 0.
      for (size_t k = 0; k < RTDS && all; k++) {
        Temperature t = temperatureOf(k);
        // Compared exactly, without a tolerance: for k = 7 the pool must hold 27.0.
        all = t.valid && t.celsius == 20.0f + static_cast<float>(k);
      }
      if (all) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The capture runs the event manager in the test's thread, so nothing piles up there.
  void takeEvents() {
    for (const auto& seen : capture.take()) {
      // Only the event id is compared, not the whole event value; events with other ids are taken
      // and dropped.
      if (event::getEventId(seen.event) ==
          event::getEventId(HasModesIF::MODE_TRANSITION_FAILED)) {
        failedTransitions++;
      }
    }
  }
  size_t transitionFailures() {
    takeEvents();
    return failedTransitions;
  }

  // Declared first and therefore destroyed last, so the bus, models and reader outlive the stores
  // and managers below.
  RtdBench bench;
  PoolManager ipcStore{objects::IPC_STORE, {{16, 32}, {16, 64}, {4, 512}}};
  HealthTable healthTable{objects::HEALTH_TABLE};
  EventManager eventManager{objects::EVENT_MANAGER};
  EventCapture capture;
  MessageQueueIF* commander = nullptr;
  // Null until SetUp fills them, so TearDown can delete every entry even after a setup that
  // stopped halfway.
  std::array<Max31865ReaderCookie*, RTDS> cookies{};
  std::array<Max31865KeluHandler*, RTDS> handlers{};
  PeriodicTaskIF* polling = nullptr;
  PeriodicTaskIF* tcs = nullptr;
  size_t failedTransitions = 0;
  ObjectId savedHkDestination = NO_OBJECT;
};

// On within the transition time, invalid until read, then normal with the models' temperatures.
TEST_F(RtdTasks, OnThenNormalShowsEveryModelsTemperature) {
  ASSERT_TRUE(commandAll(MODE_ON));
  for (size_t k = 0; k < RTDS; k++) {
    // Checked straight after the replies with no further wait, so a handler that reported ON
    // before its chip was configured would fail here.
    EXPECT_EQ(bench.models[k].registerValue(MAX31865::CONFIG_REGISTER), 0xC0) << k;
    EXPECT_FALSE(temperatureOf(k).valid) << k;
  }
  // Configured, but no RTD is read yet.
  for (const auto& record : bench.transfers()) {
    // The first byte sent is the register address, which tells a temperature read from the
    // configuration traffic.
    EXPECT_NE(record.tx.front(), MAX31865::RTD_MSB_REGISTER) << record.device;
  }
  ASSERT_TRUE(commandAll(MODE_NORMAL));
  EXPECT_TRUE(allShowTheirModel());
  EXPECT_EQ(transitionFailures(), 0u);
}

// Off, the board's power lost and back, on: each start-up waits for the chip's new
// configuration, and normal reads the models again.
TEST_F(RtdTasks, StartUpAfterAPowerLossWaitsForTheNewConfiguration) {
  ASSERT_TRUE(commandAll(MODE_ON));
  ASSERT_TRUE(commandAll(MODE_NORMAL));
  ASSERT_TRUE(allShowTheirModel());
  ASSERT_TRUE(commandAll(MODE_OFF));
  bench.switcher.forceState(sim::Max31865Model::POWER_SWITCH, false);
  std::array<uint32_t, RTDS> writes{};
  for (size_t k = 0; k < RTDS; k++) {
    // Lets the model notice the lost power now, without waiting for a bus access, before its
    // register is checked.
    bench.models[k].checkPower();
    EXPECT_EQ(bench.models[k].registerValue(MAX31865::CONFIG_REGISTER), 0x00);
    // Taken while the power is off, as the baseline that shows the next start-up wrote the
    // configuration anew.
    writes[k] = bench.models[k].configWrites();
  }
  bench.switcher.forceState(sim::Max31865Model::POWER_SWITCH, true);
  ASSERT_TRUE(commandAll(MODE_ON));
  for (size_t k = 0; k < RTDS; k++) {
    EXPECT_EQ(bench.models[k].registerValue(MAX31865::CONFIG_REGISTER), 0xC0) << k;
    EXPECT_GT(bench.models[k].configWrites(), writes[k]) << k;
    // The temperatures of the first normal phase must not come back as valid before a new read.
    EXPECT_FALSE(temperatureOf(k).valid) << k;
  }
  ASSERT_TRUE(commandAll(MODE_NORMAL));
  EXPECT_TRUE(allShowTheirModel());
  EXPECT_EQ(transitionFailures(), 0u);
}

// Another device on the bus holds its mutex in 5 ms bursts for 30 s: the reader waits its turn,
// nothing deadlocks, every RTD is read throughout, and the handlers still answer.
TEST_F(RtdTasks, SoakWithTheBusMutexTakenInBurstsDoesNotDeadlock) {
  ASSERT_TRUE(commandAll(MODE_ON));
  ASSERT_TRUE(commandAll(MODE_NORMAL));
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> bursts{0};
  // The mutex of the bench's own SPI interface, so the thread below competes directly with the
  // reader's transfers.
  MutexIF* busMutex = bench.spi.getMutex();
  std::thread other([&] {
    while (!stop.load()) {
      if (busMutex->lock(LockWaitMode::WAIT_FOREVER, 0) == RESULT_OK) {
        // Holding for 5 ms and pausing for 1 ms allows at most about 5000 bursts in 30 s. The 1000
        // demanded below leave room for slow scheduling, and 5 ms stays well under the 50 ms mutex
        // timeout of the SPI cookies.
        std::this_thread::sleep_for(5ms);
        busMutex->unlock();
        bursts++;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  std::array<uint32_t, RTDS> before{};
  for (size_t k = 0; k < RTDS; k++) before[k] = bench.models[k].accesses();
  const auto end = std::chrono::steady_clock::now() + 30s;
  size_t checks = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1s);
    takeEvents();
    for (size_t k = 0; k < RTDS; k++) {
      Temperature t = temperatureOf(k);
      // Expectations, not assertions, are used until the join: returning early would destroy a
      // joinable thread, which terminates the program.
      EXPECT_TRUE(t.valid && t.celsius == 20.0f + static_cast<float>(k)) << k;
    }
    checks++;
  }
  stop = true;
  other.join();
  EXPECT_GT(bursts.load(), 1000u);
  // Each pass sleeps at least one second, so 30 is the most possible. Reaching it means the first
  // 29 passes lost less than a second in total to pool reads and events.
  EXPECT_EQ(checks, 30u);
  for (size_t k = 0; k < RTDS; k++) {
    // About one read every 0.5 s.
    EXPECT_GE(bench.models[k].accesses() - before[k], 40u) << k;
  }
  // Every reply came and no transition failed; the handlers still take commands.
  EXPECT_EQ(transitionFailures(), 0u);
  EXPECT_TRUE(commandAll(MODE_OFF));
}

}  // namespace
