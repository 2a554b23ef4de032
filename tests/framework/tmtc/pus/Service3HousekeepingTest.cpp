/*
 * Checks Service3Housekeeping against a real local data pool owner that holds one set with a
 * single float. A telecommand goes through the service to the owner's queue, OwnerRunner lets the
 * pool manager answer inside the rig cycle, and the answer closes the command or leaves as a
 * report. With the runner paused, a test can hold a command open or read the owner's queue and
 * answer in its place. Other tests send reports from the owner with no command behind them, to see
 * that they are downlinked, or dropped, without verification.
 */
#include "framework/tmtc/pus/Service3Housekeeping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/datapool/housekeeping/HkMessage.h"
#include "tests/framework/datapool/TestPoolOwner.h"
#include "tests/framework/tmtc/pus/PusRig.h"

using namespace pusrig;
using testsupport::be16;
using testsupport::be32;
using testsupport::encodeTc;
using testsupport::objectAnd;
using testsupport::putBe32;

namespace {

constexpr ObjectId OWNER_ID = 0x44130001;
constexpr SetId FLOAT_SET_ID = 1;

// A set with one variable, bound to pool entry 0 of its owner. The variable's initialiser may call
// getSetSid() because the base class is constructed before the members.
class FloatSet : public StaticLocalDataSet<1> {
 public:
  explicit FloatSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, FLOAT_SET_ID) {}
  LocalPoolVariable<float> value{getSetSid().objectId, 0, this};
};

// Runs the pool owner's message handling in the rig's cycle, as the owner's task would; a
// message the manager does not take is rejected like an owner's base does.
class OwnerRunner : public ExecutableObjectIF {
 public:
  explicit OwnerRunner(testpool::TestPoolOwner& owner) : owner(owner) {}
  // Empties the queue in one call. The answer to a rejected message goes out before the next one
  // is received, since replyToSender() addresses the sender of the latest message. While paused,
  // messages stay queued and the test can receive them itself.
  ReturnCode performOperation(uint8_t) override {
    if (paused) {
      return RESULT_OK;
    }
    CommandMessage message;
    while (owner.queue->receiveMessage(&message) == RESULT_OK) {
      ReturnCode result = owner.poolManager.handleHousekeepingMessage(&message);
      if (result != RESULT_OK) {
        CommandMessage reply;
        reply.setRejection(result, message.getCommandId());
        owner.queue->replyToSender(&reply);
      }
    }
    return RESULT_OK;
  }
  bool paused = false;

 private:
  testpool::TestPoolOwner& owner;
};

// Appends the bit pattern of the float to the eight bytes of object id and set id, twelve bytes in
// all. memcpy moves the bits without converting the value: 2.0f becomes 40 00 00 00.
Bytes intervalData(ObjectId object, SetId set, float seconds) {
  Bytes data = objectAnd(object, set);
  uint32_t bits = 0;
  std::memcpy(&bits, &seconds, sizeof(bits));
  putBe32(data, bits);
  return data;
}

class Service3Test : public ServiceTest {
 protected:
  // The service comes first, because the pool manager's initialize() has to find it as the
  // destination for reports. The float starts at 1.5, and the owner is given 400 ms as its cycle,
  // on which the timing of periodic reports rests.
  void SetUp() override {
    buildRig();
    service = add<Service3Housekeeping>(objects::PUS_SERVICE_3_HOUSEKEEPING, APID, 3);
    watchOpenCommands(service);
    owner = own(std::make_unique<testpool::TestPoolOwner>(OWNER_ID, 400, 10));
    owner->addEntry<float>(0, {1.5f}, true);
    floatSet = own(std::make_unique<FloatSet>(owner));
    owner->addSet(floatSet);
    // The callback reads floatSet when it is called, not when it is stored, so the set has to
    // exist before the pool is initialised. It subscribes the set with an interval of 10 s.
    owner->onInitialize = [this](LocalDataPool&, LocalDataPoolManager& manager) {
      return manager.subscribePeriodic(floatSet->getSetSid(), false, 10.0f, false);
    };
    runner = own(std::make_unique<OwnerRunner>(*owner));
    rig->addObject(owner);
    rig->addToCycle(runner);
    rig->initializeAll();
    ASSERT_EQ(owner->poolManager.initialize(owner->queue), RESULT_OK);
    // Without this match the owner's reports would go to another queue and the tests would wait
    // for telemetry in vain.
    ASSERT_EQ(owner->poolManager.getHkDestinationQueue(), service->getHkReportQueue());
    ASSERT_EQ(owner->initPool(), RESULT_OK);
    { PoolReadHelper load(floatSet); }
  }

