/*
 * Drives the parameter service end to end: a test encodes a telecommand, hands it to the rig, runs
 * cycles until nothing more happens, then picks the resulting reports by service and subservice.
 * Behind the service stands a small target object with its own queue, which answers through a
 * parameter helper whenever the rig executes it. Tests therefore check both sides, the telemetry
 * sent out and the target's members after the run. The sequence count given to a telecommand must
 * be the one later used to look up its verification reports.
 */
#include "framework/tmtc/pus/Service20ParameterManagement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/fdir/parameters/ParameterHelper.h"
#include "framework/fdir/parameters/ParameterWrapper.h"
#include "framework/fdir/parameters/ReceivesParameterMessagesIF.h"
#include "tests/framework/tmtc/pus/PusRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using namespace pusrig;
using testsupport::be16;
using testsupport::be32;
using testsupport::CaptureStdout;
using testsupport::encodeTc;
using testsupport::logMessagesWithLevel;
using testsupport::putBe32;

namespace {

constexpr ObjectId OWNER_ID = 0x44200001;
constexpr uint8_t DOMAIN_ID = 3;
// Domain 3: unique id 0 a 32-bit signed value, 1 a 2 x 255 byte table (too long for a dump).
constexpr ParameterId VALUE_ID = 0x03000000;
constexpr ParameterId TABLE_ID = 0x03010000;
// Unique id 9 in the valid domain 3, so the lookup passes the domain check and ends in the default
// branch of fetchParameter.
constexpr ParameterId UNKNOWN_ID = 0x03090000;
// PTC and PFC of a 32-bit signed integer and of an unsigned byte.
constexpr uint8_t INT32_PTC = 4;
constexpr uint8_t INT32_PFC = 14;
constexpr uint8_t UINT8_PTC = 3;
constexpr uint8_t UINT8_PFC = 4;

// An object with parameters, answering through its parameter helper in the rig's cycle.
class ParameterOwner : public SystemObject,
                       public ReceivesParameterMessagesIF,
                       public ExecutableObjectIF {
 public:
  // The queue holds 10 messages, a bound that the full-queue test relies on. The owner creates the
  // queue and hands it back in its destructor.
  ParameterOwner()
      : SystemObject(OWNER_ID),
        queue(QueueFactory::singleton()->newMessageQueue(10)),
        helper(this) {}
  ~ParameterOwner() override { QueueFactory::singleton()->destroyMessageQueue(queue); }

  // The helper is initialised only after the base class has succeeded; otherwise the base's error
  // is returned unchanged.
  ReturnCode initialize() override {
    ReturnCode result = SystemObject::initialize();
    return result == RESULT_OK ? helper.initialize() : result;
  }
  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  // The wrapper is attached to the member itself, which is how an accepted load ends up in value
  // or table. The proposed new values and the start index are ignored, so this owner adds no range
  // check of its own.
  ReturnCode fetchParameter(uint8_t domainId, uint8_t uniqueId, ParameterWrapper* wrapper,
                            const ParameterWrapper*, uint16_t) override {
    if (domainId != DOMAIN_ID) {
      return PARAMETER_DOMAIN_UNKNOWN;
    }
    switch (uniqueId) {
      case 0:
        wrapper->set(value);
        return RESULT_OK;
      case 1:
        wrapper->setMatrix(table);
        return RESULT_OK;
      default:
        return PARAMETER_UNIQUE_ID_UNKNOWN;
    }
  }
  // Drains the queue in one call. The paused flag is tested before receiveMessage, so a paused
  // owner leaves its messages queued instead of taking and losing one. A message the helper does
  // not accept is cleared before the object is reused for the next receive, and the cycle still
  // reports RESULT_OK.
  ReturnCode performOperation(uint8_t) override {
    CommandMessage message;
    while (!paused && queue->receiveMessage(&message) == RESULT_OK) {
      if (helper.handleParameterMessage(&message) != RESULT_OK) {
        message.clearCommand();
      }
    }
    return RESULT_OK;
  }

  // A negative start value makes sign and byte order visible in a dump (FF FF FF FE) and serves as
  // the mark that a refused load changed nothing.
  int32_t value = -2;
  bool paused = false;
  // Zeroed at the start, so a test can tell which bytes a load has reached.
  uint8_t table[2][255] = {};
  MessageQueueIF* queue;

 private:
  ParameterHelper helper;
};

// Builds the 8 bytes that make up a complete dump request and also open every load.
Bytes dumpData(ObjectId object, ParameterId id) {
  Bytes data;
  putBe32(data, object);
  putBe32(data, id);
  return data;
}

// Puts 4 descriptor bytes after the 8 id bytes, so values begin at offset 12. Nothing checks the
// values against the declared type, rows and columns, which lets tests build contradictory loads.
Bytes loadData(ObjectId object, ParameterId id, uint8_t ptc, uint8_t pfc, uint8_t rows,
               uint8_t columns, const Bytes& values) {
  Bytes data = dumpData(object, id);
  data.push_back(ptc);
  data.push_back(pfc);
  data.push_back(rows);
  data.push_back(columns);
  data.insert(data.end(), values.begin(), values.end());
  return data;
}

class Service20Test : public ServiceTest {
 protected:
  // The rig must exist before objects are added, and both service and owner must be added before
  // initializeAll so that it covers them.
  void SetUp() override {
    buildRig();
    service =
        add<Service20ParameterManagement>(objects::PUS_SERVICE_20_PARAMETERS, APID, 20, 4, 60);
    watchOpenCommands(service);
    owner = add<ParameterOwner>();
    rig->initializeAll();
  }

