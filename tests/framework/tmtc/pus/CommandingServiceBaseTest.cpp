/*
 * Exercises the commanding service base class with a small derived service and targets whose
 * answers are set by the test. A telecommand reaches the service through the rig; the derived
 * hooks check the subservice, find the target and build the command, and the target's replies come
 * back to handleReply(), whose return value decides between a step, completion and failure report.
 * Commands to a busy target wait in order, and silent targets hold theirs until release(). Derived
 * fixtures call build() with other values for the time-out and queue depth. The last tests check
 * the serialised body of object id and data on their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/tmtc/pus/CommandingServiceBase.h"
#include "framework/tmtc/pus/DataWithObjectIdPrefix.h"
#include "tests/framework/tmtc/pus/PusRig.h"

using namespace pusrig;
using testsupport::be16;
using testsupport::be32;
using testsupport::encodeTc;

namespace {

constexpr uint8_t TEST_SERVICE = 222;
constexpr ObjectId TEST_SERVICE_ID = 0x54000100;
constexpr ObjectId TARGET_A = 0x54000201;
constexpr ObjectId TARGET_B = 0x54000202;
constexpr ObjectId TARGET_C = 0x54000203;
constexpr ObjectId TARGET_D = 0x54000204;

// Commands and replies share one category, so handleReply() tells them apart by the whole command
// id.
constexpr MessageCategory TEST_CATEGORY = 100;
constexpr CommandId CMD_TEST = makeCommandId(TEST_CATEGORY, 1);
constexpr CommandId REPLY_STEP = makeCommandId(TEST_CATEGORY, 2);
constexpr CommandId REPLY_DONE = makeCommandId(TEST_CATEGORY, 3);
constexpr CommandId REPLY_FAIL = makeCommandId(TEST_CATEGORY, 4);
constexpr CommandId REPLY_DATA = makeCommandId(TEST_CATEGORY, 5);

// Subservices of the test service.
constexpr uint8_t SEND_COMMAND = 1;
// buildCommandMessage() returns EXECUTION_DONE here with no command id set, so nothing is sent;
// DONE_ONCE_SENT returns the same but fills in the message first, so a command goes out and its
// reply arrives after completion.
constexpr uint8_t DONE_WITHOUT_COMMAND = 2;
constexpr uint8_t REFUSE_TO_BUILD = 3;
constexpr uint8_t DONE_ONCE_SENT = 4;
constexpr uint8_t DATA_REPLY_TM = 130;

constexpr ReturnCode BUILD_REFUSAL = makeReturnCode(ifid::COMMANDING_SERVICE_BASE, 0xA0);
constexpr ReturnCode FAILED_REPLY_CODE = makeReturnCode(ifid::HAS_ACTIONS_IF, 0x02);
constexpr ReturnCode REJECTION_REASON = makeReturnCode(ifid::HAS_MODES_IF, 0x01);

// A commanded object: answers each command on its own queue as it is told.
class TestTarget : public SystemObject, public ExecutableObjectIF {
 public:
  // STEPS_THEN_DONE sends two step replies before the final one, and DATA sends one data reply
  // before it. SILENT stores the command in held until release().
  enum class Answer { DONE, STEPS_THEN_DONE, REJECT, REJECT_WITHOUT_REASON, FAIL, DATA, SILENT };

  TestTarget(ObjectId id, uint32_t depth = 10) : SystemObject(id) {
    queue = QueueFactory::singleton()->newMessageQueue(depth);
  }
  ~TestTarget() override { QueueFactory::singleton()->destroyMessageQueue(queue); }

  QueueId getCommandQueue() const { return queue->getQueueId(); }
  MessageQueueIF* commandQueue() { return queue; }

  // Empties the queue on each run. The sender is read right after its message, since the next
  // receive replaces it, and is stored with a silent command for the late answer.
  ReturnCode performOperation(uint8_t) override {
    CommandMessage command;
    while (queue->receiveMessage(&command) == RESULT_OK) {
      received.push_back(command.getCommandId());
      if (answer == Answer::SILENT) {
        held.push_back({queue->getLastSender(), command.getCommandId()});
      } else {
        answerOne(queue->getLastSender(), command.getCommandId());
      }
    }
    return RESULT_OK;
  }

  // Answers the held commands and every later one as told.
  void release(Answer newAnswer) {
    // Set before the loop, because answerOne() reads it: with SILENT still in place the held
    // commands would be cleared without an answer.
    answer = newAnswer;
    for (const Held& h : held) {
      answerOne(h.sender, h.command);
    }
    // Emptied so that a second release(), as in settle(), does not answer the same command twice.
    held.clear();
  }

  Answer answer = Answer::DONE;
  std::vector<CommandId> received;

 private:
  struct Held {
    QueueId sender;
    CommandId command;
  };

  void answerOne(QueueId to, CommandId command) {
    // A command without a sender queue has nowhere to send an answer.
    if (to == NO_QUEUE) {
      return;
    }
    CommandMessage reply;
    switch (answer) {
      case Answer::DONE:
        reply.setCommandId(REPLY_DONE);
        queue->send(to, &reply);
        break;
      case Answer::STEPS_THEN_DONE:
        reply.setCommandId(REPLY_STEP);
        queue->send(to, &reply);
        // The second copy of the same message gives the second step; the test expects the numbers
        // 1 and 2.
        queue->send(to, &reply);
        reply.setCommandId(REPLY_DONE);
        queue->send(to, &reply);
        break;
      case Answer::REJECT:
        reply.setRejection(REJECTION_REASON, command);
        queue->send(to, &reply);
        break;
      case Answer::REJECT_WITHOUT_REASON:
        // A rejection whose reason reads as success; the service still has to close the command as
        // failed.
        reply.setRejection(RESULT_OK, command);
        queue->send(to, &reply);
        break;
      case Answer::FAIL:
        reply.setCommandId(REPLY_FAIL);
        queue->send(to, &reply);
        break;
      case Answer::DATA:
        reply.setCommandId(REPLY_DATA);
        reply.setParameter(0x0A0B0C0D);
        queue->send(to, &reply);
        reply.setCommandId(REPLY_DONE);
        queue->send(to, &reply);
        break;
      case Answer::SILENT:
        break;
    }
  }

  MessageQueueIF* queue;
  std::vector<Held> held;
};

// A small commanding service: the application data's first four bytes name the target.
class TestCommandingService : public CommandingServiceBase {
 public:
  TestCommandingService(uint8_t parallelCommands, uint16_t timeoutSeconds)
      : CommandingServiceBase(TEST_SERVICE_ID, APID, TEST_SERVICE, parallelCommands,
                              timeoutSeconds) {}

  uint32_t unrequestedReplies = 0;
  // The command id handed to handleReply for each reply.
  std::vector<CommandId> previousCommands;

 protected:
  // Accepts 1 to 4. REFUSE_TO_BUILD is in that range, so its refusal comes later, from
  // buildCommandMessage().
  ReturnCode isSubserviceValid(uint8_t subservice) override {
    return subservice >= SEND_COMMAND && subservice <= DONE_ONCE_SENT ? RESULT_OK
                                                                      : SUBSERVICE_INVALID;
  }
  ReturnCode getTargetQueueAndObject(uint8_t, const uint8_t* tcData, size_t tcDataLen, QueueId* id,
                                     ObjectId* objectId) override {
    // The length is checked before be32() reads four bytes; the two outputs are written only once
    // the target was found.
    if (tcData == nullptr || tcDataLen < 4) {
      return INVALID_TC_DATA;
    }
    ObjectId target = be32(tcData);
    auto* object = ObjectManager::singleton()->findObjectAs<TestTarget>(target);
    if (object == nullptr) {
      return INVALID_TARGET;
    }
    *id = object->getCommandQueue();
    *objectId = target;
    return RESULT_OK;
  }
  // The state is set to 7 before the switch and handleReply() expects the same 7, which checks
  // that the base class keeps it with the command from build to reply. EXECUTION_DONE is a success
  // here, while the default case refuses the telecommand before anything is sent.
  ReturnCode buildCommandMessage(CommandMessage* message, uint8_t subservice, const uint8_t*,
                                 size_t, uint32_t* state, ObjectId) override {
    *state = 7;
    switch (subservice) {
      case SEND_COMMAND:
        message->setCommandId(CMD_TEST);
        return RESULT_OK;
      case DONE_WITHOUT_COMMAND:
        return EXECUTION_DONE;
      case DONE_ONCE_SENT:
        message->setCommandId(CMD_TEST);
        return EXECUTION_DONE;
      default:
        return BUILD_REFUSAL;
    }
  }
  // The return value picks the report: EXECUTION_DONE completes the command, RESULT_OK with isStep
  // set gives a step report, and FAILED_REPLY_CODE ends it as a failure. The message for a next
  // command is left untouched, so a step sends nothing further.
  ReturnCode handleReply(const CommandMessage* reply, CommandId previousCommand, uint32_t* state,
                         CommandMessage*, ObjectId objectId, bool* isStep) override {
    previousCommands.push_back(previousCommand);
    EXPECT_EQ(*state, 7u);
    switch (reply->getCommandId()) {
      case REPLY_STEP:
        *isStep = true;
        return RESULT_OK;
      case REPLY_DONE:
        return EXECUTION_DONE;
      case REPLY_FAIL:
        // Set before returning, as the base class puts them in the failure report for this reply.
        failureParameter1 = 0x11;
        failureParameter2 = 0x22;
        return FAILED_REPLY_CODE;
      case REPLY_DATA: {
        uint8_t data[4];
        uint32_t value = reply->getParameter();
        for (int i = 0; i < 4; i++) {
          // Writes the value big-endian: 0x0A0B0C0D shifted by 24, 16, 8 and 0 gives 0A, 0B, 0C,
          // 0D.
          data[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
        }
        // Leaves as subservice 130 with the object id in front; the reply also counts as a step,
        // so a step report is sent as well.
        EXPECT_EQ(sendTmPacket(DATA_REPLY_TM, objectId, data, sizeof(data)), RESULT_OK);
        *isStep = true;
        return RESULT_OK;
      }
      default:
        return UNEXPECTED_REPLY;
    }
  }
  void handleUnrequestedReply(CommandMessage* reply) override {
    unrequestedReplies++;
    // The base class still has to run, as it clears the reply and frees the data it names.
    CommandingServiceBase::handleUnrequestedReply(reply);
  }
};

Bytes targetData(ObjectId target) {
  Bytes data;
  testsupport::putBe32(data, target);
  return data;
}

class CommandingServiceTest : public ServiceTest {
 protected:
  void SetUp() override { build(3, 60); }

  // Builds the whole rig with the given table size, time-out in seconds and queue depth for target
  // A; the others keep a depth of 10. Derived fixtures call it instead of the base SetUp(), so the
  // rig is built just once. initializeAll() comes last, when service and targets are added.
  void build(uint8_t parallel, uint16_t timeoutSeconds, uint32_t depthA = 10) {
    buildRig();
    service = add<TestCommandingService>(parallel, timeoutSeconds);
    watchOpenCommands(service);
    // The order gives the index used by target(): 0 is TARGET_A and 3 is TARGET_D.
    targets.push_back(add<TestTarget>(TARGET_A, depthA));
    for (ObjectId id : {TARGET_B, TARGET_C, TARGET_D}) {
      targets.push_back(add<TestTarget>(id));
    }
    rig->initializeAll();
  }

  // Every target answers what it still holds, so every command ends.
  void settle() override {
    for (TestTarget* target : targets) {
      // From here on targets answer at once, so telecommands that were waiting behind a held one
      // finish as well.
      target->release(TestTarget::Answer::DONE);
    }
    rig->runUntilQuiet();
  }

  TestTarget& target(int index) { return *targets[index]; }

  TestCommandingService* service = nullptr;
  std::vector<TestTarget*> targets;
};

TEST_F(CommandingServiceTest, CommandCompletesWithStartAndCompletion) {
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 1));
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_EQ(target(0).received, (std::vector<CommandId>{CMD_TEST}));
  EXPECT_EQ(service->previousCommands, (std::vector<CommandId>{CMD_TEST}));
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
  EXPECT_EQ(tm.size(), 3u);
}

TEST_F(CommandingServiceTest, StepRepliesGiveNumberedStepReports) {
  target(0).answer = TestTarget::Answer::STEPS_THEN_DONE;
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 2));
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(2)), (std::vector<uint8_t>{1, 3, 5, 5, 7}));
  std::vector<TmView> steps = select(tm, 1, 5);
  ASSERT_EQ(steps.size(), 2u);
  ASSERT_EQ(steps[0].sourceData.size(), 5u);
  EXPECT_EQ(steps[0].sourceData[4], 1);
  EXPECT_EQ(steps[1].sourceData[4], 2);
  // A step that sends no next command leaves none as the last one sent.
  EXPECT_EQ(service->previousCommands, (std::vector<CommandId>{CMD_TEST, 0, 0}));
}

TEST_F(CommandingServiceTest, ExecutionDoneWithoutCommandGivesStartThenCompletion) {
  rig->sendTc(encodeTc(TEST_SERVICE, DONE_WITHOUT_COMMAND, targetData(TARGET_A), 3));
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(3)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_TRUE(target(0).received.empty());
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

TEST_F(CommandingServiceTest, ReplyToACommandAlreadyCompletedIsUnrequested) {
  rig->sendTc(encodeTc(TEST_SERVICE, DONE_ONCE_SENT, targetData(TARGET_A), 4));
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(4)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_EQ(target(0).received, (std::vector<CommandId>{CMD_TEST}));
  // The command was closed when it was sent, so the target's reply finds no open entry and goes to
  // handleUnrequestedReply().
  EXPECT_EQ(service->unrequestedReplies, 1u);
  EXPECT_EQ(tm.size(), 3u);
}

TEST_F(CommandingServiceTest, RefusedTelecommandsGetOneStartFailure) {
  struct Case {
    const char* name;
    uint8_t subservice;
    Bytes data;
    ReturnCode code;
  };
  const Case cases[] = {
      {"subservice 0", 0, targetData(TARGET_A), CommandingServiceBase::SUBSERVICE_INVALID},
      {"unknown subservice", 9, targetData(TARGET_A), CommandingServiceBase::SUBSERVICE_INVALID},
      {"short data", SEND_COMMAND, Bytes{0x54, 0x00}, CommandingServiceBase::INVALID_TC_DATA},
      {"unknown target", SEND_COMMAND, targetData(0x54009999),
       CommandingServiceBase::INVALID_TARGET},
      {"build refused", REFUSE_TO_BUILD, targetData(TARGET_A), BUILD_REFUSAL},
  };
  uint16_t count = 20;
  // Each case gets its own count, so its reports cannot be mixed up with those of the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig->sendTc(encodeTc(TEST_SERVICE, c.subservice, c.data, count));
    std::vector<TmView> tm = rig->runUntilQuiet();
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{1, 4}));
    std::vector<TmView> failure = select(tm, 1, 4);
    ASSERT_EQ(failure.size(), 1u);
    FailureReport f = failureOf(failure[0]);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.parameter1, 0u);
    EXPECT_EQ(f.parameter2, 0u);
    // A failed start must leave no entry behind; with a table of three, leftovers would soon block
    // later cases.
    EXPECT_EQ(service->getOpenCommandCount(), 0u);
    count++;
  }
  EXPECT_TRUE(target(0).received.empty());
}

TEST_F(CommandingServiceTest, RejectionClosesWithItsReasonAndTheRejectedCommand) {
  target(0).answer = TestTarget::Answer::REJECT;
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 5));
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(5)), (std::vector<uint8_t>{1, 3, 8}));
  FailureReport f = failureOf(select(tm, 1, 8).at(0));
  EXPECT_EQ(f.code, REJECTION_REASON);
  // For a rejection the first parameter is the id of the rejected command.
  EXPECT_EQ(f.parameter1, CMD_TEST);
  EXPECT_EQ(f.parameter2, 0u);
  EXPECT_EQ(service->unrequestedReplies, 0u);
}

TEST_F(CommandingServiceTest, RejectionWithoutReasonIsStillAFailure) {
  target(0).answer = TestTarget::Answer::REJECT_WITHOUT_REASON;
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 5));
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(5)), (std::vector<uint8_t>{1, 3, 8}));
  FailureReport f = failureOf(select(tm, 1, 8).at(0));
  // The missing reason is replaced by RESULT_FAILED, so the report does not show a success code.
  EXPECT_EQ(f.code, RESULT_FAILED);
  EXPECT_EQ(f.parameter1, CMD_TEST);
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

TEST_F(CommandingServiceTest, FailedReplyCarriesTheServiceParameters) {
  target(0).answer = TestTarget::Answer::FAIL;
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 6));
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(6)), (std::vector<uint8_t>{1, 3, 8}));
  FailureReport f = failureOf(select(tm, 1, 8).at(0));
  EXPECT_EQ(f.code, FAILED_REPLY_CODE);
  EXPECT_EQ(f.parameter1, 0x11u);
  EXPECT_EQ(f.parameter2, 0x22u);

  // The parameters belong to that report only.
  target(0).answer = TestTarget::Answer::REJECT;
  // Parameter 1 is filled with the rejected command, so parameter 2 shows whether the 0x22 of the
  // first failure lingered.
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 7));
  tm = rig->runUntilQuiet();
  f = failureOf(select(tm, 1, 8).at(0));
  EXPECT_EQ(f.parameter2, 0u);
}

TEST_F(CommandingServiceTest, DataReplyLeavesAsTelemetryWithObjectIdPrefix) {
  target(0).answer = TestTarget::Answer::DATA;
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 8));
  std::vector<TmView> tm = rig->runUntilQuiet();
  // The 5 comes from the data reply, which handleReply() marks as a step.
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(8)), (std::vector<uint8_t>{1, 3, 5, 7}));
  std::vector<TmView> data = select(tm, TEST_SERVICE, DATA_REPLY_TM);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_TRUE(data[0].crcOk);
  EXPECT_EQ(testsupport::hexText(data[0].sourceData), "54 00 02 01 0a 0b 0c 0d");
  EXPECT_EQ(data[0].msgCounter, 0);
}

TEST_F(CommandingServiceTest, FullCommandTableRefusesAFourthTarget) {
  const ObjectId ids[] = {TARGET_A, TARGET_B, TARGET_C};
  // Three silent targets fill the table, which build(3, 60) made three entries long; a target in
  // use takes one entry.
  for (int i = 0; i < 3; i++) {
    target(i).answer = TestTarget::Answer::SILENT;
    rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(ids[i]), 30 + i));
  }
  std::vector<TmView> tm = rig->runUntilQuiet();
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(30 + i)), (std::vector<uint8_t>{1, 3}));
  }
  EXPECT_EQ(service->getOpenCommandCount(), 3u);

  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_D), 33));
  tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(33)), (std::vector<uint8_t>{1, 4}));
  EXPECT_EQ(failureOf(select(tm, 1, 4).at(0)).code, CommandingServiceBase::COMMAND_TABLE_FULL);
  EXPECT_TRUE(target(3).received.empty());

  // A closed command frees its entry for the next target.
  target(1).release(TestTarget::Answer::DONE);
  tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(31)), (std::vector<uint8_t>{7}));
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_D), 34));
  tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(34)), (std::vector<uint8_t>{1, 3, 7}));
}

TEST_F(CommandingServiceTest, BusyTargetQueuesSixAndRefusesTheSeventh) {
  target(0).answer = TestTarget::Answer::SILENT;
  // Counts 40 to 47: 40 is sent to the target, 41 to 46 wait behind it, and 47 finds the waiting
  // list full.
  for (uint16_t i = 0; i < 8; i++) {
    rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 40 + i));
  }
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(40)), (std::vector<uint8_t>{1, 3}));
  for (uint16_t i = 1; i <= 6; i++) {
    // Waiting: accepted, nothing else yet.
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(40 + i)), (std::vector<uint8_t>{1}));
  }
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(47)), (std::vector<uint8_t>{1, 4}));
  EXPECT_EQ(failureOf(select(tm, 1, 4).at(0)).code, CommandingServiceBase::TARGET_BUSY);
  EXPECT_EQ(target(0).received.size(), 1u);

  target(0).release(TestTarget::Answer::DONE);
  tm = rig->runUntilQuiet();
  // Started one by one as each command ends, in the order they came.
  std::vector<uint16_t> order;
  for (const TmView& report : tm) {
    if (report.service == 1) {
      // Bytes 2 and 3 hold the sequence control; the mask drops its two flag bits, so 0xC028
      // becomes 40.
      order.push_back(static_cast<uint16_t>(be16(report.sourceData, 2) & 0x3FFF));
      order.push_back(report.subservice);
    }
  }
  // Gives 40, 7, then 41, 3, 41, 7 up to 46, 3, 46, 7: a waiting telecommand starts only after the
  // one before it completed.
  std::vector<uint16_t> expected = {40, 7};
  for (uint16_t i = 41; i <= 46; i++) {
    expected.insert(expected.end(), {i, 3, i, 7});
  }
  EXPECT_EQ(order, expected);
  EXPECT_EQ(target(0).received.size(), 7u);
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

TEST_F(CommandingServiceTest, WaitingTelecommandThatCannotBeLoadedIsReportedUnderItsOwnIdentity) {
  target(0).answer = TestTarget::Answer::SILENT;
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 50));
  // The store id is kept so that the packet can be deleted while its telecommand waits behind 50.
  StoreId lostId = rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 51));
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 52));
  rig->runUntilQuiet();
  // The waiting telecommand's element disappears behind the service's back.
  ASSERT_EQ(rig->tcStore->deleteData(lostId), RESULT_OK);

  target(0).release(TestTarget::Answer::DONE);
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(50)), (std::vector<uint8_t>{7}));
  // Only the start failure, as acceptance was reported in the earlier run. The packet is gone, so
  // its identity must come from what the service kept while it waited.
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(51)), (std::vector<uint8_t>{4}));
  FailureReport f = failureOf(select(tm, 1, 4).at(0));
  EXPECT_EQ(f.seqCtrl, seqCtrlOf(51));
  EXPECT_EQ(f.code, StorageManagerIF::STORE_DATA_NOT_FOUND);
  EXPECT_EQ(be16(select(tm, 1, 4).at(0).sourceData, 0), TC_PACKET_ID);
  // One lost telecommand does not stop the ones behind it.
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(52)), (std::vector<uint8_t>{3, 7}));
}

TEST_F(CommandingServiceTest, UnreadableTelecommandGivesStartFailureWithoutIdentity) {
  // A telecommand message whose element is gone.
  StoreId id = INVALID_STORE_ID;
  const uint8_t bytes[13] = {};
  // Storing and deleting at once yields an id that was valid but now names nothing.
  ASSERT_EQ(rig->tcStore->storeData(&id, bytes, sizeof(bytes)), RESULT_OK);
  ASSERT_EQ(rig->tcStore->deleteData(id), RESULT_OK);
  TmTcMessage message(id);
  ASSERT_EQ(sendMessageToQueue(service->getTcQueueId(), &message), RESULT_OK);

  std::vector<TmView> tm = rig->runUntilQuiet();
  ASSERT_EQ(tm.size(), 1u);
  EXPECT_EQ(tm[0].service, 1);
  EXPECT_EQ(tm[0].subservice, 4);
  // Packet id and sequence control are zero, as no packet could be read. Then come the code 0x2804
  // and two 32-bit parameters, 0x2005 and 0.
  EXPECT_EQ(testsupport::hexText(tm[0].sourceData), "00 00 00 00 28 04 00 00 20 05 00 00 00 00");
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

TEST_F(CommandingServiceTest, UnrequestedReplyIsClearedAndFreesWhatItNames) {
  // A reply naming an IPC store element, from an object with no open command.
  StoreId id = INVALID_STORE_ID;
  const uint8_t data[40] = {1, 2, 3};
  ASSERT_EQ(rig->ipcStore->storeData(&id, data, sizeof(data)), RESULT_OK);
  CommandMessage reply(makeCommandId(messagetypes::CATEGORY_8, 0x0A), TARGET_A, id);
  // Sent from target A's queue while no command is open, so the reply matches no entry.
  ASSERT_EQ(target(0).commandQueue()->send(service->getCommandQueueId(), &reply), RESULT_OK);

  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_TRUE(tm.empty());
  EXPECT_EQ(service->unrequestedReplies, 1u);
  EXPECT_EQ(rig->usedElements(rig->ipcStore.get()), 0u);
}

class CommandSendFailureTest : public CommandingServiceTest {
 protected:
  // Target A's queue holds one message.
  void SetUp() override { build(3, 60, 1); }
};

TEST_F(CommandSendFailureTest, CommandThatCannotBeSentFailsToStart) {
  CommandMessage filler;
  filler.setCommandId(CMD_TEST);
  // Takes the only slot of target A's queue, so the service's own send fails.
  ASSERT_EQ(sendMessageToQueue(target(0).getCommandQueue(), &filler), RESULT_OK);
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 60));
  // Not run by the cycle, so its queue stays full.
  std::vector<TmView> tm = rig->runRoadWith(service, 3);
  // Start is reported only after a successful send, so a full queue gives 4 rather than 3 followed
  // by 8.
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(60)), (std::vector<uint8_t>{1, 4}));
  EXPECT_EQ(failureOf(select(tm, 1, 4).at(0)).code, MessageQueueIF::QUEUE_FULL);
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

class CommandTimeoutTest : public CommandingServiceTest {
 protected:
  // One second, because this fixture waits in real time.
  void SetUp() override { build(3, 1); }
};

TEST_F(CommandTimeoutTest, SilentTargetTimesOutAndTheNextWaitingOneStarts) {
  target(0).answer = TestTarget::Answer::SILENT;
  // Taken before the first telecommand is sent, so the measured time cannot be shorter than the
  // command was open.
  auto start = std::chrono::steady_clock::now();
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 70));
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 71));
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(70)), (std::vector<uint8_t>{1, 3}));

  std::vector<TmView> timeoutCycle;
  // Bounds the wait, so a missing time-out fails the test instead of hanging it.
  auto deadline = start + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<TmView> packets = rig->cycle();
    if (!select(packets, 1, 8).empty()) {
      // The whole cycle is kept, as the start of the waiting telecommand must be in it as well.
      timeoutCycle = packets;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(timeoutCycle.empty()) << "the command never timed out";
  // Checks that the command did not end early; 100 ms of slack are left below the one-second
  // limit.
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));

  FailureReport f = failureOf(select(timeoutCycle, 1, 8).at(0));
  EXPECT_EQ(f.seqCtrl, seqCtrlOf(70));
  EXPECT_EQ(f.code, 0x1D05);
  EXPECT_EQ(f.parameter1, 0u);
  EXPECT_EQ(f.parameter2, 0u);
  // The waiting telecommand starts in the same cycle.
  EXPECT_EQ(verificationSubservices(timeoutCycle, seqCtrlOf(71)), (std::vector<uint8_t>{3}));
  // Telecommand 71 was sent on too, once the time-out freed the target.
  EXPECT_EQ(target(0).received.size(), 2u);
}

class CommandTimeoutWrapTest : public CommandingServiceTest {
 protected:
  void SetUp() override {
    // The 32-bit uptime in ms wraps after 49.7 days; start half a second before.
    ManualUptime::install(0xFFFFFFFFull - 500);
    build(3, 60);
  }
  void TearDown() override {
    // The base fixture is torn down first, while the manual clock is still in place.
    CommandingServiceTest::TearDown();
    ManualUptime::uninstall();
  }
};

TEST_F(CommandTimeoutWrapTest, TimeOutIsMeasuredAcrossTheUptimeWrap) {
  target(0).answer = TestTarget::Answer::SILENT;
  rig->sendTc(encodeTc(TEST_SERVICE, SEND_COMMAND, targetData(TARGET_A), 80));
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(80)), (std::vector<uint8_t>{1, 3}));

  // The sums are 100, 1100, 31100 and 59100 ms, all below 60 s. The wrap comes 501 ms after the
  // start, so the second step crosses it and the uptime reads 599. One second more makes 60100 ms,
  // and the command ends.
  const uint64_t steps[] = {100, 1000, 30000, 28000};
  for (uint64_t step : steps) {
    ManualUptime::advanceMs(step);
    tm = rig->cycle();
    EXPECT_TRUE(select(tm, 1, 8).empty()) << "timed out early, after a step of " << step;
  }
  ManualUptime::advanceMs(1000);
  tm = rig->cycle();
  ASSERT_EQ(select(tm, 1, 8).size(), 1u);
  EXPECT_EQ(failureOf(select(tm, 1, 8).at(0)).code, 0x1D05);
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

// --- Object id prefixed telemetry body ---

TEST(DataWithObjectIdPrefixTest, SerialisesObjectIdThenRawBytes) {
  const uint8_t raw[] = {0x01, 0x02};
  telemetry::DataWithObjectIdPrefix data(0x53000017, raw, sizeof(raw));
  EXPECT_EQ(data.serializedLength(), 6u);
  uint8_t buffer[8] = {};
  size_t size = 0;
  ASSERT_EQ(data.serialize(buffer, &size, sizeof(buffer), ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(testsupport::hexText(buffer, 6), "53 00 00 17 01 02");
}

TEST(DataWithObjectIdPrefixTest, RefusesShortBuffersAndMissingData) {
  const uint8_t raw[] = {0x01, 0x02};
  telemetry::DataWithObjectIdPrefix data(0x53000017, raw, sizeof(raw));
  uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  size_t size = 0;
  // Six bytes are needed and five allowed; the call is refused before writing, leaving size at 0
  // and the first byte untouched.
  EXPECT_EQ(data.serialize(buffer, &size, 5, ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer[0], 0xEE);

  // A null pointer with a length of 3 is refused, although the buffer has room.
  telemetry::DataWithObjectIdPrefix missing(0x53000017, nullptr, 3);
  EXPECT_EQ(missing.serialize(buffer, &size, sizeof(buffer), ByteOrder::BIG), RESULT_FAILED);
  const uint8_t* cursor = buffer;
  size_t remaining = sizeof(buffer);
  // This body can only be written, not read back.
  EXPECT_EQ(data.deserialize(&cursor, &remaining, ByteOrder::BIG), RESULT_FAILED);
}

TEST(DataWithObjectIdPrefixTest, SerialisableBodyFollowsTheObjectId) {
  const uint8_t raw[] = {0xAB};
  telemetry::DataWithObjectIdPrefix inner(0x01020304, raw, sizeof(raw));
  telemetry::DataWithObjectIdPrefix outer(0x53000017, inner);
  // Four bytes of outer id plus the inner body of five, its own id and one data byte.
  EXPECT_EQ(outer.serializedLength(), 9u);
  uint8_t buffer[9] = {};
  size_t size = 0;
  ASSERT_EQ(outer.serialize(buffer, &size, sizeof(buffer), ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(testsupport::hexText(buffer, 9), "53 00 00 17 01 02 03 04 ab");
}

}  // namespace