  // Lets the owner run again before the rig comes to rest, so that commands held back by a paused
  // runner still get their answer.
  void settle() override {
    runner->paused = false;
    rig->runUntilQuiet();
  }

  // An HK_REPORT as the owner's manager sends it, with the bytes in the IPC store.
  void sendReportFromOwner(const Bytes& report, bool diagnostics = false) {
    // A failed ASSERT here leaves only this helper and not the calling test, which then goes on
    // and fails on the missing report.
    StoreId id = INVALID_STORE_ID;
    ASSERT_EQ(rig->ipcStore->storeData(&id, report.data(), report.size()), RESULT_OK);
    CommandMessage message;
    // The flag decides the telemetry subservice: a plain report leaves as TM[3,25], a diagnostics
    // report as TM[3,26].
    if (diagnostics) {
      HkMessage::setDiagnosticsReportReply(&message, floatSet->getSetSid(), id);
    } else {
      HkMessage::setReportReply(&message, floatSet->getSetSid(), id);
    }
    ASSERT_EQ(owner->queue->send(service->getHkReportQueue(), &message), RESULT_OK);
  }

  Service3Housekeeping* service = nullptr;
  testpool::TestPoolOwner* owner = nullptr;
  FloatSet* floatSet = nullptr;
  OwnerRunner* runner = nullptr;
};

// Subservices 5, 9 and 27 need the eight bytes of object id and set id, so seven are refused.
// Subservices 31 and 32 need four more for the interval, so eight are too few. The subservice
// cases carry good data, which leaves the subservice as the only cause.
TEST_F(Service3Test, GroundInputThatNamesNoSetFailsToStart) {
  struct Case {
    const char* what;
    uint8_t subservice;
    Bytes data;
    ReturnCode expected;
  };
  Bytes withoutInterval = objectAnd(OWNER_ID, FLOAT_SET_ID);
  Bytes sevenBytes = withoutInterval;
  sevenBytes.pop_back();
  const std::vector<Case> cases = {
      {"no data", 5, {}, CommandingServiceBase::INVALID_TC_DATA},
      {"three bytes", 27, {0x44, 0x13, 0x00}, CommandingServiceBase::INVALID_TC_DATA},
      {"object id only", 5, {0x44, 0x13, 0x00, 0x01}, CommandingServiceBase::INVALID_TC_DATA},
      {"seven bytes", 9, sevenBytes, CommandingServiceBase::INVALID_TC_DATA},
      {"interval missing", 31, withoutInterval, CommandingServiceBase::INVALID_TC_DATA},
      {"diag interval missing", 32, withoutInterval, CommandingServiceBase::INVALID_TC_DATA},
      {"telemetry subservice 10", 10, withoutInterval, CommandingServiceBase::SUBSERVICE_INVALID},
      {"telemetry subservice 25", 25, withoutInterval, CommandingServiceBase::SUBSERVICE_INVALID},
      {"unknown subservice", 200, withoutInterval, CommandingServiceBase::SUBSERVICE_INVALID},
      {"unknown object", 5, objectAnd(0x44139999, 1), CommandingServiceBase::INVALID_TARGET},
      {"object without a pool", 5, objectAnd(objects::PUS_SERVICE_17_TEST, 1),
       CommandingServiceBase::INVALID_TARGET},
  };
  uint16_t count = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own sequence count, so its reports cannot be mixed up with those of an
    // earlier case.
    rig->sendTc(encodeTc(3, c.subservice, c.data, count));
    auto tm = rig->runUntilQuiet();
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{1, 4}));
    auto failure = select(tm, 1, 4);
    ASSERT_EQ(failure.size(), 1u);
    EXPECT_EQ(failureOf(failure[0]).code, c.expected);
    EXPECT_TRUE(select(tm, 3, 25).empty());
    EXPECT_EQ(service->getOpenCommandCount(), 0u);
    count++;
  }
}