  Service20ParameterManagement* service = nullptr;
  ParameterOwner* owner = nullptr;
};

TEST_F(Service20Test, DumpGivesTheValueWithObjectAndParameterId) {
  rig->sendTc(encodeTc(20, 129, dumpData(OWNER_ID, VALUE_ID), 1));
  auto tm = rig->runUntilQuiet();
  auto dumps = select(tm, 20, 130);
  ASSERT_EQ(dumps.size(), 1u);
  // Object id, parameter id, then the wrapper: PTC, PFC, columns, rows, the value big-endian.
  const Bytes expected = {0x44,      0x20,      0x00, 0x01, 0x03, 0x00, 0x00, 0x00,
                          INT32_PTC, INT32_PFC, 1,    1,    0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(dumps[0].sourceData, expected);
  // Subservices 1, 3 and 7 report successful acceptance, start and completion.
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
}

TEST_F(Service20Test, LoadSetsTheValueAndDumpsTheNewOne) {
  // Four different bytes, so a swapped byte order would give another number than 0x00010203.
  rig->sendTc(encodeTc(
      20, 128, loadData(OWNER_ID, VALUE_ID, INT32_PTC, INT32_PFC, 1, 1, {0x00, 0x01, 0x02, 0x03}),
      1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(owner->value, 0x00010203);
  auto dumps = select(tm, 20, 130);
  ASSERT_EQ(dumps.size(), 1u);
  ASSERT_EQ(dumps[0].sourceData.size(), 16u);
  EXPECT_EQ(be32(dumps[0].sourceData, 12), 0x00010203u);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
}

// These requests are well formed enough to start, so the reports are 1, 3 and then 8, completion
// failure, carrying the code from the target's side. In the last case 2 rows by 1 column of 4-byte
// integers need 8 bytes, but only 4 follow.
TEST_F(Service20Test, RefusedLoadsAndDumpsEndWithTheOwnersReason) {
  struct Case {
    const char* what;
    uint8_t subservice;
    Bytes data;
    ReturnCode expected;
  };
  const std::vector<Case> cases = {
      {"unknown parameter", 129, dumpData(OWNER_ID, UNKNOWN_ID),
       HasParametersIF::PARAMETER_UNIQUE_ID_UNKNOWN},
      {"wrong type", 128, loadData(OWNER_ID, VALUE_ID, UINT8_PTC, UINT8_PFC, 1, 1, {7}),
       ParameterWrapper::PARAMETER_TYPE_DIFFERS},
      {"fewer bytes than declared", 128,
       loadData(OWNER_ID, VALUE_ID, INT32_PTC, INT32_PFC, 2, 1, {1, 2, 3, 4}),
       SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
  };
  // Each case gets its own sequence count, which keeps its verification reports apart from those
  // of the others.
  uint16_t count = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig->sendTc(encodeTc(20, c.subservice, c.data, count));
    auto tm = rig->runUntilQuiet();
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{1, 3, 8}));
    auto failure = select(tm, 1, 8);
    ASSERT_EQ(failure.size(), 1u);
    EXPECT_EQ(failureCode(failure[0]), c.expected);
    EXPECT_TRUE(select(tm, 20, 130).empty());
    count++;
  }
  EXPECT_EQ(owner->value, -2);
}

// Covers the checks made before anything reaches the owner. A dump must be exactly 8 bytes, hence
// the tries with 7 and 9. A load needs at least one byte after its 12 leading ones and takes no
// more than 255, hence the tries with 0 and 256.
TEST_F(Service20Test, MalformedTelecommandsFailToStart) {
  Bytes nineBytes = dumpData(OWNER_ID, VALUE_ID);
  nineBytes.push_back(0);
  Bytes seven = dumpData(OWNER_ID, VALUE_ID);
  seven.pop_back();
  rig->expectRefusedAtStart(
      20,
      {
          {"no data", 129, {}, CommandingServiceBase::INVALID_TC_DATA},
          {"three bytes", 128, {0x44, 0x20, 0x00}, CommandingServiceBase::INVALID_TC_DATA},
          {"dump of seven bytes", 129, seven, CommandingServiceBase::INVALID_TC_DATA},
          {"dump of nine bytes", 129, nineBytes, CommandingServiceBase::INVALID_TC_DATA},
          {"load without data", 128, loadData(OWNER_ID, VALUE_ID, INT32_PTC, INT32_PFC, 1, 1, {}),
           CommandingServiceBase::INVALID_TC_DATA},
          {"load of 256 bytes", 128,
           loadData(OWNER_ID, TABLE_ID, UINT8_PTC, UINT8_PFC, 1, 255, Bytes(256, 0xAA)),
           CommandingServiceBase::INVALID_TC_DATA},
          {"unknown object", 129, dumpData(0x44209999, VALUE_ID),
           CommandingServiceBase::INVALID_TARGET},
          {"subservice 130", 130, dumpData(OWNER_ID, VALUE_ID),
           CommandingServiceBase::SUBSERVICE_INVALID},
      },
      1);
  EXPECT_EQ(owner->value, -2);
}

// The largest accepted load fills row 0 up to index 254 and leaves row 1 zero. The write has
// already taken effect when the command ends in a completion failure, so that report does not mean
// the table is unchanged.
TEST_F(Service20Test, LoadOf255BytesIsTaken) {
  rig->sendTc(encodeTc(
      20, 128, loadData(OWNER_ID, TABLE_ID, UINT8_PTC, UINT8_PFC, 1, 255, Bytes(255, 0x5A)), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(owner->table[0][0], 0x5A);
  EXPECT_EQ(owner->table[0][254], 0x5A);
  EXPECT_EQ(owner->table[1][0], 0);
  // The dump of the whole 510-byte table that answers the load cannot leave in one report.
  auto failure = select(tm, 1, 8);
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failureCode(failure[0]), SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_TRUE(select(tm, 20, 130).empty());
}

TEST_F(Service20Test, TargetWithoutParametersIsNamedOnTheErrorStream) {
  // Capturing starts before the telecommand is sent and stops before the checks, so the text
  // covers just the run.
  CaptureStdout capture;
  rig->sendTc(encodeTc(20, 129, dumpData(objects::PUS_SERVICE_17_TEST, VALUE_ID), 1));
  auto tm = rig->runUntilQuiet();
  capture.stop();
  auto failure = select(tm, 1, 4);
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failureCode(failure[0]), CommandingServiceBase::INVALID_TARGET);
  // The first two literals join into one string, so three log entries are expected.
  const std::vector<std::string> expected = {
      "ERROR: Service20ParameterManagement::checkInterfaceAndAcquireMessageQueue: Can't access "
      "object",
      "ERROR: Object ID: 53000017", "ERROR: Make sure it implements ReceivesParameterMessagesIF!"};
  EXPECT_EQ(logMessagesWithLevel(capture.text()), expected);
}

// No telecommand is open when this reply arrives, so it must produce no telemetry at all. The
// reply carries the id of real stored data, as a genuine one would.
TEST_F(Service20Test, UnrequestedDumpReplyIsDroppedAndFreed) {
  StoreId id = INVALID_STORE_ID;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_EQ(rig->ipcStore->storeData(&id, bytes, sizeof(bytes)), RESULT_OK);
  CommandMessage reply;
  ParameterMessage::setParameterDumpReply(&reply, VALUE_ID, id);
  ASSERT_EQ(owner->queue->send(service->getCommandQueueId(), &reply), RESULT_OK);
  EXPECT_TRUE(rig->runUntilQuiet().empty());
}

}  // namespace

namespace {

// A load that cannot be handed to its target fails to start, and its data leaves the IPC store.
TEST_F(Service20Test, LoadThatCannotBeSentFailsToStartAndFreesItsData) {
  // Pausing comes first, because a running owner would empty its queue during the rig's cycles and
  // make room for the load.
  owner->paused = true;
  MessageQueueIF* filler = QueueFactory::singleton()->newMessageQueue(1);
  CommandMessage dummy;
  // The filler queue serves only as a sender; the loop ends at the first refused send, when the
  // owner's queue is full.
  while (filler->send(owner->getCommandQueueId(), &dummy) == RESULT_OK) {
  }
  rig->sendTc(
      encodeTc(20, 128, loadData(OWNER_ID, VALUE_ID, INT32_PTC, INT32_PFC, 1, 1, {0, 0, 0, 9}), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 4}));
  EXPECT_EQ(failureCode(select(tm, 1, 4).at(0)), MessageQueueIF::QUEUE_FULL);
  // Zero used elements shows that the load's data was released although no receiver ever took it
  // over.
  EXPECT_EQ(rig->usedElements(rig->ipcStore.get()), 0u);
  // No cycle runs after this, so the value check below still sees the state left by the failed
  // load.
  owner->paused = false;
  QueueFactory::singleton()->destroyMessageQueue(filler);
  EXPECT_EQ(owner->value, -2);
}

}  // namespace
