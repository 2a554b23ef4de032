/*
 * Runs action commands between an executing object with an ActionHelper and a commanding object
 * with a CommandActionHelper, over message queues and a small IPC store, without tasks. A command
 * reaches the target's queue through requestAction or sendExecute, handleQueue turns it into a
 * call of executeActionCommand, and the replies are either drained and inspected or routed back by
 * handleReplies. Parameters and data travel as store ids, so whoever ends a message's life must
 * free its element; the fixture checks this by requiring an empty store at teardown. Both helpers
 * need initialize before use, because that is when they obtain the store.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/fdir/action/ActionHelper.h"
#include "framework/fdir/action/CommandActionHelper.h"
#include "tests/framework/fdir/FdirTestSupport.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using fdirtest::consume;
using fdirtest::drain;
using fdirtest::storeIsEmpty;
using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;

namespace {

constexpr ObjectId TARGET_ID = 0x44000101;
constexpr ObjectId PLAIN_ID = 0x44000102;
constexpr ObjectId COMMANDER_ID = 0x44000103;
constexpr ReturnCode REFUSED = 0x2705;

// An object executing actions; each test says what executeActionCommand returns.
class ActionTarget : public SystemObject, public HasActionsIF {
 public:
  // The queue is declared before the helper, so it already exists when the helper is given it.
  ActionTarget()
      : SystemObject(TARGET_ID),
        queue(QueueFactory::singleton()->newMessageQueue(10)),
        helper(this, queue) {}
  ~ActionTarget() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override {
    calls++;
    lastAction = actionId;
    lastCommander = commandedBy;
    // A copy, so the bytes can still be compared after the store element that carried them has
    // been freed.
    lastData.assign(data, data + size);
    return answer;
  }
  // What the owner's task does with its queue.
  void handleQueue() {
    CommandMessage message;
    // One call works off everything queued so far and ends when receiveMessage returns something
    // other than RESULT_OK.
    while (queue->receiveMessage(&message) == RESULT_OK) {
      // A message the helper does not take remains the owner's responsibility; clearing it frees
      // an element it may name.
      if (helper.handleCommand(&message) != RESULT_OK) {
        message.clearCommand();
      }
    }
  }

  MessageQueueIF* queue;
  ActionHelper helper;
  // Returned by executeActionCommand and changed by tests between commands, so one target can
  // accept, complete or refuse.
  ReturnCode answer = RESULT_OK;
  int calls = 0;
  ActionId lastAction = 0;
  QueueId lastCommander = NO_QUEUE;
  std::vector<uint8_t> lastData;
};

// An object that is not a HasActionsIF.
class PlainObject : public SystemObject {
 public:
  PlainObject() : SystemObject(PLAIN_ID) {}
};

// The commanding side: records what its helper routes to it.
class Commander : public SystemObject, public CommandsActionsIF {
 public:
  // The helper gets no queue here; it has to ask for it through getOwnerQueue, which is why a null
  // answer there can make its initialisation fail.
  Commander()
      : SystemObject(COMMANDER_ID),
        queue(QueueFactory::singleton()->newMessageQueue(10)),
        helper(this) {}
  ~Commander() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  MessageQueueIF* getOwnerQueue() override { return queue; }
  // The callbacks write one line per routed reply, so a test can compare kind, action, step and
  // order in one go, as in "step 77 2".
  void stepSuccessfulReceived(ActionId id, uint8_t step) override {
    log.push_back("step " + std::to_string(id) + " " + std::to_string(step));
  }
  void stepFailedReceived(ActionId id, uint8_t step, ReturnCode code) override {
    log.push_back("stepfail " + std::to_string(id) + " " + std::to_string(step) + " " +
                  std::to_string(code));
  }
  void dataReceived(ActionId id, const uint8_t* data, size_t size) override {
    // The line holds the size alone; the bytes go to received, which keeps those of the latest
    // data reply.
    log.push_back("data " + std::to_string(id) + " " + std::to_string(size));
    received.assign(data, data + size);
  }
  void completionSuccessfulReceived(ActionId id) override {
    log.push_back("done " + std::to_string(id));
  }
  void completionFailedReceived(ActionId id, ReturnCode code) override {
    log.push_back("failed " + std::to_string(id) + " " + std::to_string(code));
  }
  // Routes every reply; returns how many the helper did not take (cleared here).
  int handleReplies() {
    int notTaken = 0;
    CommandMessage message;
    while (queue->receiveMessage(&message) == RESULT_OK) {
      // A reply the helper takes needs no clearing here. One it leaves is cleared, so that foreign
      // data replies do not leave elements in the store.
      if (helper.routeReply(&message) != RESULT_OK) {
        notTaken++;
        message.clearCommand();
      }
    }
    return notTaken;
  }

  MessageQueueIF* queue;
  CommandActionHelper helper;
  std::vector<std::string> log;
  std::vector<uint8_t> received;
};

// Two words, big-endian.
class TwoWords : public SerializeIF {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;
  TwoWords(uint32_t a, uint32_t b) : a(a), b(b) {}
  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    // The caller chooses the byte order. The expectations below rely on the helpers asking for
    // big-endian, where 0x01020304 becomes 1, 2, 3, 4.
    return SerialCodec::serializeFields(buffer, size, maxSize, order, &a, &b);
  }
  size_t serializedLength() const override { return 8; }
  // Reading back fails on purpose of the type: tests compare raw bytes and do not rebuild the
  // object.
  ReturnCode deserialize(const uint8_t**, size_t*, ByteOrder) override { return RESULT_FAILED; }
  uint32_t a;
  uint32_t b;
};

// Claims a length of zero although the inherited serialize would still write eight bytes, so the
// outcome depends on whether the helper looks at the length first.
class Empty : public TwoWords {
 public:
  Empty() : TwoWords(0, 0) {}
  size_t serializedLength() const override { return 0; }
};

// Gives a test an initialised target and commander plus a third queue that belongs to neither,
// used as a neutral receiver or a foreign sender.
class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(target.helper.initialize(), RESULT_OK);
    ASSERT_EQ(commander.helper.initialize(), RESULT_OK);
  }
  // Draining takes messages off the queues but does not free what they name, so a data message
  // that a test forgot still shows up as a non-empty store.
  void TearDown() override {
    drain(target.queue);
    drain(commander.queue);
    drain(other);
    EXPECT_TRUE(storeIsEmpty(ipc));
  }
  // Runs after TearDown, which still needs this queue for draining.
  ~ActionTest() override { QueueFactory::singleton()->destroyMessageQueue(other); }

  // Sends an execute command from the commander's queue straight to the target's.
  void sendExecute(ActionId id, StoreId storeId) {
    // Bypasses the commander's helper, so its count of open commands stays untouched and the
    // replies are meant to be drained, not routed.
    CommandMessage command;
    ActionMessage::setCommand(&command, id, storeId);
    // The sender is given explicitly because the target's helper answers to the sender of the
    // command.
    ASSERT_EQ(commander.queue->sendFrom(target.getCommandQueueId(), &command,
                                        commander.queue->getQueueId()),
              RESULT_OK);
  }

  // Declared first, so the store exists before the helpers look for it in SetUp and is destroyed
  // after the target and the commander.
  PoolManager ipc{objects::IPC_STORE, fdirtest::smallIpcConfig()};
  ActionTarget target;
  Commander commander;
  MessageQueueIF* other = QueueFactory::singleton()->newMessageQueue(10);
};

// The second parameter holds the step in its upper 16 bits and the code in the lower ones: step 3
// with 0x2D04 gives 0x00032D04. Without a code, step 255 gives 0x00FF0000 and the message id
// changes from 0x403 to 0x402. For completions the flag selects 0x405 or 0x406.
TEST_F(ActionTest, StepReplyPacksStepAndCode) {
  CommandMessage message;
  ActionMessage::setStepReply(&message, 7, 3, 0x2D04);
  EXPECT_EQ(message.getCommandId(), 0x403);
  EXPECT_EQ(message.getParameter2(), 0x00032D04u);
  EXPECT_EQ(ActionMessage::getStep(&message), 3);
  EXPECT_EQ(ActionMessage::getReturnCode(&message), 0x2D04);
  ActionMessage::setStepReply(&message, 7, 255);
  EXPECT_EQ(message.getCommandId(), 0x402);
  EXPECT_EQ(message.getParameter2(), 0x00FF0000u);
  ActionMessage::setCompletionReply(&message, 7, false, 0x1234);
  EXPECT_EQ(message.getCommandId(), 0x406);
  ActionMessage::setCompletionReply(&message, 7, true);
  EXPECT_EQ(message.getCommandId(), 0x405);
}

// The owner's answer decides the one reply the helper sends at once.
TEST_F(ActionTest, ExecutionResultDecidesTheImmediateReply) {
  struct Case {
    ReturnCode answer;
    bool replies;
    CommandId reply;
    uint32_t parameter2;
  };
  // Plain acceptance sends nothing, since the owner is expected to report later. Immediate
  // completion sends a completion reply, and another code becomes a step failure. That failure is
  // for step 0, so the upper half is empty and the parameter equals the code itself.
  const Case cases[] = {
      {RESULT_OK, false, 0, 0},
      {HasActionsIF::EXECUTION_COMPLETE, true, 0x405, 0x3303},
      {REFUSED, true, 0x403, REFUSED},
  };
  for (const Case& c : cases) {
    // Names the answer in failure output, as the assertions are the same for all rounds.
    SCOPED_TRACE(c.answer);
    target.answer = c.answer;
    target.calls = 0;
    // A fresh element is needed in each round, because handling the command frees it.
    sendExecute(42, fdirtest::store(ipc, {1, 2, 3}));
    target.handleQueue();
    EXPECT_EQ(target.calls, 1);
    EXPECT_EQ(target.lastAction, 42u);
    EXPECT_EQ(target.lastCommander, commander.queue->getQueueId());
    EXPECT_EQ(target.lastData, (std::vector<uint8_t>{1, 2, 3}));
    std::vector<CommandMessage> replies = drain(commander.queue);
    ASSERT_EQ(replies.size(), c.replies ? 1u : 0u);
    if (c.replies) {
      EXPECT_EQ(replies[0].getCommandId(), c.reply);
      EXPECT_EQ(replies[0].getParameter(), 42u);
      EXPECT_EQ(replies[0].getParameter2(), c.parameter2);
      EXPECT_EQ(replies[0].getSenderId(), target.getCommandQueueId());
    }
    // Checked inside the loop so that a leaked element is tied to the answer that caused it; the
    // parameters must be gone even when the owner refused.
    EXPECT_TRUE(storeIsEmpty(ipc));
  }
}

TEST_F(ActionTest, UnreadableParametersGetAStepFailureWithTheStoreCode) {
  // Storing and then deleting yields an id that was once valid but names nothing now, unlike
  // INVALID_STORE_ID, which is rejected as an id. The two must be told apart in the reply.
  StoreId freed = fdirtest::store(ipc, {9});
  ipc.deleteData(freed);
  struct Case {
    StoreId id;
    ReturnCode code;
  };
  const Case cases[] = {{freed, StorageManagerIF::STORE_DATA_NOT_FOUND},
                        {INVALID_STORE_ID, StorageManagerIF::STORE_ILLEGAL_ID}};
  for (const Case& c : cases) {
    sendExecute(5, c.id);
    target.handleQueue();
    std::vector<CommandMessage> replies = drain(commander.queue);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].getCommandId(), 0x403);
    // Step 0 marks a failure before the action began.
    EXPECT_EQ(ActionMessage::getStep(&replies[0]), 0);
    EXPECT_EQ(ActionMessage::getReturnCode(&replies[0]), c.code);
  }
  // The owner must not be called when its parameters could not be read.
  EXPECT_EQ(target.calls, 0);
}

// COMMAND_UNKNOWN tells the caller that the message is still its own, to be offered elsewhere or
// cleared. That holds for a foreign id and also for an action reply, which is no command; the
// message keeps its id 0x404.
TEST_F(ActionTest, OtherMessagesAreNotTaken) {
  CommandMessage message(0x0105, 1, 2);
  EXPECT_EQ(target.helper.handleCommand(&message), CommandMessageIF::COMMAND_UNKNOWN);
  ActionMessage::setDataReply(&message, 1, 2);
  EXPECT_EQ(target.helper.handleCommand(&message), CommandMessageIF::COMMAND_UNKNOWN);
  EXPECT_EQ(message.getCommandId(), 0x404);
  EXPECT_EQ(target.calls, 0);
}

// The helper reports the given step plus one: 1 arrives as 2, and 0 arrives as 1. Step 0 in a
// reply is thus left for commands refused before they started.
TEST_F(ActionTest, StepAndCompletionReports) {
  target.helper.reportStep(1, other->getQueueId(), 9);
  target.helper.reportStep(0, other->getQueueId(), 9, REFUSED);
  target.helper.reportCompletion(false, other->getQueueId(), 9, REFUSED);
  std::vector<CommandMessage> replies = drain(other);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].getCommandId(), 0x402);
  EXPECT_EQ(ActionMessage::getStep(&replies[0]), 2);
  EXPECT_EQ(replies[1].getCommandId(), 0x403);
  EXPECT_EQ(ActionMessage::getStep(&replies[1]), 1);
  EXPECT_EQ(ActionMessage::getReturnCode(&replies[1]), REFUSED);
  EXPECT_EQ(replies[2].getCommandId(), 0x406);
  // A completion failure carries the bare code with no step packed above it, so the whole
  // parameter is compared.
  EXPECT_EQ(replies[2].getParameter2(), REFUSED);
  for (const CommandMessage& reply : replies) {
    EXPECT_EQ(reply.getParameter(), 9u);
    EXPECT_EQ(reply.getSenderId(), target.getCommandQueueId());
  }
}

// Both forms of reportData are covered, the serialisable object and the raw bytes. Hiding the
// sender changes the sender id to NO_QUEUE, while the stored bytes stay the same.
TEST_F(ActionTest, DataReportsCarryTheBytesAndOptionallyHideTheSender) {
  TwoWords words(0x01020304, 0xA0B0C0D0);
  const uint8_t raw[] = {7, 8, 9};
  ASSERT_EQ(target.helper.reportData(other->getQueueId(), 3, &words), RESULT_OK);
  ASSERT_EQ(target.helper.reportData(other->getQueueId(), 4, &words, true), RESULT_OK);
  ASSERT_EQ(target.helper.reportData(other->getQueueId(), 5, raw, sizeof(raw), true), RESULT_OK);
  std::vector<CommandMessage> replies = drain(other);
  ASSERT_EQ(replies.size(), 3u);
  const std::vector<uint8_t> wordBytes = {1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(replies[0].getSenderId(), target.getCommandQueueId());
  EXPECT_EQ(replies[1].getSenderId(), NO_QUEUE);
  EXPECT_EQ(replies[2].getSenderId(), NO_QUEUE);
  // Reading through consume also removes the element, which the empty-store check at teardown
  // depends on.
  EXPECT_EQ(consume(ipc, ActionMessage::getStoreId(&replies[0])), wordBytes);
  EXPECT_EQ(consume(ipc, ActionMessage::getStoreId(&replies[1])), wordBytes);
  EXPECT_EQ(consume(ipc, ActionMessage::getStoreId(&replies[2])), (std::vector<uint8_t>{7, 8, 9}));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(replies[i].getCommandId(), 0x404);
    // Actions 3, 4 and 5 were reported in that order, so the index also proves that the queue kept
    // it.
    EXPECT_EQ(replies[i].getParameter(), static_cast<uint32_t>(3 + i));
  }
}

// Having nothing to send counts as success: the receiver gets no message and no store element is
// used.
TEST_F(ActionTest, EmptyDataSendsNothing) {
  Empty empty;
  EXPECT_EQ(target.helper.reportData(other->getQueueId(), 3, &empty), RESULT_OK);
  EXPECT_TRUE(drain(other).empty());
}

// Covers two stages of failure. 600 bytes do not fit the store, so no element is made. The other
// calls store their data but have no destination, so the element exists and must be freed again,
// which teardown verifies.
TEST_F(ActionTest, DataThatCannotBeStoredOrSentIsReportedAndFreed) {
  std::vector<uint8_t> tooLarge(600, 1);
  TwoWords words(1, 2);
  CaptureStdout capture;
  EXPECT_EQ(target.helper.reportData(other->getQueueId(), 3, tooLarge.data(), tooLarge.size()),
            StorageManagerIF::STORE_DATA_TOO_LARGE);
  // A send that fails frees the element it would have named.
  EXPECT_NE(target.helper.reportData(NO_QUEUE, 3, &words), RESULT_OK);
  // The first 4 of the 600 bytes fit the store, so this call gets past storing and fails at
  // sending.
  EXPECT_NE(target.helper.reportData(NO_QUEUE, 3, tooLarge.data(), 4), RESULT_OK);
  capture.stop();
  std::vector<std::string> lines = logMessagesWithLevel(capture.text());
  // Searches for the line instead of comparing the whole output, as the failed sends inside the
  // same capture may log too.
  EXPECT_THAT(lines, ::testing::Contains(
                         "WARNING: ActionHelper::reportData: Adding data to IPC store failed!"));
  EXPECT_TRUE(drain(other).empty());
}

// The object claims 600 bytes, so reserving an element fails before anything is serialised. The
// warning differs from that of the raw-byte form, which tells a reader of the log which path
// failed.
TEST_F(ActionTest, SerialisedDataThatDoesNotFitTheStoreIsReported) {
  class Big : public TwoWords {
   public:
    Big() : TwoWords(0, 0) {}
    size_t serializedLength() const override { return 600; }
  } big;
  CaptureStdout capture;
  EXPECT_EQ(target.helper.reportData(other->getQueueId(), 3, &big),
            StorageManagerIF::STORE_DATA_TOO_LARGE);
  capture.stop();
  std::vector<std::string> lines = logMessagesWithLevel(capture.text());
  EXPECT_THAT(
      lines, ::testing::Contains(
                 "WARNING: ActionHelper::reportData: Getting free element from IPC store failed!"));
}

// The store exists in this fixture, so the missing queue is the sole reason for the failure.
TEST_F(ActionTest, InitialisationNeedsAQueue) {
  ActionHelper helper(&target, nullptr);
  CaptureStdout capture;
  EXPECT_EQ(helper.initialize(), RESULT_FAILED);
  capture.stop();
  std::vector<std::string> lines = logMessagesWithLevel(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARNING: ActionHelper::initialize: No queue set");
  // A queue passed to initialize makes up for the one the constructor did not get, and the earlier
  // failure does not spoil the helper.
  EXPECT_EQ(helper.initialize(other), RESULT_OK);
}

// A helper that never got its store refuses the command and still frees the parameters.
TEST_F(ActionTest, UninitialisedHelperRefusesAndFrees) {
  // A second helper for the same target and queue, deliberately left without initialize; the
  // fixture's own helper is not involved.
  ActionHelper helper(&target, target.queue);
  CommandMessage command;
  ActionMessage::setCommand(&command, 11, fdirtest::store(ipc, {1, 2}));
  // The command is handed over directly and passes through no queue, so the sender to be answered
  // has to be set by hand.
  command.setSenderId(other->getQueueId());
  // The result says that the command was taken, not that it worked; the refusal travels in the
  // reply. A caller therefore does not clear the message, and the helper has to free the
  // parameters.
  EXPECT_EQ(helper.handleCommand(&command), RESULT_OK);
  EXPECT_EQ(target.calls, 0);
  std::vector<CommandMessage> replies = drain(other);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getCommandId(), 0x403);
  EXPECT_EQ(ActionMessage::getReturnCode(&replies[0]), ObjectManagerIF::OBJECT_MISSING);
}

TEST_F(ActionTest, ClearingFreesTheElementOnce) {
  // These two ids carry a store id as their second parameter, so clearing must free the element it
  // names.
  for (CommandId id : {ActionMessage::ACTION_CMD_EXECUTE, ActionMessage::ACTION_REPLY_DATA}) {
    CommandMessage message(id, 1, fdirtest::store(ipc, {1}));
    message.clearCommand();
    EXPECT_TRUE(storeIsEmpty(ipc));
    // The freed element is reused; clearing the same message again must leave it alone.
    StoreId reused = fdirtest::store(ipc, {2});
    // The new element may have received the id of the old one. If the cleared message still held
    // that id, this call would delete data that belongs to someone else.
    message.clearCommand();
    EXPECT_TRUE(ipc.hasEntry(reused));
    ipc.deleteData(reused);
  }
  // Replies without store data keep their content.
  CommandMessage step(ActionMessage::ACTION_REPLY_STEP_FAILURE, 1, 0x30001);
  // Here 0x30001 means step 3 with code 1 and must not be taken for a store id. The unchanged
  // command id shows that clearing left this kind of message alone.
  step.clearCommand();
  EXPECT_EQ(step.getCommandId(), 0x403);
}

// Follows two commands from request to closing reply. The first is accepted and finished later by
// separate reports; the second is refused at once.
TEST_F(ActionTest, CommandedActionRoundTrip) {
  TwoWords words(0x11223344, 0x55667788);
  ASSERT_EQ(commander.helper.requestAction(TARGET_ID, 77, &words), RESULT_OK);
  // A command counts as open from the moment it was sent, before the target has looked at it.
  EXPECT_EQ(commander.helper.getCommandCount(), 1);
  target.handleQueue();
  EXPECT_EQ(target.lastData,
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  // The owner reports later: a step, data and the completion.
  target.helper.reportStep(1, target.lastCommander, 77);
  const uint8_t raw[] = {5, 6};
  ASSERT_EQ(target.helper.reportData(target.lastCommander, 77, raw, 2), RESULT_OK);
  target.helper.reportCompletion(true, target.lastCommander, 77);
  // All three replies are routed. The step and the data leave the command open; the completion
  // closes it and brings the count from 1 to 0.
  EXPECT_EQ(commander.handleReplies(), 0);
  EXPECT_EQ(commander.log, (std::vector<std::string>{"step 77 2", "data 77 2", "done 77"}));
  EXPECT_EQ(commander.received, (std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(commander.helper.getCommandCount(), 0);

  // Byte form, refused by the owner: the step failure closes the command.
  target.answer = REFUSED;
  ASSERT_EQ(commander.helper.requestAction(TARGET_ID, 78, raw, 2), RESULT_OK);
  target.handleQueue();
  commander.log.clear();
  EXPECT_EQ(commander.handleReplies(), 0);
  // The refusal arrives with step 0, whereas the earlier reportStep(1) arrived as step 2.
  EXPECT_EQ(commander.log, (std::vector<std::string>{"stepfail 78 0 " + std::to_string(REFUSED)}));
  // No completion follows a step failure, so the failure itself has to lower the count, or the
  // command would stay open for good.
  EXPECT_EQ(commander.helper.getCommandCount(), 0);
}

// One id belongs to an existing object without the action interface, the other to no object of
// this test. Both give the same code, and neither request may leave an element in the store or an
// open command behind.
TEST_F(ActionTest, RequestsToObjectsWithoutActionsAreRefused) {
  PlainObject plain;
  const uint8_t raw[] = {1};
  TwoWords words(1, 2);
  for (ObjectId id : {PLAIN_ID, ObjectId{0x44999999}}) {
    EXPECT_EQ(commander.helper.requestAction(id, 1, raw, 1),
              CommandActionHelper::TARGET_HAS_NO_ACTIONS);
    EXPECT_EQ(commander.helper.requestAction(id, 1, &words),
              CommandActionHelper::TARGET_HAS_NO_ACTIONS);
  }
  EXPECT_EQ(commander.helper.getCommandCount(), 0);
}

// The request stops at storing the parameters: the error comes back unchanged, no message goes out
// and the count stays at zero.
TEST_F(ActionTest, StoreFailuresOfARequestAreReturned) {
  std::vector<uint8_t> tooLarge(600, 1);
  EXPECT_EQ(commander.helper.requestAction(TARGET_ID, 1, tooLarge.data(), tooLarge.size()),
            StorageManagerIF::STORE_DATA_TOO_LARGE);
  EXPECT_EQ(commander.helper.getCommandCount(), 0);
  EXPECT_TRUE(drain(target.queue).empty());
}

// A command that could not be sent frees its parameters and is not counted as open.
TEST_F(ActionTest, FailedSendIsNotAnOpenCommand) {
  // With room for a single message, one filler is enough to make the next send fail.
  MessageQueueIF* full = QueueFactory::singleton()->newMessageQueue(1);
  // Points the commander at the full queue. The fixture's target cannot serve here, because its
  // own queue holds ten messages.
  class FullTarget : public SystemObject, public HasActionsIF {
   public:
    explicit FullTarget(QueueId id) : SystemObject(0x44000104), id(id) {}
    QueueId getCommandQueueId() const override { return id; }
    ReturnCode executeActionCommand(ActionId, QueueId, const uint8_t*, size_t) override {
      return RESULT_OK;
    }
    QueueId id;
  } fullTarget(full->getQueueId());
  CommandMessage filler;
  ASSERT_EQ(other->sendFrom(full->getQueueId(), &filler, other->getQueueId()), RESULT_OK);
  const uint8_t raw[] = {1, 2};
  // By now the parameters are stored, so the failed send has to free them; teardown would find the
  // element otherwise.
  EXPECT_EQ(commander.helper.requestAction(0x44000104, 1, raw, 2), MessageQueueIF::QUEUE_FULL);
  EXPECT_EQ(commander.helper.getCommandCount(), 0);
  drain(full);
  QueueFactory::singleton()->destroyMessageQueue(full);
}

// A reply is taken when its sender is the queue of the commanded object. Foreign and hidden
// senders are refused, before a command as well as while one is open.
TEST_F(ActionTest, RepliesFromOtherQueuesAreNotTaken) {
  CommandMessage reply;
  ActionMessage::setCompletionReply(&reply, 1, true);
  // Before any command nothing is ours, not even a reply with a hidden sender.
  ASSERT_EQ(other->sendFrom(commander.queue->getQueueId(), &reply, NO_QUEUE), RESULT_OK);
  EXPECT_EQ(commander.handleReplies(), 1);
  const uint8_t raw[] = {1};
  // From here on one command is open and the target's queue is known, so the following refusals
  // cannot be explained by an idle helper.
  ASSERT_EQ(commander.helper.requestAction(TARGET_ID, 1, raw, 1), RESULT_OK);
  target.handleQueue();
  ASSERT_EQ(other->sendFrom(commander.queue->getQueueId(), &reply, other->getQueueId()), RESULT_OK);
  ActionMessage::setDataReply(&reply, 1, fdirtest::store(ipc, {3}));
  ASSERT_EQ(other->sendFrom(commander.queue->getQueueId(), &reply, NO_QUEUE), RESULT_OK);
  // Not taken: the commander clears them, which frees the data.
  EXPECT_EQ(commander.handleReplies(), 2);
  EXPECT_TRUE(commander.log.empty());
  // The foreign completion named the same action id, 1, and still must not close the command.
  EXPECT_EQ(commander.helper.getCommandCount(), 1);
  // An unknown reply id from the target is not taken either.
  CommandMessage strange(0x0407, 1, 0);
  // This sender is the right one, so the refusal rests on the reply id alone.
  ASSERT_EQ(
      target.queue->sendFrom(commander.queue->getQueueId(), &strange, target.getCommandQueueId()),
      RESULT_OK);
  EXPECT_EQ(commander.handleReplies(), 1);
}

// Closing replies beyond the open commands do not wrap the count.
TEST_F(ActionTest, StrayCompletionsKeepTheCountAtZero) {
  const uint8_t raw[] = {1};
  ASSERT_EQ(commander.helper.requestAction(TARGET_ID, 1, raw, 1), RESULT_OK);
  target.handleQueue();
  // The first completion takes the count from 1 to 0. The second finds it at 0 and must leave it
  // there, since lowering an unsigned count further would wrap to its largest value.
  target.helper.reportCompletion(true, commander.queue->getQueueId(), 1);
  target.helper.reportCompletion(false, commander.queue->getQueueId(), 1, REFUSED);
  // The surplus reply is still taken, because it comes from the commanded target; it just has no
  // command left to close.
  EXPECT_EQ(commander.handleReplies(), 0);
  EXPECT_EQ(commander.helper.getCommandCount(), 0);
}

// The store is present, so the failure comes from the null owner queue alone.
TEST_F(ActionTest, CommanderInitialisationNeedsStoreAndQueue) {
  class NoQueue : public CommandsActionsIF {
   public:
    MessageQueueIF* getOwnerQueue() override { return nullptr; }
    void stepSuccessfulReceived(ActionId, uint8_t) override {}
    void stepFailedReceived(ActionId, uint8_t, ReturnCode) override {}
    void dataReceived(ActionId, const uint8_t*, size_t) override {}
    void completionSuccessfulReceived(ActionId) override {}
    void completionFailedReceived(ActionId, ReturnCode) override {}
  } noQueue;
  CommandActionHelper helper(&noQueue);
  EXPECT_EQ(helper.initialize(), RESULT_FAILED);
  const uint8_t raw[] = {1};
  // The target exists and accepts actions, so the code reports the helper's own missing setup. A
  // request made after a failed initialize gets an error and sends nothing.
  EXPECT_EQ(helper.requestAction(TARGET_ID, 1, raw, 1), ObjectManagerIF::OBJECT_MISSING);
}

}  // namespace

// Without an IPC store neither helper initialises.
TEST(ActionNoStoreTest, HelpersNeedTheIpcStore) {
  ActionTarget target;
  Commander commander;
  EXPECT_EQ(target.helper.initialize(), RESULT_FAILED);
  EXPECT_EQ(commander.helper.initialize(), RESULT_FAILED);
}
