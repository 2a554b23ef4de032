/*
 * Drives the housekeeping of a local data pool by hand, one cycle at a time, and checks messages,
 * report bytes, log lines and return codes. The fixture builds an owner with a plain and a
 * diagnostic set; tests send it commands from a requester's queue, run cycles and read the answers
 * from the fake service or from the requester. Reports carry only the id of an element in the IPC
 * store, so tests consume the element or clear the message, and many end by checking that the
 * store is empty. The two free-standing groups at the end of the fixture tests' range cover the
 * message format and initialisation without a usable destination or store.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "framework/core/ipc/CommandMessageCleaner.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/datapool/housekeeping/HkMessage.h"
#include "tests/framework/datapool/HkTestSupport.h"
#include "tests/framework/datapool/LogText.h"
#include "tests/framework/datapool/TestPoolOwner.h"
#include "tests/support/CaptureStdout.h"

using namespace testpool;
using testsupport::CaptureStdout;

namespace {

// The expected log lines contain this id as text, so a change here has to be made there too.
constexpr ObjectId OWNER_ID = 0x44130001;

// Set 1, the ordinary one. Its report takes 8 bytes of ids, 4 of value and 1 of validity, which is
// 13 and fits a 16-byte store element.
class FloatSet : public StaticLocalDataSet<1> {
 public:
  explicit FloatSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, 1) {}
  LocalPoolVariable<float> value{getSetSid().objectId, 0, this};
};

// Set 2 by default, the diagnostic one. Three widths show byte order and packing: 1 + 2 + 4 = 7
// bytes of data without padding, followed by one validity byte.
class TripleSet : public StaticLocalDataSet<3> {
 public:
  explicit TripleSet(HasLocalDataPoolIF* owner, SetId id = 2) : StaticLocalDataSet(owner, id) {}
  LocalPoolVariable<uint8_t> a{getSetSid().objectId, 1, this};
  LocalPoolVariable<uint16_t> b{getSetSid().objectId, 2, this};
  LocalPoolVariable<uint32_t> c{getSetSid().objectId, 3, this};
};

class HousekeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only this entry starts valid, which is why reports of set 1 end in 0x80 and those of set 2
    // in 0x00.
    owner.addEntry<float>(0, {1.5f}, true);
    owner.addEntry<uint8_t>(1, {0xAB});
    owner.addEntry<uint16_t>(2, {0x1234});
    owner.addEntry<uint32_t>(3, {0xCAFEF00D});
    owner.addSet(&floatSet);
    owner.addSet(&tripleSet);
    // Has to be in place before the manager and the pool are initialised below. Set 1 starts with
    // reporting on, set 2 is subscribed as diagnostic with reporting off.
    owner.onInitialize = [this](LocalDataPool&, LocalDataPoolManager& manager) {
      manager.subscribePeriodic(floatSet.getSetSid(), true, 10.0f, false);
      manager.subscribePeriodic(tripleSet.getSetSid(), false, 2.0f, true);
      return RESULT_OK;
    };
    ASSERT_EQ(owner.poolManager.initialize(owner.queue), RESULT_OK);
    // Shows that the manager found the fake service as its default destination; the subscriptions
    // name no queue of their own.
    ASSERT_EQ(owner.poolManager.getHkDestinationQueue(), service.getHkReportQueue());
    // The two reads that follow fill the sets' own copies, which is what a report serialises.
    ASSERT_EQ(owner.initPool(), RESULT_OK);
    { PoolReadHelper load(&floatSet); }
    { PoolReadHelper load(&tripleSet); }
  }

  void TearDown() override { QueueFactory::singleton()->destroyMessageQueue(requester); }

  // Sends a command to the owner from the requester's queue and lets the owner take it.
  ReturnCode command(CommandMessage& message) {
    // EXPECT and not ASSERT, because the function returns a value. The tests send one command at a
    // time, so the owner takes exactly this one.
    EXPECT_EQ(requester->send(owner.queue->getQueueId(), &message), RESULT_OK);
    return owner.handleOneMessage();
  }

  // The one reply the housekeeping destination got, checked for its Sid.
  CommandMessage onlyReply(Sid sid) {
    // Empties the whole queue, so a report that is still waiting counts as a second reply and
    // fails the check. Without a reply an empty message is returned, and the caller's checks fail
    // instead of reading past the vector.
    auto replies = service.drain();
    EXPECT_EQ(replies.size(), 1u);
    if (replies.empty()) {
      return CommandMessage();
    }
    EXPECT_EQ(HkMessage::readSid(&replies[0]), sid);
    return replies[0];
  }

  // The store and the service come first, so they exist before the owner and outlive it.
  PoolManager ipcStore{objects::IPC_STORE, testIpcConfig()};
  FakeHkService service;
  // Cycles of 400 ms: all intervals in these tests are divided by this length.
  TestPoolOwner owner{OWNER_ID, 400};
  FloatSet floatSet{&owner};
  TripleSet tripleSet{&owner};
  MessageQueueIF* requester = QueueFactory::singleton()->newMessageQueue(10);
};

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace

TEST_F(HousekeepingTest, SubscriptionsSetUpTheSets) {
  EXPECT_TRUE(floatSet.isReportingEnabled());
  EXPECT_FALSE(floatSet.isDiagnosticSet());
  // 10 s / 0.4 s = 25 cycles, and 2 s / 0.4 s = 5 for the diagnostic set below.
  EXPECT_EQ(floatSet.getPeriodicHelper()->getCollectionIntervalCycles(), 25u);
  EXPECT_FALSE(tripleSet.isReportingEnabled());
  EXPECT_TRUE(tripleSet.isDiagnosticSet());
  EXPECT_EQ(tripleSet.getPeriodicHelper()->getCollectionIntervalCycles(), 5u);
  // The disabled set has its receiver as well: switching reporting off does not remove the
  // subscription.
  ASSERT_EQ(owner.poolManager.getReceivers().size(), 2u);
  EXPECT_EQ(owner.poolManager.getReceivers()[0].destinationQueue, service.getHkReportQueue());
}

TEST_F(HousekeepingTest, PeriodicReportCarriesIdsValuesAndValidity) {
  // A set with reporting on is due in its very first cycle, so one call is enough. Set 2 is off
  // and sends nothing.
  ASSERT_EQ(owner.poolManager.runHousekeepingCycle(), RESULT_OK);
  auto reports = service.drain();
  ASSERT_EQ(reports.size(), 1u);
  CommandMessage& report = reports[0];
  EXPECT_EQ(report.getCommandId(), HkMessage::HK_REPORT);
  EXPECT_EQ(report.getSenderId(), owner.queue->getQueueId());
  StoreId storeId = INVALID_STORE_ID;
  EXPECT_EQ(HkMessage::readReportReply(&report, &storeId), Sid(OWNER_ID, 1));
  auto bytes = consume(ipcStore, storeId);
  // 1.5 as a float is 3F C0 00 00, and 0x80 marks the one variable valid.
  EXPECT_EQ(bytes, concat({be32(OWNER_ID), be32(1), {0x3F, 0xC0, 0x00, 0x00, 0x80}}));
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

TEST_F(HousekeepingTest, PeriodicTimingWithDisableAndEnable) {
  std::vector<int> reportCycles;
  // Commands are sent before the cycle of the same number runs. The switch-off therefore hits
  // cycle 10 itself, and cycle 40 is the first to count again.
  for (int cycle = 1; cycle <= 60; cycle++) {
    if (cycle == 10) {
      CommandMessage off;
      HkMessage::buildToggleReporting(&off, floatSet.getSetSid(), false, false);
      ASSERT_EQ(command(off), RESULT_OK);
      EXPECT_EQ(onlyReply(floatSet.getSetSid()).getCommandId(), HkMessage::HK_REQUEST_SUCCESS);
    }
    if (cycle == 40) {
      CommandMessage on;
      HkMessage::buildToggleReporting(&on, floatSet.getSetSid(), true, false);
      ASSERT_EQ(command(on), RESULT_OK);
      EXPECT_EQ(onlyReply(floatSet.getSetSid()).getCommandId(), HkMessage::HK_REQUEST_SUCCESS);
    }
    owner.poolManager.runHousekeepingCycle();
    // Clearing each report frees its element; the store would otherwise still hold them at the
    // final check.
    for (auto& message : service.drain()) {
      ASSERT_EQ(message.getCommandId(), HkMessage::HK_REPORT);
      reportCycles.push_back(cycle);
      message.clearCommand();
    }
  }
  // The counter froze at 9 while reporting was off and reaches 25 again sixteen cycles later.
  EXPECT_EQ(reportCycles, (std::vector<int>{1, 56}));
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

TEST_F(HousekeepingTest, ReportsComeEveryIntervalAndFollowAnIntervalChange) {
  std::vector<int> reportCycles;
  // The report in cycle 26 leaves the counter at 1, so it stands at 4 when the change arrives
  // before cycle 30. Cycle 35 brings it to 10 and cycle 36 reports; from there on it is every
  // tenth cycle.
  for (int cycle = 1; cycle <= 80; cycle++) {
    if (cycle == 30) {
      CommandMessage change;
      HkMessage::buildIntervalChange(&change, floatSet.getSetSid(), 4.0f, false);
      ASSERT_EQ(command(change), RESULT_OK);
      EXPECT_EQ(onlyReply(floatSet.getSetSid()).getCommandId(), HkMessage::HK_REQUEST_SUCCESS);
    }
    owner.poolManager.runHousekeepingCycle();
    for (auto& message : service.drain()) {
      reportCycles.push_back(cycle);
      message.clearCommand();
    }
  }
  // 10 s on 400 ms is 25 cycles; 4 s is 10 cycles, counted on from the counter as it stood.
  EXPECT_EQ(reportCycles, (std::vector<int>{1, 26, 36, 46, 56, 66, 76}));
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

TEST_F(HousekeepingTest, ToggleFailuresAreAnsweredOnceWithTheirFailure) {
  struct Case {
    Sid sid;
    bool enable;
    bool diagnostic;
    ReturnCode failure;
    const char* warning;  // null: none
  };
  // Set 2 is diagnostic and off, set 1 is ordinary and on. The rows are a wrong type, a switch-off
  // of what is off, a switch-on of what is on, and an unknown set. The two unchanged cases are
  // answered without a warning in the log.
  const Case cases[] = {
      {Sid(OWNER_ID, 2), true, false, hk::HK_WRONG_PACKET_TYPE,
       "LocalDataPoolManager::handleHousekeepingMessage: Object ID 0x44130001 | Wrong Packet "
       "Type"},
      {Sid(OWNER_ID, 2), false, true, hk::HK_REPORTING_UNCHANGED, nullptr},
      {Sid(OWNER_ID, 1), true, false, hk::HK_REPORTING_UNCHANGED, nullptr},
      {Sid(OWNER_ID, 9), true, false, hk::HK_DATASET_NOT_FOUND,
       "LocalDataPoolManager::togglePeriodicGeneration: Object ID 0x44130001 | Dataset not "
       "found"},
  };
  for (const auto& c : cases) {
    CommandMessage toggle;
    HkMessage::buildToggleReporting(&toggle, c.sid, c.enable, c.diagnostic);
    CaptureStdout capture;
    // Answered by the failure reply, so the owner does not reject it a second time.
    EXPECT_EQ(command(toggle), RESULT_OK);
    // Stopped before the checks, so that their own output does not end up in the captured text.
    capture.stop();
    auto lines = messages(capture.text());
    if (c.warning != nullptr) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.warning);
    } else {
      EXPECT_TRUE(lines.empty()) << capture.text();
    }
    CommandMessage reply = onlyReply(c.sid);
    // The failure code travels in the reply and not in the return value of the command, which is
    // RESULT_OK for each row.
    EXPECT_EQ(reply.getCommandId(), HkMessage::HK_REQUEST_FAILURE);
    ReturnCode error = RESULT_OK;
    HkMessage::readRequestFailure(&reply, &error);
    EXPECT_EQ(error, c.failure);
  }
  // The refused requests left the set as it was.
  EXPECT_TRUE(floatSet.isReportingEnabled());
}

TEST_F(HousekeepingTest, DiagnosticToggleSwitchesReportingOn) {
  CommandMessage toggle;
  HkMessage::buildToggleReporting(&toggle, tripleSet.getSetSid(), true, true);
  // The last argument selects the diagnostic form of the command; it has to match the type of the
  // set or the request is refused.
  EXPECT_EQ(toggle.getCommandId(), HkMessage::HK_ENABLE_PERIODIC_DIAG);
  ASSERT_EQ(command(toggle), RESULT_OK);
  EXPECT_EQ(onlyReply(tripleSet.getSetSid()).getCommandId(), HkMessage::HK_REQUEST_SUCCESS);
  owner.poolManager.runHousekeepingCycle();
  auto reports = service.drain();
  // Both sets are due in their first cycle and report in the order of their subscriptions, set 1
  // first.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].getCommandId(), HkMessage::HK_REPORT);
  EXPECT_EQ(reports[1].getCommandId(), HkMessage::HK_DIAG_REPORT);
  StoreId storeId = HkMessage::readStoreId(&reports[1]);
  EXPECT_EQ(consume(ipcStore, storeId),
            concat({be32(OWNER_ID), be32(2), {0xAB, 0x12, 0x34}, be32(0xCAFEF00D), {0x00}}));
  // The other report was consumed above; this one is only freed.
  reports[0].clearCommand();
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

TEST_F(HousekeepingTest, StructureReportGoesBackToTheRequester) {
  CommandMessage request;
  HkMessage::buildStructureRequest(&request, tripleSet.getSetSid(), true);
  ASSERT_EQ(command(request), RESULT_OK);
  // Nothing goes to the service: a structure reply is returned to the queue the request came from.
  EXPECT_TRUE(service.drain().empty());
  auto replies = FakeHkService::drainQueue(requester);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getCommandId(), HkMessage::HK_STRUCTURE_REPLY_DIAG);
  StoreId storeId = INVALID_STORE_ID;
  EXPECT_EQ(HkMessage::readStructureReply(&replies[0], &storeId), tripleSet.getSetSid());
  auto bytes = consume(ipcStore, storeId);
  // Reporting off, set invalid, 2.0 s as float, three pool ids.
  EXPECT_EQ(bytes, concat({be32(OWNER_ID),
                           be32(2),
                           {0x00, 0x00},
                           be32(0x40000000),
                           {0x03},
                           be32(1),
                           be32(2),
                           be32(3)}));
  // 8 bytes of ids, 2 flags, 4 of interval, 1 count and 3 pool ids of 4 bytes.
  EXPECT_EQ(bytes.size(), 27u);

  tripleSet.setDataValid(true);
  // The same set asked for as an ordinary one. The refusal goes to the service, unlike the
  // structure itself, so onlyReply can pick it up.
  HkMessage::buildStructureRequest(&request, tripleSet.getSetSid(), false);
  CaptureStdout capture;
  EXPECT_EQ(command(request), RESULT_OK);
  capture.stop();
  CommandMessage reply = onlyReply(tripleSet.getSetSid());
  EXPECT_EQ(reply.getCommandId(), HkMessage::HK_REQUEST_FAILURE);
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

TEST_F(HousekeepingTest, StructureOfASetWithoutPeriodicHelperReportsIntervalZero) {
  // The base class works on an array supplied from outside, with room for one variable here. It is
  // declared before the set so that it outlives it.
  std::array<PoolVariableIF*, 1> slots{};
  LocalPoolDataSetBase plain(&owner, 7, slots.data(), 1, false);
  LocalPoolVariable<uint8_t> member(OWNER_ID, 1, &plain);
  owner.addSet(&plain);
  CommandMessage request;
  HkMessage::buildStructureRequest(&request, Sid(OWNER_ID, 7), false);
  ASSERT_EQ(command(request), RESULT_OK);
  auto replies = FakeHkService::drainQueue(requester);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getCommandId(), HkMessage::HK_STRUCTURE_REPLY);
  auto bytes = consume(ipcStore, HkMessage::readStoreId(&replies[0]));
  // Without a periodic helper there is no interval to read, and the field is 0 while the rest of
  // the layout stays the same.
  EXPECT_EQ(bytes, concat({be32(OWNER_ID), be32(7), {0x00, 0x00}, be32(0), {0x01}, be32(1)}));

  CommandMessage change;
  HkMessage::buildIntervalChange(&change, Sid(OWNER_ID, 7), 1.0f, false);
  // The command counts as handled although the change is refused: with no helper there is nowhere
  // to keep an interval, and the reply says so.
  ASSERT_EQ(command(change), RESULT_OK);
  CommandMessage reply = onlyReply(Sid(OWNER_ID, 7));
  ReturnCode error = RESULT_OK;
  HkMessage::readRequestFailure(&reply, &error);
  EXPECT_EQ(error, hk::HK_NO_PERIODIC_HELPER);
}

TEST_F(HousekeepingTest, OneShotReports) {
  CommandMessage oneShot;
  // Reporting of this set is off, and the single report comes all the same, without a housekeeping
  // cycle.
  HkMessage::buildOneShotRequest(&oneShot, tripleSet.getSetSid(), true);
  ASSERT_EQ(command(oneShot), RESULT_OK);
  auto reports = service.drain();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].getCommandId(), HkMessage::HK_DIAG_REPORT);
  reports[0].clearCommand();

  // Unknown set: answered with the failure, as every other request for it.
  HkMessage::buildOneShotRequest(&oneShot, Sid(OWNER_ID, 77), false);
  CaptureStdout capture;
  EXPECT_EQ(command(oneShot), RESULT_OK);
  capture.stop();
  {
    CommandMessage unknown = onlyReply(Sid(OWNER_ID, 77));
    ReturnCode reason = RESULT_OK;
    HkMessage::readRequestFailure(&unknown, &reason);
    EXPECT_EQ(reason, hk::HK_DATASET_NOT_FOUND);
  }
  auto lines = messages(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "LocalDataPoolManager::handleHousekeepingMessage: Object ID 0x44130001 | Dataset not "
            "found");

  // Set 1 is not diagnostic, so asking for a diagnostic report of it is refused as a wrong type,
  // not as an unknown set.
  HkMessage::buildOneShotRequest(&oneShot, floatSet.getSetSid(), true);
  CaptureStdout capture2;
  EXPECT_EQ(command(oneShot), RESULT_OK);
  capture2.stop();
  CommandMessage reply = onlyReply(floatSet.getSetSid());
  ReturnCode error = RESULT_OK;
  HkMessage::readRequestFailure(&reply, &error);
  EXPECT_EQ(error, hk::HK_WRONG_PACKET_TYPE);
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

TEST_F(HousekeepingTest, OneShotThatCannotBeStoredIsAnsweredWithTheStoreFailure) {
  std::vector<StoreId> filler;
  // Takes all 40 elements of 16 bytes. The report of set 1 needs 13 bytes and so one of these; the
  // free larger elements are not used in their place.
  for (int i = 0; i < 40; i++) {
    StoreId id = INVALID_STORE_ID;
    uint8_t* ptr = nullptr;
    ASSERT_EQ(ipcStore.reserveElement(&id, 16, &ptr, true), RESULT_OK);
    filler.push_back(id);
  }
  CommandMessage oneShot;
  HkMessage::buildOneShotRequest(&oneShot, floatSet.getSetSid(), false);
  EXPECT_EQ(command(oneShot), RESULT_OK);
  // The requester gets the store's own error code, passed on unchanged, and no report.
  CommandMessage reply = onlyReply(floatSet.getSetSid());
  ReturnCode error = RESULT_OK;
  HkMessage::readRequestFailure(&reply, &error);
  EXPECT_EQ(error, StorageManagerIF::STORE_FULL);
  for (StoreId id : filler) {
    ipcStore.deleteData(id);
  }
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

TEST_F(HousekeepingTest, InvalidCollectionIntervalsAreRefused) {
  // A negative value, two that are no finite number, and one that is too large: 1e12 s on 400 ms
  // would be 2.5e12 cycles, more than 32 bits can hold. NaN needs care, since every ordered
  // comparison with it is false.
  const float invalid[] = {-0.5f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), 1e12f};
  for (float seconds : invalid) {
    CommandMessage change;
    HkMessage::buildIntervalChange(&change, floatSet.getSetSid(), seconds, false);
    CaptureStdout capture;
    EXPECT_EQ(command(change), RESULT_OK) << seconds;
    capture.stop();
    CommandMessage reply = onlyReply(floatSet.getSetSid());
    EXPECT_EQ(reply.getCommandId(), HkMessage::HK_REQUEST_FAILURE);
    ReturnCode error = RESULT_OK;
    HkMessage::readRequestFailure(&reply, &error);
    EXPECT_EQ(error, hk::HK_INVALID_COLLECTION_INTERVAL) << seconds;
    // A refused value leaves the old interval of 25 cycles in force.
    EXPECT_EQ(floatSet.getPeriodicHelper()->getCollectionIntervalCycles(), 25u);
  }
  struct Case {
    Sid sid;
    bool diagnostic;
    ReturnCode failure;
  };
  // The interval of 1 s is fine in both rows; only the set or its type is wrong.
  const Case refused[] = {{Sid(OWNER_ID, 50), false, hk::HK_DATASET_NOT_FOUND},
                          {floatSet.getSetSid(), true, hk::HK_WRONG_PACKET_TYPE}};
  for (const auto& c : refused) {
    CommandMessage change;
    HkMessage::buildIntervalChange(&change, c.sid, 1.0f, c.diagnostic);
    CaptureStdout capture;
    EXPECT_EQ(command(change), RESULT_OK);
    capture.stop();
    CommandMessage reply = onlyReply(c.sid);
    ReturnCode error = RESULT_OK;
    HkMessage::readRequestFailure(&reply, &error);
    EXPECT_EQ(error, c.failure);
  }
}

TEST_F(HousekeepingTest, UnknownHousekeepingCommandIsNotTaken) {
  CommandMessage message;
  // This id belongs to an answer and not to a request. The manager hands it back as unknown and
  // sends no failure reply.
  message.setCommandId(HkMessage::HK_STRUCTURE_REPLY);
  EXPECT_EQ(command(message), CommandMessage::COMMAND_UNKNOWN);
  EXPECT_TRUE(service.drain().empty());
}

TEST_F(HousekeepingTest, SnapshotForADefaultOwnerIsClearedAtOnce) {
  StoreId id = INVALID_STORE_ID;
  const uint8_t data[10] = {};
  ASSERT_EQ(ipcStore.storeData(&id, data, sizeof(data)), RESULT_OK);
  CommandMessage snapshot;
  HkMessage::setUpdateSnapshot(&snapshot, Sid(0x1111, 3), id);
  EXPECT_EQ(command(snapshot), RESULT_OK);
  ASSERT_EQ(owner.changedSets.size(), 1u);
  // The owner is told the store id before the element is deleted, so it has its chance to read the
  // snapshot. Deletion is the default for owners that do not want to keep it.
  EXPECT_EQ(owner.changedSets[0].second, id);
  EXPECT_FALSE(ipcStore.hasEntry(id));

  // Now the owner claims the snapshot. The element stays after the command and the test has to
  // delete it itself.
  owner.keepSnapshots = true;
  ASSERT_EQ(ipcStore.storeData(&id, data, sizeof(data)), RESULT_OK);
  EXPECT_EQ(command(snapshot.getCommandId() == 0 ? snapshot : snapshot), RESULT_OK);
  HkMessage::setUpdateSnapshot(&snapshot, Sid(0x1111, 3), id);
  EXPECT_EQ(command(snapshot), RESULT_OK);
  EXPECT_TRUE(ipcStore.hasEntry(id));
  ipcStore.deleteData(id);

  CommandMessage notification;
  HkMessage::setUpdateNotification(&notification, Sid(0x2222, 4));
  EXPECT_EQ(command(notification), RESULT_OK);
  EXPECT_EQ(owner.changedSets.back().first, Sid(0x2222, 4));
  // A notification carries no data, so the owner sees the invalid store id in place of an element.
  EXPECT_EQ(owner.changedSets.back().second, INVALID_STORE_ID);
}

TEST(HkMessage, CommandIdsByName) {
  // The numbers are written out and not derived from the constants, so that a renumbering shows up
  // here even if sender and receiver would still agree with each other.
  const std::pair<CommandId, CommandId> ids[] = {
      {HkMessage::HK_ENABLE_PERIODIC, 0x0C05},
      {HkMessage::HK_DISABLE_PERIODIC, 0x0C06},
      {HkMessage::HK_ENABLE_PERIODIC_DIAG, 0x0C07},
      {HkMessage::HK_DISABLE_PERIODIC_DIAG, 0x0C08},
      {HkMessage::HK_REPORT_STRUCTURE, 0x0C09},
      {HkMessage::HK_STRUCTURE_REPLY, 0x0C0A},
      {HkMessage::HK_REPORT_STRUCTURE_DIAG, 0x0C0B},
      {HkMessage::HK_STRUCTURE_REPLY_DIAG, 0x0C0C},
      {HkMessage::HK_REPORT, 0x0C19},
      {HkMessage::HK_DIAG_REPORT, 0x0C1A},
      {HkMessage::HK_GENERATE_ONE_REPORT, 0x0C1B},
      {HkMessage::HK_GENERATE_ONE_DIAG_REPORT, 0x0C1C},
      {HkMessage::HK_CHANGE_INTERVAL, 0x0C1F},
      {HkMessage::HK_CHANGE_INTERVAL_DIAG, 0x0C20},
      {HkMessage::HK_REQUEST_SUCCESS, 0x0C80},
      {HkMessage::HK_REQUEST_FAILURE, 0x0C81},
      {HkMessage::HK_SET_CHANGED, 0x0C82},
      {HkMessage::HK_VARIABLE_CHANGED, 0x0C83},
      {HkMessage::HK_SET_SNAPSHOT, 0x0C84},
      {HkMessage::HK_VARIABLE_SNAPSHOT, 0x0C85},
  };
  for (const auto& [named, value] : ids) {
    EXPECT_EQ(named, value);
  }
}

TEST(HkMessage, BuildersAndReaders) {
  CommandMessage message;
  HkMessage::setReportReply(&message, Sid(0x10, 0x20), 0x30);
  EXPECT_EQ(message.getCommandId(), 0x0C19);
  // The length is the same for the ordinary and the diagnostic report below; only the command id
  // tells them apart.
  EXPECT_EQ(message.getMessageLength(), 18u);
  StoreId id = 0;
  EXPECT_EQ(HkMessage::readReportReply(&message, &id), Sid(0x10, 0x20));
  EXPECT_EQ(id, 0x30u);
  HkMessage::setDiagnosticsReportReply(&message, Sid(1, 2), 3);
  EXPECT_EQ(message.getCommandId(), 0x0C1A);
  EXPECT_EQ(message.getMessageLength(), 18u);
  // A plain function pointer is enough, since the lambdas below capture nothing.
  struct Case {
    void (*build)(CommandMessage*);
    CommandId id;
  };
  // For toggles the first flag is enable and the second diagnostic, which gives four ids. Update
  // messages choose by argument type instead: a Sid gives the set form, a GlobalPoolId the
  // variable form.
  const Case cases[] = {
      {[](CommandMessage* m) { HkMessage::buildToggleReporting(m, Sid(), true, false); }, 0x0C05},
      {[](CommandMessage* m) { HkMessage::buildToggleReporting(m, Sid(), false, false); }, 0x0C06},
      {[](CommandMessage* m) { HkMessage::buildToggleReporting(m, Sid(), true, true); }, 0x0C07},
      {[](CommandMessage* m) { HkMessage::buildToggleReporting(m, Sid(), false, true); }, 0x0C08},
      {[](CommandMessage* m) { HkMessage::buildStructureRequest(m, Sid(), false); }, 0x0C09},
      {[](CommandMessage* m) { HkMessage::buildStructureRequest(m, Sid(), true); }, 0x0C0B},
      {[](CommandMessage* m) { HkMessage::setStructureReply(m, Sid(), 0); }, 0x0C0A},
      {[](CommandMessage* m) { HkMessage::setDiagnosticsStructureReply(m, Sid(), 0); }, 0x0C0C},
      {[](CommandMessage* m) { HkMessage::buildOneShotRequest(m, Sid(), false); }, 0x0C1B},
      {[](CommandMessage* m) { HkMessage::buildOneShotRequest(m, Sid(), true); }, 0x0C1C},
      {[](CommandMessage* m) { HkMessage::buildIntervalChange(m, Sid(), 1.0f, false); }, 0x0C1F},
      {[](CommandMessage* m) { HkMessage::buildIntervalChange(m, Sid(), 1.0f, true); }, 0x0C20},
      {[](CommandMessage* m) { HkMessage::setRequestSuccess(m, Sid()); }, 0x0C80},
      {[](CommandMessage* m) { HkMessage::setRequestFailure(m, Sid(), 1); }, 0x0C81},
      {[](CommandMessage* m) { HkMessage::setUpdateNotification(m, Sid()); }, 0x0C82},
      {[](CommandMessage* m) { HkMessage::setUpdateNotification(m, GlobalPoolId()); }, 0x0C83},
      {[](CommandMessage* m) { HkMessage::setUpdateSnapshot(m, Sid(), 0); }, 0x0C84},
      {[](CommandMessage* m) { HkMessage::setUpdateSnapshot(m, GlobalPoolId(), 0); }, 0x0C85},
  };
  for (const auto& c : cases) {
    CommandMessage built;
    c.build(&built);
    EXPECT_EQ(built.getCommandId(), c.id);
  }
  HkMessage::buildIntervalChange(&message, Sid(7, 8), 2.5f, false);
  // The parameter holds the bit pattern of the float, not a rounded number: 2.5 is 0x40200000.
  EXPECT_EQ(message.getParameter3(), 0x40200000u);
  float seconds = 0;
  EXPECT_EQ(HkMessage::readIntervalChange(&message, &seconds), Sid(7, 8));
  EXPECT_EQ(seconds, 2.5f);
}

TEST_F(HousekeepingTest, ClearingAReportMessageFreesItsStoreElement) {
  owner.poolManager.runHousekeepingCycle();
  auto reports = service.drain();
  ASSERT_EQ(reports.size(), 1u);
  StoreId id = HkMessage::readStoreId(&reports[0]);
  EXPECT_TRUE(ipcStore.hasEntry(id));
  // Clearing does two things for a message with a store element: it deletes the element and resets
  // the command id.
  reports[0].clearCommand();
  EXPECT_FALSE(ipcStore.hasEntry(id));
  EXPECT_EQ(reports[0].getCommandId(), CommandMessage::CMD_NONE);

  CommandMessage toggle;
  HkMessage::buildToggleReporting(&toggle, Sid(1, 2), true, false);
  toggle.clearCommand();
  EXPECT_EQ(toggle.getCommandId(), CommandMessage::CMD_NONE);
  // A toggle has no element to free. Only its id is reset; the parameter, here the object id 1,
  // keeps its value.
  EXPECT_EQ(toggle.getParameter(), 1u);
}

TEST_F(HousekeepingTest, UpdateSubscribersSeeAChangeOnce) {
  // Two subscribers to the same set show that serving the first one does not use up the change for
  // the second.
  MessageQueueIF* subscriberA = QueueFactory::singleton()->newMessageQueue(5);
  MessageQueueIF* subscriberB = QueueFactory::singleton()->newMessageQueue(5);
  owner.poolManager.subscribeSetUpdateMessage(2, 0x5000, subscriberA->getQueueId(), false);
  owner.poolManager.subscribeSetUpdateMessage(2, 0x5001, subscriberB->getQueueId(), false);
  // A third receiver of the same change, this time in the form of a report to the housekeeping
  // destination.
  owner.poolManager.subscribeOnUpdate(tripleSet.getSetSid(), true, 0.0f, true);
  // The on-update subscription also switched the set's periodic reporting on.
  floatSet.enableReporting(false);
  EXPECT_TRUE(tripleSet.isReportingEnabled());
  // Only the flag is set and no value is altered; the cycle goes by the flag.
  tripleSet.markChanged(true);
  EXPECT_EQ(owner.poolManager.runHousekeepingCycle(), RESULT_OK);
  auto a = FakeHkService::drainQueue(subscriberA);
  auto b = FakeHkService::drainQueue(subscriberB);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].getCommandId(), HkMessage::HK_SET_CHANGED);
  EXPECT_EQ(HkMessage::readSid(&b[0]), tripleSet.getSetSid());
  // The periodic report (due on its first cycle) and the report on update.
  auto reports = service.drain();
  ASSERT_EQ(reports.size(), 2u);
  for (auto& report : reports) {
    EXPECT_EQ(report.getCommandId(), HkMessage::HK_DIAG_REPORT);
    report.clearCommand();
  }
  // The flag is cleared within the cycle, after the receivers have been served.
  EXPECT_FALSE(tripleSet.wasChanged());

  // Without a new change and without a periodic report due, the second cycle sends nothing.
  EXPECT_EQ(owner.poolManager.runHousekeepingCycle(), RESULT_OK);
  EXPECT_TRUE(FakeHkService::drainQueue(subscriberA).empty());
  EXPECT_TRUE(FakeHkService::drainQueue(subscriberB).empty());
  EXPECT_TRUE(service.drain().empty());
  QueueFactory::singleton()->destroyMessageQueue(subscriberA);
  QueueFactory::singleton()->destroyMessageQueue(subscriberB);
  EXPECT_TRUE(storeIsEmpty(ipcStore));
}

TEST_F(HousekeepingTest, SnapshotCarriesTimeAndHostOrderData) {
  // Room for one message only, which the second half of the test uses to fill the queue.
  MessageQueueIF* subscriber = QueueFactory::singleton()->newMessageQueue(1);
  owner.poolManager.subscribeSetUpdateMessage(2, 0x5000, subscriber->getQueueId(), true);
  floatSet.enableReporting(false);
  tripleSet.markChanged(true);
  EXPECT_EQ(owner.poolManager.runHousekeepingCycle(), RESULT_OK);
  auto snapshots = FakeHkService::drainQueue(subscriber);
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].getCommandId(), HkMessage::HK_SET_SNAPSHOT);
  StoreId id = INVALID_STORE_ID;
  EXPECT_EQ(HkMessage::readSnapshot(&snapshots[0], &id), tripleSet.getSetSid());
  auto bytes = consume(ipcStore, id);
  // 7 bytes of time stamp, 7 of data and 1 of validity. Unlike a report, a snapshot has no owner
  // or set id in the element; the message carries the Sid.
  ASSERT_EQ(bytes.size(), 7u + 7u + 1u);
  EXPECT_EQ(bytes[0], 0x40);
  // Skips the time stamp, whose value differs from run to run. The data is in host order, so on a
  // little-endian machine 0x1234 reads 34 12, where a report has 12 34.
  const std::vector<uint8_t> data(bytes.begin() + 7, bytes.end());
  EXPECT_EQ(data, (std::vector<uint8_t>{0xAB, 0x34, 0x12, 0x0D, 0xF0, 0xFE, 0xCA, 0x00}));

  // A full subscriber queue: the cycle reports the send failure and the element is freed.
  CommandMessage blocker;
  ASSERT_EQ(requester->send(subscriber->getQueueId(), &blocker), RESULT_OK);
  tripleSet.markChanged(true);
  // The send error becomes the result of the cycle. No receiver will free the element in this
  // case, so the manager has to do it.
  EXPECT_EQ(owner.poolManager.runHousekeepingCycle(), MessageQueueIF::QUEUE_FULL);
  EXPECT_TRUE(storeIsEmpty(ipcStore));
  QueueFactory::singleton()->destroyMessageQueue(subscriber);
}

TEST_F(HousekeepingTest, SnapshotThatCannotBeStoredFailsTheCycleAndStaysDue) {
  MessageQueueIF* subscriber = QueueFactory::singleton()->newMessageQueue(5);
  owner.poolManager.subscribeSetUpdateMessage(2, 0x5000, subscriber->getQueueId(), true);
  // Set 1 would otherwise try to store a periodic report in the same full store and disturb the
  // result.
  floatSet.enableReporting(false);
  std::vector<StoreId> filler;
  // Fills the 16-byte elements. The snapshot has 15 bytes and needs one of them.
  for (int i = 0; i < 40; i++) {
    StoreId id = INVALID_STORE_ID;
    uint8_t* ptr = nullptr;
    ASSERT_EQ(ipcStore.reserveElement(&id, 16, &ptr, true), RESULT_OK);
    filler.push_back(id);
  }
  tripleSet.markChanged(true);
  EXPECT_EQ(owner.poolManager.runHousekeepingCycle(), StorageManagerIF::STORE_FULL);
  EXPECT_TRUE(FakeHkService::drainQueue(subscriber).empty());
  // The change must not be lost: the flag stays set because the subscriber has not been told yet.
  EXPECT_TRUE(tripleSet.wasChanged());
  for (StoreId id : filler) {
    ipcStore.deleteData(id);
  }
  // Room again: the change goes out in the next cycle.
  EXPECT_EQ(owner.poolManager.runHousekeepingCycle(), RESULT_OK);
  auto snapshots = FakeHkService::drainQueue(subscriber);
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].getCommandId(), HkMessage::HK_SET_SNAPSHOT);
  snapshots[0].clearCommand();
  // Now that the snapshot has been delivered, the flag is cleared.
  EXPECT_FALSE(tripleSet.wasChanged());
  EXPECT_TRUE(storeIsEmpty(ipcStore));
  QueueFactory::singleton()->destroyMessageQueue(subscriber);
}

TEST_F(HousekeepingTest, VariableUpdateNotificationAndUnknownObjects) {
  MessageQueueIF* subscriber = QueueFactory::singleton()->newMessageQueue(5);
  // Only variable b is registered as a pool object of its own. Variable c belongs to the set but
  // cannot be found by itself, which causes the warning for id 3.
  owner.addPoolObject(&tripleSet.b);
  owner.poolManager.subscribeVariableUpdateMessage(2, 0x5000, subscriber->getQueueId(), false);
  owner.poolManager.subscribeVariableUpdateMessage(3, 0x5000, subscriber->getQueueId(), false);
  floatSet.enableReporting(false);
  tripleSet.b.markChanged(true);
  CaptureStdout capture;
  // An unknown object is logged and passed over; it neither fails the cycle nor keeps the
  // notification for b from going out.
  EXPECT_EQ(owner.poolManager.runHousekeepingCycle(), RESULT_OK);
  capture.stop();
  auto lines = messages(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "LocalDataPoolManager::handleNotificationUpdate: Object ID 0x44130001 | Pool Object "
            "not found");
  auto notes = FakeHkService::drainQueue(subscriber);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].getCommandId(), HkMessage::HK_VARIABLE_CHANGED);
  // Variable messages name the owner and the local pool id, not the set.
  EXPECT_EQ(HkMessage::readGlobalPoolId(&notes[0]), GlobalPoolId(OWNER_ID, 2));
  EXPECT_FALSE(tripleSet.b.wasChanged());
  QueueFactory::singleton()->destroyMessageQueue(subscriber);
}

TEST_F(HousekeepingTest, VariableSnapshotCarriesTheVariableInHostOrder) {
  MessageQueueIF* subscriber = QueueFactory::singleton()->newMessageQueue(5);
  owner.addPoolObject(&tripleSet.c);
  owner.poolManager.subscribeVariableUpdateMessage(3, 0x5000, subscriber->getQueueId(), true);
  floatSet.enableReporting(false);
  // A cycle without a change first, to show that subscribing alone does not send a snapshot.
  EXPECT_EQ(owner.poolManager.runHousekeepingCycle(), RESULT_OK);
  EXPECT_TRUE(FakeHkService::drainQueue(subscriber).empty());
  tripleSet.c.markChanged(true);
  EXPECT_EQ(owner.poolManager.runHousekeepingCycle(), RESULT_OK);
  auto snapshots = FakeHkService::drainQueue(subscriber);
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].getCommandId(), HkMessage::HK_VARIABLE_SNAPSHOT);
  StoreId id = INVALID_STORE_ID;
  EXPECT_EQ(HkMessage::readVariableSnapshot(&snapshots[0], &id), GlobalPoolId(OWNER_ID, 3));
  auto bytes = consume(ipcStore, id);
  // 7 bytes of time stamp and 4 of value. There is no validity byte, unlike in the snapshot of a
  // set.
  ASSERT_EQ(bytes.size(), 11u);
  EXPECT_EQ(bytes[0], 0x40);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 7, bytes.end()),
            (std::vector<uint8_t>{0x0D, 0xF0, 0xFE, 0xCA}));
  EXPECT_FALSE(tripleSet.c.wasChanged());
  EXPECT_TRUE(storeIsEmpty(ipcStore));
  QueueFactory::singleton()->destroyMessageQueue(subscriber);
}

TEST_F(HousekeepingTest, PeriodicSubscriptionOfAnUnknownSetWarnsEveryCycle) {
  // The subscription of an unknown set is kept; the lookup fails again in each cycle.
  owner.poolManager.subscribePeriodic(Sid(OWNER_ID, 99), true, 1.0f, false);
  floatSet.enableReporting(false);
  CaptureStdout capture;
  owner.poolManager.runHousekeepingCycle();
  owner.poolManager.runHousekeepingCycle();
  capture.stop();
  auto lines = messages(capture.text());
  // One warning per cycle, since the failed lookup does not remove the receiver.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "LocalDataPoolManager::performPeriodicHkGeneration: Object ID 0x44130001 | Dataset "
            "not found");
}

TEST_F(HousekeepingTest, ReportThatCannotBeSentIsDeletedAgain) {
  MessageQueueIF* tiny = QueueFactory::singleton()->newMessageQueue(1);
  CommandMessage blocker;
  ASSERT_EQ(requester->send(tiny->getQueueId(), &blocker), RESULT_OK);
  // Called directly with a queue of its own, past the default destination. The report is stored
  // before it is sent, so the element has to be deleted when the queue refuses the message.
  EXPECT_EQ(owner.poolManager.generateHousekeepingPacket(floatSet.getSetSid(), &floatSet, true,
                                                         tiny->getQueueId()),
            MessageQueueIF::QUEUE_FULL);
  EXPECT_TRUE(storeIsEmpty(ipcStore));
  QueueFactory::singleton()->destroyMessageQueue(tiny);

  CaptureStdout capture;
  // The Sid is a known one, but the set is passed as null, and that is what the call reports.
  EXPECT_EQ(owner.poolManager.generateHousekeepingPacket(floatSet.getSetSid(), nullptr, true),
            hk::HK_DATASET_NOT_FOUND);
  capture.stop();
}

TEST(HousekeepingDestination, WithoutDefaultDestinationReportsFail) {
  PoolManager ipcStore(objects::IPC_STORE, testIpcConfig());
  // The default destination is static and shared by all tests of the process. It is saved here and
  // restored at the end.
  ObjectId saved = LocalDataPoolManager::defaultHkDestination;
  LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
  TestPoolOwner owner(OWNER_ID);
  owner.addEntry<float>(0, {1.0f});
  FloatSet set(&owner);
  owner.addSet(&set);
  // With NO_OBJECT as destination the manager still initialises; the failure comes only when a
  // report has to be sent.
  EXPECT_EQ(owner.poolManager.initialize(owner.queue), RESULT_OK);
  ASSERT_EQ(owner.initPool(), RESULT_OK);
  CaptureStdout capture;
  EXPECT_EQ(owner.poolManager.generateHousekeepingPacket(set.getSetSid(), &set, true),
            hk::HK_NO_QUEUE_OR_DESTINATION);
  capture.stop();
  auto lines = messages(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "LocalDataPoolManager::generateHousekeepingPacket: Object ID 0x44130001 | Queue or "
            "destination not set");
  // No element may be left behind by a report that had nowhere to go.
  EXPECT_TRUE(storeIsEmpty(ipcStore));
  LocalDataPoolManager::defaultHkDestination = saved;
}

TEST(HousekeepingDestination, MissingStoreOrDestinationFailsInitialisation) {
  TestPoolOwner owner(OWNER_ID);
  CaptureStdout capture;
  // Without an IPC store the manager cannot be initialised at all, whatever the destination is.
  EXPECT_EQ(owner.poolManager.initialize(owner.queue), RESULT_FAILED);
  {
    PoolManager ipcStore(objects::IPC_STORE, testIpcConfig());
    // The store now exists, but no service is registered under the default destination. An id that
    // leads to no object is an error here, unlike NO_OBJECT in the test above.
    EXPECT_EQ(owner.poolManager.initialize(owner.queue), hk::HK_NO_QUEUE_OR_DESTINATION);
  }
  capture.stop();
  auto lines = messages(capture.text());
  // One line for each attempt, in order: first the store, then the destination.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "LocalDataPoolManager::initialize: Object ID 0x44130001 | Could not set IPC store.");
  EXPECT_EQ(lines[1],
            "LocalDataPoolManager::initialize: Object ID 0x44130001 | Queue or destination not "
            "set");
}
