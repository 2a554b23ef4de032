/*
 * Checks Service8FunctionManagement against an object with a real ActionHelper, where the action
 * id decides how the object behaves. A telecommand TC[8,128] names target and action, the target
 * runs it in its own cycle, and its replies come back as reports of service 1 and as TM[8,130]. An
 * action can end at once, be refused, or stay pending until finishPending() sends its scripted
 * replies. After most commands the tests also check that none is left open or that the stores are
 * empty again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/fdir/action/ActionHelper.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "framework/tmtc/pus/Service8FunctionManagement.h"
#include "tests/framework/tmtc/pus/PusRig.h"
#include "tests/support/CaptureStdout.h"

using namespace pusrig;
using testsupport::be16;
using testsupport::be32;
using testsupport::encodeTc;
using testsupport::hexText;
using testsupport::putBe32;

namespace {

constexpr ObjectId DEVICE = 0x44000801;
// An object of the rig that takes no actions.
constexpr ObjectId NOT_AN_ACTION_TARGET = 0x53000017;

// These ids are a script agreed between the tests and ActionTarget. DONE_AT_ONCE and REFUSED are
// settled in executeActionCommand(), the others in finishPending().
constexpr ActionId DONE_AT_ONCE = 1;
constexpr ActionId TWO_DATA_REPLIES = 2;
constexpr ActionId REFUSED = 3;
constexpr ActionId FAILS_WITHOUT_CODE = 4;
constexpr ActionId ONE_STEP = 5;
constexpr ActionId STEP_FAILS = 6;
constexpr ActionId DATA_GONE = 7;
constexpr ActionId ANSWERS_WITH_MODE_REPLY = 8;
constexpr ActionId FAILS = 9;
constexpr ActionId DATA_HIDDEN_SENDER = 10;
constexpr ActionId DATA_TOO_LARGE_FOR_TM = 11;

constexpr ReturnCode WRONG_MODE = makeReturnCode(ifid::DEVICE_HANDLER_BASE, 0xA1);
constexpr ReturnCode STEP_CODE = makeReturnCode(ifid::HAS_ACTIONS_IF, 0x21);
constexpr ReturnCode FAIL_CODE = makeReturnCode(ifid::HAS_ACTIONS_IF, 0x22);

// An object with a real action helper on its own command queue; it finishes each accepted
// action at the end of its cycle, as a device handler does after the device's reply.
class ActionTarget : public SystemObject, public HasActionsIF, public ExecutableObjectIF {
 public:
  // The depth limits how many messages can wait for the target. Five is enough for normal runs,
  // and one lets a test fill the queue with a single message.
  explicit ActionTarget(ObjectId id, uint32_t depth = 5)
      : SystemObject(id),
        queue(QueueFactory::singleton()->newMessageQueue(depth)),
        helper(this, queue) {}
  ~ActionTarget() override { QueueFactory::singleton()->destroyMessageQueue(queue); }

  ReturnCode initialize() override { return helper.initialize(); }
  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  MessageQueueIF* commandQueue() { return queue; }

  // The return value steers the helper: EXECUTION_COMPLETE ends the command at once, an error code
  // becomes a step failure, and RESULT_OK promises a later reply. For that reply the action and
  // the commander's queue are kept.
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override {
    // Recorded before any decision, so refused actions are listed too, and an empty list proves
    // that nothing reached the target.
    executed.push_back(actionId);
    parameters.assign(data, data + size);
    if (actionId == DONE_AT_ONCE) {
      return EXECUTION_COMPLETE;
    }
    if (actionId == REFUSED) {
      return WRONG_MODE;
    }
    // There is room for one pending action. A second one accepted before finishPending() would
    // replace the first, whose commander would then get no reply.
    pendingAction = actionId;
    pendingCommander = commandedBy;
    return RESULT_OK;
  }

  // Takes in all waiting commands before it finishes the pending action, so an accepted action is
  // answered in the same cycle unless silent is set.
  ReturnCode performOperation(uint8_t) override {
    CommandMessage command;
    while (queue->receiveMessage(&command) == RESULT_OK) {
      if (helper.handleCommand(&command) != RESULT_OK) {
        // A message that is no action command is cleared, which also releases store data it may
        // carry.
        command.clearCommand();
      }
    }
    if (!silent) {
      finishPending();
    }
    return RESULT_OK;
  }

  void finishPending() {
    // NO_QUEUE doubles as the mark for nothing pending. The slot is emptied before the replies go
    // out, so an action is finished only once however many cycles follow.
    if (pendingCommander == NO_QUEUE) {
      return;
    }
    QueueId to = pendingCommander;
    ActionId id = pendingAction;
    pendingCommander = NO_QUEUE;
    switch (id) {
      case TWO_DATA_REPLIES: {
        const uint8_t first[] = {0xA1, 0xA2, 0xA3};
        const uint8_t second[] = {0xB1};
        EXPECT_EQ(helper.reportData(to, id, first, sizeof(first)), RESULT_OK);
        EXPECT_EQ(helper.reportData(to, id, second, sizeof(second)), RESULT_OK);
        helper.reportCompletion(true, to, id);
        break;
      }
      case FAILS_WITHOUT_CODE:
        // A failure whose sender left the code at its default.
        helper.reportCompletion(false, to, id);
        break;
      case FAILS:
        helper.reportCompletion(false, to, id, FAIL_CODE);
        break;
      case ONE_STEP:
        helper.reportStep(0, to, id);
        helper.reportCompletion(true, to, id);
        break;
      // No completion follows, because the failed step alone ends the command.
      case STEP_FAILS:
        helper.reportStep(0, to, id, STEP_CODE);
        break;
      // Builds the reply by hand, because the helper would store real data. The id names no
      // element, so the service finds nothing to send and ends the command with a step failure.
      case DATA_GONE: {
        CommandMessage reply;
        ActionMessage::setDataReply(&reply, id, 0x00030007);
        queue->sendFrom(to, &reply, queue->getQueueId());
        break;
      }
      // A message of another kind, sent to the queue where the service awaits its action reply. It
      // neither advances nor closes the command.
      case ANSWERS_WITH_MODE_REPLY: {
        CommandMessage reply;
        ModeMessage::fill(&reply, ModeMessage::MODE_REPLY_REACHED, 1, 0);
        queue->sendFrom(to, &reply, queue->getQueueId());
        break;
      }
      case DATA_TOO_LARGE_FOR_TM: {
        // Fits the IPC store, but not a telemetry packet with its headers.
        std::vector<uint8_t> bytes(2040, 0x77);
        EXPECT_EQ(helper.reportData(to, id, bytes.data(), bytes.size()), RESULT_OK);
        // By now the data reply before it has ended the command with a step failure, so this
        // completion adds no report.
        helper.reportCompletion(true, to, id);
        break;
      }
      case DATA_HIDDEN_SENDER: {
        const uint8_t bytes[] = {1, 2, 3, 4};
        // The last argument hides the sender, so the service cannot tie the data to the open
        // command. The completion after it is sent normally and closes the command.
        EXPECT_EQ(helper.reportData(to, id, bytes, sizeof(bytes), true), RESULT_OK);
        helper.reportCompletion(true, to, id);
        break;
      }
      // Serves ids without a case of their own. DONE_AT_ONCE and REFUSED do not come here, since
      // they return before anything is pending.
      default:
        helper.reportCompletion(true, to, id);
        break;
    }
  }

  // While true, accepted actions stay pending and their commands stay open. The queue is still
  // read.
  bool silent = false;
  std::vector<ActionId> executed;
  std::vector<uint8_t> parameters;

 private:
  // Must stay ahead of helper, which receives this pointer in its constructor: members are
  // initialised in the order of their declaration.
  MessageQueueIF* queue;
  ActionHelper helper;
  ActionId pendingAction = 0;
  QueueId pendingCommander = NO_QUEUE;
};

// Target and action take four bytes each, most significant first, and the parameters follow.
// Target 0x44000801 with action 2 and parameter 7 gives 44 00 08 01 00 00 00 02 07.
Bytes directCommand(ObjectId target, ActionId action, const Bytes& parameters = {}) {
  Bytes data;
  putBe32(data, target);
  putBe32(data, action);
  data.insert(data.end(), parameters.begin(), parameters.end());
  return data;
}

struct Failure {
  ReturnCode code = 0;
  uint32_t parameter1 = 0;
  uint8_t step = 0;
};

// A step failure has one byte more than the others: the step number at offset 4, which moves the
// code from 4 to 5 and the parameter from 6 to 7. Any other size records a test failure and
// returns zeros, so the caller's comparison goes on without reading past the end.
Failure failureOf(const TmView& tm) {
  Failure f;
  if (tm.subservice == 6 && tm.sourceData.size() == 15) {
    f.step = tm.sourceData[4];
    f.code = be16(tm.sourceData, 5);
    f.parameter1 = be32(tm.sourceData, 7);
  } else if (tm.sourceData.size() == 14) {
    f.code = be16(tm.sourceData, 4);
    f.parameter1 = be32(tm.sourceData, 6);
  } else {
    ADD_FAILURE() << "not a failure report: " << hexText(tm.sourceData);
  }
  return f;
}

class Service8Test : public ServiceTest {
 protected:
  void SetUp() override { build(5); }

  // Kept apart from SetUp so that a derived fixture can choose another queue depth for the target.
  void build(uint32_t targetDepth) {
    buildRig();
    service =
        add<Service8FunctionManagement>(objects::PUS_SERVICE_8_FUNCTION_MGMT, APID, 8, 16, 60);
    watchOpenCommands(service);
    device = add<ActionTarget>(DEVICE, targetDepth);
    rig->initializeAll();
  }

  // Lets a silent target answer what it still has pending before the rig comes to rest.
  void settle() override {
    device->silent = false;
    rig->runUntilQuiet();
  }

  // Returns everything that reached the ground until the rig was quiet. The count also identifies
  // the telecommand in its reports, so a test that sends several must give each its own.
  std::vector<TmView> command(ActionId action, uint16_t count, const Bytes& parameters = {}) {
    rig->sendTc(encodeTc(8, 128, directCommand(DEVICE, action, parameters), count));
    return rig->runUntilQuiet();
  }

  Service8FunctionManagement* service = nullptr;
  ActionTarget* device = nullptr;
};

TEST_F(Service8Test, ParametersReachTheTargetAndAreFreed) {
  std::vector<TmView> tm = command(DONE_AT_ONCE, 1, Bytes{0x10, 0x20, 0x30});
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_EQ(device->executed, (std::vector<ActionId>{DONE_AT_ONCE}));
  EXPECT_EQ(device->parameters, (std::vector<uint8_t>{0x10, 0x20, 0x30}));
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
  // The parameters travel through a store, so an empty store shows that they were released once
  // the target had read them.
  EXPECT_EQ(rig->usedStoreElements(), 0u);
}

TEST_F(Service8Test, EightBytesCommandAnActionWithoutParameters) {
  std::vector<TmView> tm = command(DONE_AT_ONCE, 2);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(2)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_EQ(device->executed, (std::vector<ActionId>{DONE_AT_ONCE}));
  EXPECT_TRUE(device->parameters.empty());
}

TEST_F(Service8Test, TwoDataRepliesBecomeTelemetryAndNumberedSteps) {
  std::vector<TmView> tm = command(TWO_DATA_REPLIES, 3);
  // Each data reply counts as one step. (TM[8,130] goes straight to the funnel, the reports
  // through service 1, so the two streams are checked apart.)
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(3)), (std::vector<uint8_t>{1, 3, 5, 5, 7}));
  std::vector<TmView> steps = select(tm, 1, 5);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].sourceData.at(4), 1);
  EXPECT_EQ(steps[1].sourceData.at(4), 2);
  std::vector<TmView> data = select(tm, 8, 130);
  ASSERT_EQ(data.size(), 2u);
  // The source data repeats the object id and the action id, here action 2, ahead of the reported
  // bytes, so the ground can tell whose data it is.
  EXPECT_EQ(hexText(data[0].sourceData), "44 00 08 01 00 00 00 02 a1 a2 a3");
  EXPECT_EQ(hexText(data[1].sourceData), "44 00 08 01 00 00 00 02 b1");
  EXPECT_TRUE(data[0].crcOk);
  EXPECT_EQ(data[0].apid, APID);
  // Counted per service: one count for each packet sent.
  EXPECT_EQ(data[0].msgCounter + 1, data[1].msgCounter);
}

// The refusal comes from the target after the service has started the command, hence a step
// failure with step 1 and neither a start nor a completion failure.
TEST_F(Service8Test, RefusedActionEndsWithAStepFailureCarryingTheCode) {
  std::vector<TmView> tm = command(REFUSED, 4);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(4)), (std::vector<uint8_t>{1, 3, 6}));
  Failure f = failureOf(select(tm, 1, 6).at(0));
  EXPECT_EQ(f.code, WRONG_MODE);
  EXPECT_EQ(f.step, 1);
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

TEST_F(Service8Test, RepliesOfTheActionGiveTheirReports) {
  struct Case {
    const char* name;
    ActionId action;
    std::vector<uint8_t> reports;
    ReturnCode code;
  };
  // A code of 0 marks a case that ends well and skips the look at the failure report.
  const Case cases[] = {
      {"step then completion", ONE_STEP, {1, 3, 5, 7}, 0},
      {"step failure", STEP_FAILS, {1, 3, 6}, STEP_CODE},
      {"completion failure", FAILS, {1, 3, 8}, FAIL_CODE},
      // A failure must not pass for a success because its code was left at 0.
      {"completion failure without a code", FAILS_WITHOUT_CODE, {1, 3, 8}, RESULT_FAILED},
      {"data reply whose data is gone",
       DATA_GONE,
       {1, 3, 6},
       StorageManagerIF::STORE_DATA_NOT_FOUND},
  };
  uint16_t count = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TmView> tm = command(c.action, count);
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), c.reports);
    if (c.code != 0) {
      // The failure ends the command, so it is the last report for this sequence count.
      TmView last = verificationOf(tm, seqCtrlOf(count)).back();
      EXPECT_EQ(failureOf(last).code, c.code);
    }
    EXPECT_TRUE(select(tm, 8, 130).empty());
    EXPECT_EQ(service->getOpenCommandCount(), 0u);
    EXPECT_EQ(rig->usedStoreElements(), 0u);
    count++;
  }
}

// The data is 2040 bytes, and the two ids make it 2048 before the packet headers. The reply counts
// as step 1, and since it cannot be sent, that step fails with the store's code.
TEST_F(Service8Test, DataReplyThatCannotBeSentEndsTheCommandAndIsFreed) {
  testsupport::CaptureStdout capture;
  std::vector<TmView> tm = command(DATA_TOO_LARGE_FOR_TM, 22);
  capture.stop();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(22)), (std::vector<uint8_t>{1, 3, 6}));
  Failure f = failureOf(select(tm, 1, 6).at(0));
  EXPECT_EQ(f.code, StorageManagerIF::STORE_DATA_TOO_LARGE);
  EXPECT_EQ(f.step, 1);
  EXPECT_TRUE(select(tm, 8, 130).empty());
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
  EXPECT_EQ(rig->usedStoreElements(), 0u);
}

TEST_F(Service8Test, ForeignReplyIsDroppedAndTheCommandStaysOpen) {
  std::vector<TmView> tm = command(ANSWERS_WITH_MODE_REPLY, 20);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(20)), (std::vector<uint8_t>{1, 3}));
  EXPECT_EQ(service->getOpenCommandCount(), 1u);
  // Tells the fixture that the one command left open is intended here.
  declareOpenCommands(1);
}

TEST_F(Service8Test, DataReplyWithHiddenSenderIsFreedUnreported) {
  std::vector<TmView> tm = command(DATA_HIDDEN_SENDER, 21);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(21)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_TRUE(select(tm, 8, 130).empty());
  EXPECT_EQ(rig->usedStoreElements(), 0u);
}

TEST_F(Service8Test, BadTelecommandsFailToStart) {
  // Object id and action id need eight bytes, so seven is the longest data that is still refused.
  Bytes seven = directCommand(DEVICE, DONE_AT_ONCE);
  seven.pop_back();
  // The fifth value of a case marks that the text given at the end must be printed. It is set for
  // seven bytes only.
  rig->expectRefusedAtStart(
      8,
      {
          {"data reply subservice", 130, directCommand(DEVICE, 1), 0x1D02},
          {"subservice 1", 1, directCommand(DEVICE, 1), 0x1D02},
          {"no data", 128, Bytes{}, 0x2005},
          {"three bytes", 128, Bytes{0x44, 0x00, 0x08}, 0x2005},
          // Only a packet of seven bytes is said to be too short.
          {"seven bytes", 128, seven, 0x2005, true},
          {"unknown object", 128, directCommand(0x44000999, 1), 0x2006},
          {"object without actions", 128, directCommand(NOT_AN_ACTION_TARGET, 1), 0x2006},
      },
      30,
      "Service8FunctionManagement::prepareDirectCommand: TC size smaller thant minimum size of "
      "direct command.");
  EXPECT_TRUE(device->executed.empty());
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

TEST_F(Service8Test, SecondCommandWaitsForTheFirstToEnd) {
  // The first action is accepted but gets no reply, so its command stays open and blocks the next
  // one to the same target.
  device->silent = true;
  rig->sendTc(encodeTc(8, 128, directCommand(DEVICE, ONE_STEP), 40));
  rig->sendTc(encodeTc(8, 128, directCommand(DEVICE, DONE_AT_ONCE, Bytes{7}), 41));
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(40)), (std::vector<uint8_t>{1, 3}));
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(41)), (std::vector<uint8_t>{1}));
  // The waiting telecommand's parameters are not stored before it starts.
  EXPECT_EQ(rig->usedElements(rig->ipcStore.get()), 0u);
  device->silent = false;
  tm = rig->runUntilQuiet();
  // The first run left 40 started and 41 only accepted. Once the target answers, 40 gets its step
  // and completion, and only then does 41 start and complete.
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(40)), (std::vector<uint8_t>{5, 7}));
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(41)), (std::vector<uint8_t>{3, 7}));
  EXPECT_EQ(device->parameters, (std::vector<uint8_t>{7}));
}

class Service8SendFailureTest : public Service8Test {
 protected:
  // The target's queue holds one message.
  void SetUp() override { build(1); }
};

TEST_F(Service8SendFailureTest, CommandThatCannotBeSentFreesItsParameters) {
  // One message fills the target's queue of depth one, and it must be there before the telecommand
  // is sent.
  CommandMessage filler;
  ModeMessage::fill(&filler, ModeMessage::MODE_CMD_READ, 0, 0);
  ASSERT_EQ(sendMessageToQueue(device->getCommandQueueId(), &filler), RESULT_OK);
  rig->sendTc(encodeTc(8, 128, directCommand(DEVICE, DONE_AT_ONCE, Bytes(100, 0x5A)), 50));
  // The target is not run, so its queue stays full.
  std::vector<TmView> tm = rig->runRoadWith(service, 3);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(50)), (std::vector<uint8_t>{1, 4}));
  // The parameters are stored before the command is sent, so a refusal by the queue leaves the
  // service to release these 100 bytes. The failure belongs to the start, because the target was
  // never reached.
  EXPECT_EQ(failureOf(select(tm, 1, 4).at(0)).code, MessageQueueIF::QUEUE_FULL);
  EXPECT_EQ(rig->usedStoreElements(), 0u);
  EXPECT_TRUE(device->executed.empty());
}

}  // namespace
