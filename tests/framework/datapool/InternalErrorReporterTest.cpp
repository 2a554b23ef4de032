/*
 * Drives an InternalErrorReporter through whole reporting cycles and compares what it prints, what
 * it adds up in its dataset and what it answers to requests. Faults come from queues and stores
 * that are really full, or from direct report calls. performOperation() then turns the counts
 * since the last cycle into one printed line and adds them to the totals. The tests read these
 * totals back through a second dataset object or from the bytes of a diagnostic report. The
 * fixture's tests run each cycle by hand, while the last test leaves the cycles to a real periodic
 * task.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/datapool/internalerror/InternalErrorReporter.h"
#include "tests/framework/datapool/HkTestSupport.h"
#include "tests/framework/datapool/LogText.h"
#include "tests/support/CaptureStdout.h"

using namespace testpool;
using testsupport::CaptureStdout;

namespace {

// Set number 0 is the one the reporter knows. The test for unknown sets asks the same object for
// number 7.
constexpr Sid ERROR_SID(objects::INTERNAL_ERROR_REPORTER, 0);

// The task made here is never started, so a cycle happens just when a test calls
// performOperation(), and its effects can be checked at once without waiting.
class InternalErrorReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    task = TaskFactory::singleton()->newPeriodicTask("PUS_LOW_PRIO", 30, 16384, 1.6, nullptr);
    ASSERT_NE(task, nullptr);
    reporter.setOwningTask(task);
    ASSERT_EQ(reporter.initialize(), RESULT_OK);
    ASSERT_EQ(reporter.initializeInTaskContext(), RESULT_OK);
  }
  void TearDown() override {
    QueueFactory::singleton()->destroyMessageQueue(requester);
    delete task;
  }

  // Totals of the reporter's set, read through a view as another task would.
  struct Totals {
    uint32_t tm, queue, store;
    bool valid;
  };
  Totals totals() {
    InternalErrorDataset view(objects::INTERNAL_ERROR_REPORTER);
    EXPECT_EQ(view.read(), RESULT_OK);
    // The flag is true only if all three variables are valid, so one invalid total is enough to
    // fail the checks on it.
    Totals t{
        view.tmHits.value, view.queueHits.value, view.storeHits.value,
        view.tmHits.isDataValid() && view.queueHits.isDataValid() && view.storeHits.isDataValid()};
    // A set destroyed between read and commit marks its variables invalid, as the dataset tests
    // check. The commit ends the read before the view goes out of scope, so looking at the totals
    // does not change them.
    view.commit();
    return t;
  }

  // Two failed sends and one full store.
  void forceTrouble() {
    // With room for one message, the first send fills the queue and each later one fails.
    MessageQueueIF* small = QueueFactory::singleton()->newMessageQueue(1);
    CommandMessage message;
    EXPECT_EQ(requester->send(small->getQueueId(), &message), RESULT_OK);
    EXPECT_EQ(requester->send(small->getQueueId(), &message), MessageQueueIF::QUEUE_FULL);
    EXPECT_EQ(requester->send(small->getQueueId(), &message), MessageQueueIF::QUEUE_FULL);
    // Ignored faults are not counted.
    EXPECT_EQ(requester->sendFrom(small->getQueueId(), &message, requester->getQueueId(), true),
              MessageQueueIF::QUEUE_FULL);
    QueueFactory::singleton()->destroyMessageQueue(small);
    // One element of 16 bytes: the first reservation of 8 bytes takes it and the next finds the
    // store full. The last call passes true to have its fault ignored, so the store count stays at
    // 1.
    PoolManager tiny(0x44AA0001, PoolConfiguration{{1, 16}});
    StoreId first = INVALID_STORE_ID;
    StoreId second = INVALID_STORE_ID;
    uint8_t* ptr = nullptr;
    EXPECT_EQ(tiny.reserveElement(&first, 8, &ptr), RESULT_OK);
    EXPECT_EQ(tiny.reserveElement(&second, 8, &ptr), StorageManagerIF::STORE_FULL);
    EXPECT_EQ(tiny.reserveElement(&second, 8, &ptr, true), StorageManagerIF::STORE_FULL);
  }

  // Members are built in this order and destroyed in reverse, so the store and the service exist
  // before the reporter and outlive it.
  PoolManager ipcStore{objects::IPC_STORE, testIpcConfig()};
  FakeHkService service;
  InternalErrorReporter reporter{objects::INTERNAL_ERROR_REPORTER, 5};
  PeriodicTaskIF* task = nullptr;
  MessageQueueIF* requester = QueueFactory::singleton()->newMessageQueue(5);
};

}  // namespace

// Separates the two kinds of count. The printed line covers one period and starts again from zero,
// while the totals add up: queue 2 + 1 = 3, TM 0 + 2 = 2, store 1 + 0 = 1.
TEST_F(InternalErrorReporterTest, CountsArePrintedAndAddedToTheTotals) {
  forceTrouble();
  // The faults are raised before the capture starts, so anything printed by the failing calls
  // stays out of the text that must hold exactly one message.
  CaptureStdout capture;
  EXPECT_EQ(reporter.performOperation(0), RESULT_OK);
  capture.stop();
  auto lines = messages(capture.text());
  ASSERT_EQ(lines.size(), 1u) << capture.text();
  EXPECT_EQ(lines[0],
            "InternalErrorReporter::performOperation: Errors occured: Queue | TM | Store : 2 | 0 "
            "| 1");
  Totals t = totals();
  EXPECT_EQ(t.tm, 0u);
  EXPECT_EQ(t.queue, 2u);
  EXPECT_EQ(t.store, 1u);
  EXPECT_TRUE(t.valid);
  LocalPoolDataSetBase* set = reporter.getDataSetHandle(ERROR_SID);
  EXPECT_TRUE(set->wasChanged());
  EXPECT_TRUE(set->isDiagnosticSet());
  EXPECT_FALSE(set->isReportingEnabled());
  EXPECT_EQ(set->getPeriodicHelper()->getCollectionIntervalCycles(), 1u);

  reporter.reportLostTm();
  reporter.reportLostTm();
  reporter.reportQueueSendFailure();
  CaptureStdout second;
  reporter.performOperation(0);
  second.stop();
  lines = messages(second.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "InternalErrorReporter::performOperation: Errors occured: Queue | TM | Store : 1 | 2 "
            "| 0");
  t = totals();
  EXPECT_EQ(t.tm, 2u);
  EXPECT_EQ(t.queue, 3u);
  EXPECT_EQ(t.store, 1u);
}

// A cycle without faults must neither set the changed flag nor clear one that is already set. The
// flag is therefore checked twice, first starting from false and then from true.
TEST_F(InternalErrorReporterTest, QuietPeriodPrintsNothingAndLeavesTheChangedFlag) {
  LocalPoolDataSetBase* set = reporter.getDataSetHandle(ERROR_SID);
  CaptureStdout capture;
  reporter.performOperation(0);
  capture.stop();
  EXPECT_TRUE(messages(capture.text()).empty()) << capture.text();
  EXPECT_FALSE(set->wasChanged());
  set->markChanged(true);
  reporter.performOperation(0);
  EXPECT_TRUE(set->wasChanged());
  Totals t = totals();
  EXPECT_EQ(t.queue + t.tm + t.store, 0u);
  EXPECT_TRUE(t.valid);
  // Switching the printout off silences the line only: the store fault reported next still reaches
  // the totals.
  reporter.setDiagnosticPrintout(false);
  reporter.reportStoreFull();
  CaptureStdout silent;
  reporter.performOperation(0);
  silent.stop();
  EXPECT_TRUE(messages(silent.text()).empty());
  EXPECT_EQ(totals().store, 1u);
}

TEST_F(InternalErrorReporterTest, DiagnosticReportCarriesTheTotals) {
  CommandMessage wrong;
  // The last argument asks for an ordinary set, but the reporter's set is diagnostic, so the
  // request is refused and reporting stays off.
  HkMessage::buildToggleReporting(&wrong, ERROR_SID, true, false);
  ASSERT_EQ(requester->send(reporter.getCommandQueueId(), &wrong), RESULT_OK);
  CaptureStdout capture;
  reporter.performOperation(0);
  capture.stop();
  auto replies = service.drain();
  ASSERT_EQ(replies.size(), 1u);
  // Starts as RESULT_OK so that the check below fails if no error code is read from the reply.
  ReturnCode error = RESULT_OK;
  HkMessage::readRequestFailure(&replies[0], &error);
  EXPECT_EQ(error, hk::HK_WRONG_PACKET_TYPE);

  forceTrouble();
  reporter.reportLostTm();
  CommandMessage enable;
  HkMessage::buildToggleReporting(&enable, ERROR_SID, true, true);
  ASSERT_EQ(requester->send(reporter.getCommandQueueId(), &enable), RESULT_OK);
  CaptureStdout second;
  reporter.performOperation(0);
  second.stop();
  replies = service.drain();
  // One cycle gives both replies: the request is answered first, and the report follows in the
  // same call because reporting is now on.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].getCommandId(), HkMessage::HK_REQUEST_SUCCESS);
  EXPECT_EQ(replies[1].getCommandId(), HkMessage::HK_DIAG_REPORT);
  StoreId id = INVALID_STORE_ID;
  EXPECT_EQ(HkMessage::readReportReply(&replies[1], &id), ERROR_SID);
  std::vector<uint8_t> expected;
  // Object id, set number, then the totals in the order TM 1, queue 2, store 1. The last byte
  // holds one validity bit per variable from the top down: three valid ones give 1110 0000, or
  // 0xE0.
  for (const auto& part : {be32(objects::INTERNAL_ERROR_REPORTER), be32(0), be32(1), be32(2),
                           be32(1), std::vector<uint8_t>{0xE0}}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(consume(ipcStore, id), expected);
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

TEST_F(InternalErrorReporterTest, UnknownSetIdsAreAnsweredAsUnknown) {
  EXPECT_EQ(reporter.getDataSetHandle(Sid(objects::INTERNAL_ERROR_REPORTER, 7)), nullptr);
  const Sid unknown(objects::INTERNAL_ERROR_REPORTER, 7);
  using Build = void (*)(CommandMessage*, Sid);
  // One builder for each kind of request that names a set. Lambdas without captures convert to
  // plain function pointers, so they fit in one table.
  const Build requests[] = {
      [](CommandMessage* m, Sid sid) { HkMessage::buildOneShotRequest(m, sid, true); },
      [](CommandMessage* m, Sid sid) { HkMessage::buildStructureRequest(m, sid, true); },
      [](CommandMessage* m, Sid sid) { HkMessage::buildToggleReporting(m, sid, true, true); },
      [](CommandMessage* m, Sid sid) { HkMessage::buildIntervalChange(m, sid, 2.0f, true); },
  };
  for (Build build : requests) {
    CommandMessage request;
    build(&request, unknown);
    SCOPED_TRACE(request.getCommandId());
    ASSERT_EQ(requester->send(reporter.getCommandQueueId(), &request), RESULT_OK);
    CaptureStdout capture;
    reporter.performOperation(0);
    capture.stop();
    auto replies = service.drain();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].getCommandId(), HkMessage::HK_REQUEST_FAILURE);
    EXPECT_EQ(HkMessage::readSid(&replies[0]), unknown);
    ReturnCode error = RESULT_OK;
    HkMessage::readRequestFailure(&replies[0], &error);
    EXPECT_EQ(error, hk::HK_DATASET_NOT_FOUND);
  }
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

// A report reply is no request to the reporter, yet it carries a store element. The receiver has
// to free that element, or each stray message would use up part of the IPC store for good.
TEST_F(InternalErrorReporterTest, MessageItDoesNotTakeFreesItsStoreElement) {
  StoreId id = INVALID_STORE_ID;
  uint8_t* data = nullptr;
  ASSERT_EQ(ipcStore.reserveElement(&id, 12, &data), RESULT_OK);
  CommandMessage stray;
  HkMessage::setReportReply(&stray, Sid(0x44150001, 1), id);
  ASSERT_EQ(requester->send(reporter.getCommandQueueId(), &stray), RESULT_OK);
  reporter.performOperation(0);
  EXPECT_FALSE(ipcStore.hasEntry(id));
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

// Four threads of 500 rounds make 2000 of each fault, while five cycles run alongside them. If
// taking a count and resetting it were two separate steps, a fault reported between them would be
// lost and the sum would fall short.
TEST_F(InternalErrorReporterTest, CountingFromManyThreadsLosesNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([this] {
      for (int i = 0; i < 500; i++) {
        reporter.reportQueueSendFailure();
        reporter.reportLostTm();
        reporter.reportStoreFull();
      }
    });
  }
  reporter.setDiagnosticPrintout(false);
  for (int i = 0; i < 5; i++) {
    reporter.performOperation(0);
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Collects what was reported after the last of the five cycles. It has to come after the joins,
  // when no thread can add to the counts any more.
  reporter.performOperation(0);
  Totals t = totals();
  EXPECT_EQ(t.queue, 2000u);
  EXPECT_EQ(t.tm, 2000u);
  EXPECT_EQ(t.store, 2000u);
}

TEST(InternalErrorReporterOnTask, RunsOnARealPeriodicTask) {
  PoolManager ipcStore(objects::IPC_STORE, testIpcConfig());
  FakeHkService service;
  auto* reporter = new InternalErrorReporter(objects::INTERNAL_ERROR_REPORTER, 5);
  PeriodicTaskIF* task =
      TaskFactory::singleton()->newPeriodicTask("PUS_LOW_PRIO", 30, 16384, 0.05, nullptr);
  // The task is given the component by its object id, so the reporter has to be constructed before
  // this call.
  ASSERT_EQ(task->addComponent(objects::INTERNAL_ERROR_REPORTER), RESULT_OK);
  ASSERT_EQ(reporter->initialize(), RESULT_OK);
  reporter->setDiagnosticPrintout(false);
  CommandMessage enable;
  HkMessage::buildToggleReporting(&enable, ERROR_SID, true, true);
  MessageQueueIF* requester = QueueFactory::singleton()->newMessageQueue(5);
  // Queued before the task starts, so the request is already waiting when the first cycle runs.
  ASSERT_EQ(requester->send(reporter->getCommandQueueId(), &enable), RESULT_OK);
  CaptureStdout capture;
  ASSERT_EQ(task->start(), RESULT_OK);
  for (int i = 0; i < 10; i++) {
    reporter->reportStoreFull();
  }
  // Diagnostic interval 50 ms: one report per cycle once reporting is on.
  std::vector<CommandMessage> reports;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint32_t lastStoreHits = 0;
  // The ten faults may be spread over several cycles, but the reported value is a running total,
  // so the loop just waits for it to reach 10. The deadline keeps a failure from hanging the test.
  while (std::chrono::steady_clock::now() < deadline && lastStoreHits < 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& message : service.drain()) {
      if (message.getCommandId() == HkMessage::HK_DIAG_REPORT) {
        auto bytes = consume(ipcStore, HkMessage::readStoreId(&message));
        ASSERT_EQ(bytes.size(), 21u);
        // The store total follows the object id, the set number, the TM total and the queue total,
        // four fields of 4 bytes, so it starts at byte 16. With its own 4 bytes and one validity
        // byte the report is 21 bytes long.
        lastStoreHits = SerialCodec::fromBytes<uint32_t>(&bytes[16], ByteOrder::BIG);
      }
    }
  }
  // The task has to stand still before the last drain, or a new report could take a store element
  // after the leftovers are cleared.
  dynamic_cast<PeriodicPosixTask*>(task)->stopForTests();
  capture.stop();
  EXPECT_EQ(lastStoreHits, 10u);
  for (auto& message : service.drain()) {
    // Reports that the loop did not consume still hold store elements. Clearing the messages
    // releases them, which the empty-store check relies on.
    message.clearCommand();
  }
  EXPECT_TRUE(storeIsEmpty(ipcStore));
  delete task;
  delete reporter;
  QueueFactory::singleton()->destroyMessageQueue(requester);
}