TEST_F(Service3Test, OneShotReportLeavesAsReportThenCompletes) {
  rig->sendTc(encodeTc(3, 27, objectAnd(OWNER_ID, FLOAT_SET_ID), 1));
  auto tm = rig->runUntilQuiet();
  auto reports = select(tm, 3, 25);
  ASSERT_EQ(reports.size(), 1u);
  // Owner id, set id, then the float 1.5 as it is stored by the manager.
  ASSERT_GE(reports[0].sourceData.size(), 12u);
  EXPECT_EQ(be32(reports[0].sourceData, 0), OWNER_ID);
  EXPECT_EQ(be32(reports[0].sourceData, 4), FLOAT_SET_ID);
  EXPECT_EQ(be32(reports[0].sourceData, 8), 0x3FC00000u);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

// The answer must name the same owner and set as the request. The description behind these eight
// bytes is not compared.
TEST_F(Service3Test, StructureRequestGivesStructureReportThenCompletes) {
  rig->sendTc(encodeTc(3, 9, objectAnd(OWNER_ID, FLOAT_SET_ID), 1));
  auto tm = rig->runUntilQuiet();
  auto structures = select(tm, 3, 10);
  ASSERT_EQ(structures.size(), 1u);
  ASSERT_GE(structures[0].sourceData.size(), 8u);
  EXPECT_EQ(be32(structures[0].sourceData, 0), OWNER_ID);
  EXPECT_EQ(be32(structures[0].sourceData, 4), FLOAT_SET_ID);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
}

TEST_F(Service3Test, EnablingPeriodicReportsCompletesAndReportsFollowWithoutVerification) {
  rig->sendTc(encodeTc(3, 5, objectAnd(OWNER_ID, FLOAT_SET_ID), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_TRUE(floatSet->isReportingEnabled());
  // 10 s at 400 ms per cycle: one report within 25 owner cycles.
  for (int i = 0; i < 25; i++) {
    // OwnerRunner only handles messages, so the manager's periodic work is driven by hand here.
    // The reports it sends wait in the service's queue until the rig runs again.
    ASSERT_EQ(owner->poolManager.runHousekeepingCycle(), RESULT_OK);
  }
  tm = rig->runUntilQuiet();
  ASSERT_EQ(select(tm, 3, 25).size(), 1u);
  EXPECT_TRUE(select(tm, 1, 7).empty());
  // The report is the only packet: the command was closed earlier, and a periodic report gives no
  // verification of its own.
  EXPECT_EQ(tm.size(), 1u);
}

// The owner exists, so the service starts the command. Only the owner can tell that set 77 is
// unknown, and its reason arrives as the second failure parameter, behind the general code
// RESULT_FAILED.
TEST_F(Service3Test, RequestFailureCarriesOwnerAndReason) {
  rig->sendTc(encodeTc(3, 5, objectAnd(OWNER_ID, 77), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 8}));
  auto failure = select(tm, 1, 8);
  ASSERT_EQ(failure.size(), 1u);
  FailureReport f = failureOf(failure[0]);
  EXPECT_EQ(f.code, RESULT_FAILED);
  EXPECT_EQ(f.parameter1, OWNER_ID);
  EXPECT_EQ(f.parameter2, hk::HK_DATASET_NOT_FOUND);
}

// The service forwards NaN, infinity and -1 as they are, and the owner's manager refuses them, so
// the failure comes at completion. The valid 2.0 afterwards shows that the refusals left the set
// changeable.
TEST_F(Service3Test, IntervalsTheOwnerRefusesEndInCompletionFailure) {
  const float refused[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), -1.0f};
  uint16_t count = 1;
  for (float seconds : refused) {
    SCOPED_TRACE(seconds);
    rig->sendTc(encodeTc(3, 31, intervalData(OWNER_ID, FLOAT_SET_ID, seconds), count));
    auto tm = rig->runUntilQuiet();
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{1, 3, 8}));
    auto failure = select(tm, 1, 8);
    ASSERT_EQ(failure.size(), 1u);
    EXPECT_EQ(failureOf(failure[0]).parameter2, hk::HK_INVALID_COLLECTION_INTERVAL);
    count++;
  }
  rig->sendTc(encodeTc(3, 31, intervalData(OWNER_ID, FLOAT_SET_ID, 2.0f), count));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_FLOAT_EQ(floatSet->getPeriodicHelper()->getIntervalSeconds(), 2.0f);
}

// The three bytes after the ids are arbitrary, which shows that the service copies a report
// without interpreting it. The two reports differ only in their message type, and that alone
// selects the subservice.
TEST_F(Service3Test, UnrequestedReportsLeaveUnchangedAndFreeTheirElement) {
  const Bytes report = {0x44, 0x13, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xDE, 0xAD, 0x80};
  sendReportFromOwner(report);
  sendReportFromOwner(report, true);
  auto tm = rig->runUntilQuiet();
  ASSERT_EQ(tm.size(), 2u);
  EXPECT_EQ(select(tm, 3, 25).at(0).sourceData, report);
  EXPECT_EQ(select(tm, 3, 26).at(0).sourceData, report);
  EXPECT_EQ(rig->usedElements(rig->ipcStore.get()), 0u);
}

