/*
 * Runs a pool owner on a real 50 ms task and checks the housekeeping traffic from the test thread.
 * The owner takes its commands, counts up one variable and runs the housekeeping cycle; reports
 * and most replies reach the fake service, structure replies the requester's queue. The two
 * threads meet in the message queues, the IPC store and an atomic cycle counter, by which the
 * tests measure progress. The task has to be stopped before a test empties the queue for good and
 * checks the store.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "tests/framework/datapool/HkTestSupport.h"
#include "tests/framework/datapool/TestPoolOwner.h"
#include "tests/support/CaptureStdout.h"

using namespace testpool;
using testsupport::CaptureStdout;

namespace {

constexpr ObjectId OWNER_ID = 0x44140001;
// Used for both the owner's pool manager and the task. The two must agree, because intervals in
// seconds are turned into cycles of this length.
constexpr uint32_t PERIOD_MS = 50;

// An owner that publishes a counter set and a diagnostic set from its own periodic task.
class TaskOwner : public TestPoolOwner, public ExecutableObjectIF {
 public:
  // The sets are declared further down, but members are constructed before this body runs, so
  // their addresses and Sids can be used here.
  TaskOwner() : TestPoolOwner(OWNER_ID, PERIOD_MS) {
    addEntry<uint32_t>(0, {0});
    addEntry<int16_t>(1, {-2});
    addEntry<float>(2, {0.5f});
    addSet(&counterSet);
    addSet(&diagSet);
    onInitialize = [this](LocalDataPool&, LocalDataPoolManager& manager) {
      manager.subscribePeriodic(counterSet.getSetSid(), true, 0.25f, false);
      manager.subscribePeriodic(diagSet.getSetSid(), true, 0.1f, true);
      return RESULT_OK;
    };
  }

  // The pool is set up from the task's own context; SetUp only initialises the manager before it
  // starts the task.
  ReturnCode initializeInTaskContext() override { return initPool(); }
  ReturnCode performOperation(uint8_t) override {
    // Takes the waiting commands first, so a toggle or a new interval already applies to the
    // housekeeping cycle below.
    while (handleOneMessage() != MessageQueueIF::QUEUE_EMPTY) {
    }
    {
      // The scope must end before the housekeeping cycle. The increment has to reach the pool by
      // then, since the next cycle reads the pool value again and the count would otherwise not go
      // on.
      PoolReadHelper helper(&counterSet);
      if (helper.getReadResult() == RESULT_OK) {
        counterSet.counter.value++;
        counterSet.counter.setDataValid(true);
      }
    }
    // Reports serialise the sets' own copies: bring the diagnostic one up to date.
    { PoolReadHelper helper(&diagSet); }
    poolManager.runHousekeepingCycle();
    // Counted last: once the test sees the new number, the reports of that cycle are already
    // queued.
    cycles++;
    return RESULT_OK;
  }

  // Written by the task and read by the test thread, hence atomic.
  std::atomic<uint32_t> cycles{0};

  class CounterSet : public StaticLocalDataSet<1> {
   public:
    explicit CounterSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, 1) {}
    LocalPoolVariable<uint32_t> counter{getSetSid().objectId, 0, this};
  } counterSet{this};

  // The order of declaration is the order in the report: two bytes of temperature, then four of
  // ratio.
  class DiagSet : public StaticLocalDataSet<2> {
   public:
    explicit DiagSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, 2) {}
    LocalPoolVariable<int16_t> temperature{getSetSid().objectId, 1, this};
    LocalPoolVariable<float> ratio{getSetSid().objectId, 2, this};
  } diagSet{this};
};

class HousekeepingTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(owner.poolManager.initialize(owner.queue), RESULT_OK);
    // Dividing by 1000.0 gives 0.05 s; an integer division would give 0.
    task = TaskFactory::singleton()->newPeriodicTask("HK_OWNER", 50, 16384, PERIOD_MS / 1000.0,
                                                     nullptr);
    ASSERT_EQ(task->addComponent(OWNER_ID), RESULT_OK);
    ASSERT_EQ(task->start(), RESULT_OK);
  }
  // The thread works on the owner, so it has to be gone before the members are destroyed.
  void TearDown() override {
    stopTask();
    QueueFactory::singleton()->destroyMessageQueue(requester);
  }
  // May be called twice: a test stops the task itself and TearDown calls this again, which then
  // finds a null pointer.
  void stopTask() {
    if (task != nullptr) {
      dynamic_cast<PeriodicPosixTask*>(task)->stopForTests();
      delete task;
      task = nullptr;
    }
  }

  // Collects what reaches the housekeeping destination while the owner runs the given number of
  // cycles, or until done() holds; reports are consumed. Counting cycles rather than time keeps
  // the counts right on a loaded machine, where a late task skips its missed periods.
  struct Collected {
    // Reports per set id. Looking up a set that sent nothing inserts and returns 0, which the
    // checks for silence rely on.
    std::map<SetId, int> reports;
    std::vector<CommandMessage> replies;
    std::vector<std::vector<uint8_t>> counterBodies;
  };
  // When done is given it alone decides and cycles is ignored, so callers pass 0. After 30 s the
  // loop gives up and returns what it has, leaving the failure to the caller's checks.
  Collected collect(uint32_t cycles, const std::function<bool(const Collected&)>& done = {}) {
    Collected out;
    const uint32_t start = owner.cycles;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // Checked before draining, so reports sent since the last drain stay queued for the next
      // call. This is one reason why the report counts are tested as ranges.
      if (done ? done(out) : owner.cycles - start >= cycles) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (auto& message : service.drain()) {
        CommandId id = message.getCommandId();
        if (id == HkMessage::HK_REPORT || id == HkMessage::HK_DIAG_REPORT) {
          Sid sid = HkMessage::readSid(&message);
          out.reports[sid.ownerSetId]++;
          auto bytes = consume(ipcStore, HkMessage::readStoreId(&message));
          if (sid.ownerSetId == 1) {
            out.counterBodies.push_back(bytes);
          }
        } else {
          out.replies.push_back(message);
        }
      }
    }
    return out;
  }

  // A failed ASSERT leaves only this helper, not the test that called it.
  void send(CommandMessage& message) {
    ASSERT_EQ(requester->send(owner.queue->getQueueId(), &message), RESULT_OK);
  }

  // The store and the service are constructed before the owner and destroyed after it.
  PoolManager ipcStore{objects::IPC_STORE, testIpcConfig()};
  FakeHkService service;
  TaskOwner owner;
  PeriodicTaskIF* task = nullptr;
  MessageQueueIF* requester = QueueFactory::singleton()->newMessageQueue(10);
};

}  // namespace

TEST_F(HousekeepingTaskTest, PeriodicReportsFollowTheSetIntervals) {
  // 0.25 s: 5 cycles of 50 ms; the diagnostic 0.1 s: 2 cycles.
  Collected first = collect(20);
  // 20 cycles hold about 20 / 5 = 4 counter reports and 20 / 2 = 10 diagnostic ones. The margins
  // allow for the start of the task and the 10 ms polling.
  EXPECT_GE(first.reports[1], 3);
  EXPECT_LE(first.reports[1], 6);
  EXPECT_GE(first.reports[2], 7);
  EXPECT_LE(first.reports[2], 12);
  ASSERT_FALSE(first.counterBodies.empty());
  for (const auto& body : first.counterBodies) {
    // Four bytes of owner id, four of set id, four of counter and one of validity.
    ASSERT_EQ(body.size(), 13u);
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 8),
              (std::vector<uint8_t>{0x44, 0x14, 0x00, 0x01, 0, 0, 0, 1}));
    // The first variable of a set has the top bit of the validity byte.
    EXPECT_EQ(body[12], 0x80);
  }
  // The counter grows by about five between two reports.
  if (first.counterBodies.size() >= 2) {
    // The value starts at offset 8, behind the two ids. One increment per cycle makes the
    // difference equal to the interval in cycles.
    uint32_t a = SerialCodec::fromBytes<uint32_t>(&first.counterBodies[0][8], ByteOrder::BIG);
    uint32_t b = SerialCodec::fromBytes<uint32_t>(&first.counterBodies[1][8], ByteOrder::BIG);
    EXPECT_EQ(b - a, 5u);
  }

  // Slow the diagnostic set down to 0.5 s and switch the counter set off.
  CommandMessage change;
  HkMessage::buildIntervalChange(&change, Sid(OWNER_ID, 2), 0.5f, true);
  send(change);
  CommandMessage off;
  HkMessage::buildToggleReporting(&off, Sid(OWNER_ID, 1), false, false);
  send(off);
  Collected settle = collect(0, [](const Collected& c) { return c.replies.size() >= 2; });
  ASSERT_EQ(settle.replies.size(), 2u);
  EXPECT_EQ(settle.replies[0].getCommandId(), HkMessage::HK_REQUEST_SUCCESS);
  EXPECT_EQ(settle.replies[1].getCommandId(), HkMessage::HK_REQUEST_SUCCESS);
  // 0.5 s is 10 cycles of 50 ms, so 30 cycles give about three diagnostic reports.
  Collected second = collect(30);
  EXPECT_EQ(second.reports[1], 0);
  EXPECT_GE(second.reports[2], 2);
  EXPECT_LE(second.reports[2], 4);

  // Enabled again, the counter set reports once more.
  CommandMessage on;
  HkMessage::buildToggleReporting(&on, Sid(OWNER_ID, 1), true, false);
  send(on);
  // count() works on the const map and does not insert, unlike operator[].
  Collected third = collect(0, [](const Collected& c) { return c.reports.count(1) != 0; });
  EXPECT_GE(third.reports[1], 1);

  stopTask();
  // Reports sent after the last collect still hold store elements; clearing the messages frees
  // them.
  for (auto& message : service.drain()) {
    message.clearCommand();
  }
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

TEST_F(HousekeepingTaskTest, OneShotAndStructureReportsByteForByte) {
  CommandMessage off;
  HkMessage::buildToggleReporting(&off, Sid(OWNER_ID, 1), false, false);
  send(off);
  HkMessage::buildToggleReporting(&off, Sid(OWNER_ID, 2), false, true);
  send(off);
  // Commands are taken before the housekeeping cycle, so no periodic report can follow the second
  // reply. From here on the service's queue gets only what is asked for.
  Collected settle = collect(0, [](const Collected& c) { return c.replies.size() >= 2; });
  ASSERT_EQ(settle.replies.size(), 2u);

  CommandMessage oneShot;
  HkMessage::buildOneShotRequest(&oneShot, Sid(OWNER_ID, 2), true);
  send(oneShot);
  std::vector<uint8_t> body;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (body.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto& message : service.drain()) {
      ASSERT_EQ(message.getCommandId(), HkMessage::HK_DIAG_REPORT);
      body = consume(ipcStore, HkMessage::readStoreId(&message));
    }
  }
  // Owner, set, -2 as 16 bits, 0.5 as float, both variables invalid.
  EXPECT_EQ(body, (std::vector<uint8_t>{0x44, 0x14, 0x00, 0x01, 0, 0, 0, 2, 0xFF, 0xFE, 0x3F, 0x00,
                                        0x00, 0x00, 0x00}));

  CommandMessage structure;
  HkMessage::buildStructureRequest(&structure, Sid(OWNER_ID, 2), true);
  send(structure);
  std::vector<CommandMessage> replies;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (replies.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The structure goes to the sender of the request, so this polls the requester's queue and not
    // the service.
    replies = FakeHkService::drainQueue(requester);
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getCommandId(), HkMessage::HK_STRUCTURE_REPLY_DIAG);
  // 8 bytes of ids, 2 flags, 4 of interval, 1 count and 2 pool ids of 4 bytes make 23.
  auto structureBytes = consume(ipcStore, HkMessage::readStoreId(&replies[0]));
  // Reporting off, set not valid, 0.1 s as float, two pool ids.
  EXPECT_EQ(structureBytes,
            (std::vector<uint8_t>{0x44, 0x14, 0x00, 0x01, 0, 0, 0, 2, 0x00, 0x00, 0x3D, 0xCC,
                                  0xCC, 0xCD, 0x02, 0,    0, 0, 1, 0, 0,    0,    2}));
  stopTask();
  for (auto& message : service.drain()) {
    message.clearCommand();
  }
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}