// The message names a store element that does not exist, so there are no bytes to send, and no
// report may leave in their place.
TEST_F(Service3Test, ReportNamingNoStoreElementIsDroppedWithoutTelemetry) {
  CommandMessage message;
  HkMessage::setReportReply(&message, floatSet->getSetSid(), 0x00FF00FF);
  ASSERT_EQ(owner->queue->send(service->getHkReportQueue(), &message), RESULT_OK);
  EXPECT_TRUE(rig->runUntilQuiet().empty());
}

// A periodic report that arrives while another command to the same owner is open is only
// downlinked: the command waits for its own verdict.
TEST_F(Service3Test, PeriodicReportDoesNotCloseAnOpenCommand) {
  // Holds the owner's verdict back so that the command is still open when the report arrives. Set
  // 77 is unknown, so the late verdict is a failure and cannot be mistaken for an effect of the
  // report.
  runner->paused = true;
  rig->sendTc(encodeTc(3, 31, intervalData(OWNER_ID, 77, 2.0f), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3}));
  sendReportFromOwner({0x44, 0x13, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01});
  tm = rig->runUntilQuiet();
  EXPECT_EQ(select(tm, 3, 25).size(), 1u);
  // The report comes from the same owner as the awaited verdict, so the sender alone must not be
  // enough to close the command.
  EXPECT_TRUE(verificationOf(tm, seqCtrlOf(1)).empty());
  EXPECT_EQ(service->getOpenCommandCount(), 1u);
  runner->paused = false;
  tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{8}));
  EXPECT_EQ(failureOf(select(tm, 1, 8).at(0)).parameter2, hk::HK_DATASET_NOT_FOUND);
}

}  // namespace

namespace {

// A report too long for one telemetry packet is lost with a warning, and its element freed;
// the next report still leaves.
TEST_F(Service3Test, ReportTooLongForTelemetryIsDroppedAndFreed) {
  sendReportFromOwner(Bytes(2040, 0x33));
  sendReportFromOwner({0x44, 0x13, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01});
  auto tm = rig->runUntilQuiet();
  ASSERT_EQ(tm.size(), 1u);
  // The short report has nine bytes, so the size tells that it was this one that got through and
  // not the 2040-byte one.
  EXPECT_EQ(tm[0].sourceData.size(), 9u);
  EXPECT_EQ(rig->usedElements(rig->ipcStore.get()), 0u);
}

}  // namespace

namespace {

// Each telecommand becomes its housekeeping command for the named set.
TEST_F(Service3Test, EachSubserviceSendsItsCommandWithTheSid) {
  struct Case {
    uint8_t subservice;
    CommandId command;
  };
  const std::vector<Case> cases = {
      {5, HkMessage::HK_ENABLE_PERIODIC},      {6, HkMessage::HK_DISABLE_PERIODIC},
      {7, HkMessage::HK_ENABLE_PERIODIC_DIAG}, {8, HkMessage::HK_DISABLE_PERIODIC_DIAG},
      {9, HkMessage::HK_REPORT_STRUCTURE},     {11, HkMessage::HK_REPORT_STRUCTURE_DIAG},
      {27, HkMessage::HK_GENERATE_ONE_REPORT}, {28, HkMessage::HK_GENERATE_ONE_DIAG_REPORT},
      {31, HkMessage::HK_CHANGE_INTERVAL},     {32, HkMessage::HK_CHANGE_INTERVAL_DIAG},
  };
  // With the owner paused, the test itself takes each command from the queue and plays the owner's
  // part in the answer.
  runner->paused = true;
  uint16_t count = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.subservice));
    // Bytes after what the subservice needs are ignored.
    Bytes data = intervalData(OWNER_ID, 0x01020304, 2.5f);
    data.push_back(0xEE);
    rig->sendTc(encodeTc(3, c.subservice, data, count));
    rig->runUntilQuiet();
    CommandMessage command;
    ASSERT_EQ(owner->queue->receiveMessage(&command), RESULT_OK);
    EXPECT_EQ(command.getCommandId(), c.command);
    EXPECT_EQ(HkMessage::readSid(&command), Sid(OWNER_ID, 0x01020304));
    // Only 31 and 32 carry an interval, so reading one from the other commands would mean nothing.
    if (c.subservice >= 31) {
      float interval = 0;
      HkMessage::readIntervalChange(&command, &interval);
      EXPECT_FLOAT_EQ(interval, 2.5f);
    }
    CommandMessage success;
    // Success sent in the owner's name closes the command with report 7. Without it the command
    // would still be open when the next case begins.
    HkMessage::setRequestSuccess(&success, Sid(OWNER_ID, 0x01020304));
    ASSERT_EQ(owner->queue->send(service->getHkReportQueue(), &success), RESULT_OK);
    auto tm = rig->runUntilQuiet();
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{7}));
    count++;
  }
}

}  // namespace
