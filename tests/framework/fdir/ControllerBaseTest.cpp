/*
 * Exercises the extended and the plain controller base by running them one cycle at a time. No
 * task thread is started: a test queues messages, calls performOperation() once and reads the
 * replies, so results depend only on the order of calls. Within a cycle the controller first works
 * through its queue, handing a message that the base does not take to handleOwnCommand(), and then
 * runs the control step. Some messages carry an address in the shared store, and the data there
 * must be freed by whoever ends up with the message; the fixture checks for an empty store after
 * each test.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/datapool/housekeeping/HkMessage.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/controller/ExtendedControllerBase.h"
#include "framework/fdir/health/HealthMessage.h"
#include "framework/fdir/health/HealthTable.h"
#include "tests/framework/datapool/HkTestSupport.h"
#include "tests/framework/fdir/FdirTestSupport.h"
#include "tests/framework/fdir/ModeTestSupport.h"

using namespace modetest;
using fdirtest::drain;

namespace {

constexpr ObjectId CONTROLLER_ID = 0x44140000;
constexpr ObjectId PARENT_ID = 0x44140001;
// No handler of the base classes takes this id, so it travels the whole chain and ends in
// handleOwnCommand().
constexpr CommandId OWN_COMMAND = makeCommandId(0x80, 1);
constexpr SetId SET_ID = 7;

constexpr Mode OFF = HasModesIF::MODE_OFF;
constexpr Mode NORMAL = HasModesIF::MODE_NORMAL;

// An extended controller without actions: modes 0-2, one dataset with one counter that the
// control step counts up.
class TestController : public ExtendedControllerBase {
 public:
  explicit TestController(ObjectId parent = NO_OBJECT)
      : ExtendedControllerBase(CONTROLLER_ID, parent, 10) {}

  // The submode is not checked, so any value passes with modes 0 to 2. For a refused mode, the
  // code returned here becomes the first parameter of the MODE_REPLY_CANT_REACH reply.
  ReturnCode validateModeCommand(Mode m, Submode, uint32_t*) override {
    return m <= NORMAL ? RESULT_OK : MODE_INVALID;
  }
  // Last stop of the message chain. RESULT_FAILED makes the base reject the message as
  // COMMAND_UNKNOWN and free any store data it names; RESULT_OK ends the handling without a reply.
  ReturnCode handleOwnCommand(CommandMessage* message) override {
    if (message->getCommandId() == OWN_COMMAND) {
      ownMessages++;
      return RESULT_OK;
    }
    if (message->getMessageCategory() == messagetypes::ACTION) {
      // Action replies are not the action helper's: they come down the chain.
      actionReplies++;
      return RESULT_OK;
    }
    return RESULT_FAILED;
  }
  void runControlCycle() override {
    // Noted before the dataset work: the number of own messages handled up to this control step.
    ownMessagesSeenByControl.push_back(ownMessages);
    PoolReadHelper helper(&set);
    if (helper.getReadResult() == RESULT_OK) {
      set.counter.value++;
      set.setDataValid(true, true);
    }
  }
  // Writes to the same list as toggleModeHousekeeping(), so the list also shows the order of the
  // two callbacks. The third value is fixed to true here, which makes an entry look the same as
  // one for housekeeping being enabled.
  void onModeChanged(Mode m, Submode s) override { changes.push_back({m, s, true}); }
  void toggleModeHousekeeping(Mode m, Submode s, bool enable) override {
    changes.push_back({m, s, enable});
  }
  ReturnCode initializeLocalPoolEntries(LocalDataPool& map, LocalDataPoolManager& manager) override {
    // The key 0 must match the pool id that the set's counter variable is built with, or the
    // variable would not find its entry.
    map.emplace(0, &counterEntry);
    HkSubscriptionParams params;
    params.sid = set.getSetSid();
    params.enableReporting = periodicReports;
    // One task period in seconds: 50 ms gives 0.05. With integer division the result would be 0.
    params.collectionIntervalSeconds = static_cast<float>(getTaskPeriodMs()) / 1000.0f;
    manager.subscribePeriodicReport(params);
    return RESULT_OK;
  }
  // Knows one set only; any other id gives null.
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override {
    return sid == set.getSetSid() ? &set : nullptr;
  }

  using ExtendedControllerBase::handleActionOrHkMessage;

  class CounterSet : public StaticLocalDataSet<1> {
   public:
    explicit CounterSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, SET_ID) {}
    LocalPoolVariable<uint32_t> counter{CONTROLLER_ID, 0, this};
  } set{this};
  PoolEntry<uint32_t> counterEntry{{0}};
  // Read once when the report is subscribed, so a test has to set it before start().
  bool periodicReports = false;
  int ownMessages = 0;
  int actionReplies = 0;
  // One entry per control step.
  std::vector<int> ownMessagesSeenByControl;
  std::vector<std::tuple<Mode, Submode, bool>> changes;
};

class ControllerTest : public ::testing::Test {
 protected:
  // The object manager itself is not initialised here, so each test initialises the objects it
  // uses.
  void SetUp() override {
    ObjectManager::singleton()->setProduceObjectsFunction([](void*) {}, nullptr);
  }
  void TearDown() override {
    QueueFactory::singleton()->destroyMessageQueue(commander);
    // This makes every test of the fixture a leak check: a test that receives a housekeeping
    // report has to consume its store data before it ends.
    EXPECT_TRUE(fdirtest::storeIsEmpty(ipcStore));
    // Never started, so there is no thread to stop.
    delete task;
  }
  // The owning task is set before initializeInTaskContext() because the task period reads 0 until
  // then. Events raised during start-up are dropped, so a test sees only its own.
  void start() {
    ASSERT_EQ(controller.initialize(), RESULT_OK);
    controller.setOwningTask(task);
    ASSERT_EQ(controller.initializeInTaskContext(), RESULT_OK);
    events.drain();
  }
  // Sends each message, runs one cycle and returns the replies.
  std::vector<CommandMessage> exchange(std::vector<CommandMessage> messages) {
    for (CommandMessage& message : messages) {
      // EXPECT rather than ASSERT, since a gtest ASSERT can only be used in a function returning
      // void.
      EXPECT_EQ(commander->send(controller.getCommandQueueId(), &message), RESULT_OK);
    }
    // One call is enough for any number of messages, as the whole queue is worked through in a
    // cycle.
    controller.performOperation(0);
    return drain(commander);
  }
  static CommandMessage modeCommand(Mode m, Submode s) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, m, s);
    return message;
  }
  static CommandMessage healthCommand(HealthState health) {
    CommandMessage message;
    HealthMessage::setHealthMessage(&message, HealthMessage::HEALTH_CMD_SET, health);
    return message;
  }

  // The sink, the health table and the store are built before the controller and destroyed after
  // it.
  EventSink events;
  HealthTable healthTable{objects::HEALTH_TABLE};
  PoolManager ipcStore{objects::IPC_STORE, fdirtest::smallIpcConfig()};
  testpool::FakeHkService hkService;
  // The period of 0.05 s is what getTaskPeriodMs() later returns as 50.
  PeriodicTaskIF* task = TaskFactory::singleton()->newPeriodicTask("CTRL", 50, 16384, 0.05, nullptr);
  TestController controller;
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(10);
};

TEST_F(ControllerTest, ModeChangeIsCompleteWithinTheCycle) {
  start();
  auto replies = exchange({modeCommand(NORMAL, 3)});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getCommandId(), ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(replies[0].getParameter(), NORMAL);
  EXPECT_EQ(replies[0].getParameter2(), 3u);
  // CHANGING_MODE carries the mode being left.
  EXPECT_EQ(summary(events.drain(CONTROLLER_ID)),
            (std::vector<RaisedEvent>{{7400, OFF, 0}, {7401, NORMAL, 3}}));
  using Change = std::tuple<Mode, Submode, bool>;
  // Housekeeping for the mode being left is switched off first. The two equal entries that follow
  // come from the two callbacks, both with the new mode and submode.
  EXPECT_EQ(controller.changes,
            (std::vector<Change>{{OFF, 0, false}, {NORMAL, 3, true}, {NORMAL, 3, true}}));

  // Mode 5 is above NORMAL, so validateModeCommand() refuses it.
  replies = exchange({modeCommand(5, 0)});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getCommandId(), ModeMessage::MODE_REPLY_CANT_REACH);
  EXPECT_EQ(replies[0].getParameter(), HasModesIF::MODE_INVALID);
}

TEST_F(ControllerTest, OnlyOkAndExternallyControlledHealthIsTaken) {
  start();
  struct Case {
    HealthState health;
    bool taken;
  };
  // The order matters for the last two cases: HEALTH_OK follows HEALTH_EXTERNALLY_CONTROLLED, so
  // it is a real change and not a repeat of the state already held.
  for (Case c : {Case{HEALTH_FAULTY, false}, Case{HEALTH_RECOVERY_NEEDED, false},
                 Case{HEALTH_FAULTY_PERMANENTLY, false}, Case{HEALTH_EXTERNALLY_CONTROLLED, true},
                 Case{HEALTH_OK, true}}) {
    SCOPED_TRACE(static_cast<int>(c.health));
    HealthState before = controller.getHealthState();
    auto replies = exchange({healthCommand(c.health)});
    ASSERT_EQ(replies.size(), 1u);
    if (c.taken) {
      EXPECT_EQ(replies[0].getCommandId(), HealthMessage::HEALTH_REPLY_SET_DONE);
      EXPECT_EQ(controller.getHealthState(), c.health);
    } else {
      CommandId rejected = 0;
      EXPECT_EQ(replies[0].getCommandId(), CommandMessageIF::REPLY_REJECTED);
      // Returns the reason and writes the id of the rejected command to its argument.
      EXPECT_EQ(replies[0].getRejectionReason(&rejected), HasHealthIF::HEALTH_STATE_REJECTED);
      EXPECT_EQ(rejected, HealthMessage::HEALTH_CMD_SET);
      EXPECT_EQ(controller.getHealthState(), before);
    }
  }
}

TEST_F(ControllerTest, ActionWithoutActionsIsRefusedAtOnceAndItsParametersFreed) {
  start();
  CommandMessage action;
  // The four parameter bytes lie in the store. Nothing here frees them, so TearDown() fails if the
  // controller does not.
  ActionMessage::setCommand(&action, 12, fdirtest::store(ipcStore, {1, 2, 3, 4}));
  auto replies = exchange({action});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getCommandId(), ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(ActionMessage::getActionId(&replies[0]), 12u);
  EXPECT_EQ(ActionMessage::getReturnCode(&replies[0]), HasActionsIF::INVALID_ACTION_ID);
  EXPECT_EQ(HasActionsIF::INVALID_ACTION_ID, 0x3304);

  // Action replies go on down the chain to the controller's own handling.
  CommandMessage reply;
  ActionMessage::setStepReply(&reply, 12, 0, RESULT_OK);
  EXPECT_TRUE(exchange({reply}).empty());
  EXPECT_EQ(controller.actionReplies, 1);
}

TEST_F(ControllerTest, HousekeepingMessagesReachThePoolManager) {
  start();
  CommandMessage request;
  HkMessage::buildOneShotRequest(&request, controller.set.getSetSid(), false);
  // The commander gets no answer; the report goes to the housekeeping service instead.
  EXPECT_TRUE(exchange({request}).empty());
  std::vector<CommandMessage> atService = hkService.drain();
  ASSERT_FALSE(atService.empty());
  bool report = false;
  // The service may hold other messages as well, so the report is searched for rather than
  // expected first.
  for (const CommandMessage& message : atService) {
    if (message.getCommandId() == HkMessage::HK_REPORT) {
      report = true;
      EXPECT_EQ(HkMessage::readSid(&message), controller.set.getSetSid());
      fdirtest::consume(ipcStore, HkMessage::readStoreId(&message));
    }
  }
  EXPECT_TRUE(report);

  // The same through the helper a derived controller may use as its own handling.
  HkMessage::buildOneShotRequest(&request, controller.set.getSetSid(), false);
  // This message does not pass through a queue, which would fill in the sender, so it is set by
  // hand.
  request.setSenderId(commander->getQueueId());
  EXPECT_EQ(controller.handleActionOrHkMessage(&request), RESULT_OK);
  // The second report must be consumed too, or the store would not be empty at the end.
  for (const CommandMessage& message : hkService.drain()) {
    if (message.getCommandId() == HkMessage::HK_REPORT) {
      fdirtest::consume(ipcStore, HkMessage::readStoreId(&message));
    }
  }
  // Neither takes it: the pool manager's code comes back.
  CommandMessage own(OWN_COMMAND, 0, 0);
  EXPECT_NE(controller.handleActionOrHkMessage(&own), RESULT_OK);
}

TEST_F(ControllerTest, UnknownMessageIsRejectedAndItsStoreElementFreed) {
  start();
  // A housekeeping report names store data and is taken by nobody here.
  CommandMessage unknown;
  // The set id names another object, and a report is no request, so the message reaches the end of
  // the chain untaken.
  HkMessage::setReportReply(&unknown, Sid(0x44149999, 1), fdirtest::store(ipcStore, {9, 9}));
  auto replies = exchange({unknown});
  ASSERT_EQ(replies.size(), 1u);
  CommandId rejected = 0;
  EXPECT_EQ(replies[0].getCommandId(), CommandMessageIF::REPLY_REJECTED);
  EXPECT_EQ(replies[0].getRejectionReason(&rejected), CommandMessageIF::COMMAND_UNKNOWN);
  EXPECT_EQ(rejected, HkMessage::HK_REPORT);
  EXPECT_TRUE(fdirtest::storeIsEmpty(ipcStore));
}

TEST_F(ControllerTest, EveryWaitingMessageIsHandledBeforeTheControlStep) {
  start();
  CommandMessage own(OWN_COMMAND, 0, 0);
  // Own messages stand first, in the middle and last. A control step run before the queue was
  // empty would note fewer than 3, and a second step would add another entry. The two replies
  // belong to the mode and the health command, as own messages are not answered.
  auto replies = exchange({own, modeCommand(NORMAL, 0), own, healthCommand(HEALTH_OK), own});
  EXPECT_EQ(replies.size(), 2u);
  EXPECT_EQ(controller.ownMessagesSeenByControl, std::vector<int>{3});
}

TEST_F(ControllerTest, TaskPeriodAndThePeriodicHousekeepingCycle) {
  EXPECT_EQ(controller.getTaskPeriodMs(), 0u);
  // Must come before start(), which subscribes the report with this setting.
  controller.periodicReports = true;
  start();
  EXPECT_EQ(controller.getTaskPeriodMs(), 50u);
  // Non-diagnostic sets are reported every fifth cycle at the fastest.
  for (int i = 0; i < 11; i++) {
    controller.performOperation(0);
  }
  int reports = 0;
  for (const CommandMessage& message : hkService.drain()) {
    if (message.getCommandId() == HkMessage::HK_REPORT) {
      reports++;
      auto bytes = fdirtest::consume(ipcStore, HkMessage::readStoreId(&message));
      EXPECT_FALSE(bytes.empty());
    }
  }
  EXPECT_GE(reports, 2);
  EXPECT_LE(reports, 3);
}

TEST_F(ControllerTest, ParentMustBeASubsystemAndTakesTheControllerAsChild) {
  // Starts without children, so an entry found later can only come from the child registering
  // itself in initialize().
  TestAssembly parent(PARENT_ID, {});
  ASSERT_EQ(parent.initialize(), RESULT_OK);
  class Child : public ExtendedControllerBase {
   public:
    Child(ObjectId id, ObjectId parentId) : ExtendedControllerBase(id, parentId, 5) {}
    ReturnCode validateModeCommand(Mode, Submode, uint32_t*) override { return RESULT_OK; }
    ReturnCode handleOwnCommand(CommandMessage*) override { return RESULT_FAILED; }
    void runControlCycle() override {}
    ReturnCode initializeLocalPoolEntries(LocalDataPool&, LocalDataPoolManager&) override {
      return RESULT_OK;
    }
    LocalPoolDataSetBase* getDataSetHandle(Sid) override { return nullptr; }
  };
  Child child(0x44140010, PARENT_ID);
  ASSERT_EQ(child.initialize(), RESULT_OK);
  ASSERT_EQ(parent.getChildren().count(0x44140010), 1u);
  EXPECT_EQ(parent.getChildren().at(0x44140010).commandQueue, child.getCommandQueueId());
  // No object has this parent id, so the lookup fails. In the next case the parent exists, but the
  // health table cannot take children.
  Child missingParent(0x44140011, 0x44149999);
  EXPECT_EQ(missingParent.initialize(), RESULT_FAILED);
  Child wrongParent(0x44140012, objects::HEALTH_TABLE);
  EXPECT_EQ(wrongParent.initialize(), RESULT_FAILED);

  // A mode change reached by the child is reported to the parent, which keeps it.
  CommandMessage command;
  ModeMessage::fill(&command, ModeMessage::MODE_CMD_SET, NORMAL, 0);
  ASSERT_EQ(commander->send(child.getCommandQueueId(), &command), RESULT_OK);
  // The child has to run first: its mode report must be in the parent's queue before the parent's
  // cycle reads it.
  child.performOperation(0);
  parent.performOperation(0);
  EXPECT_EQ(parent.getChildren().at(0x44140010).mode, NORMAL);
  // The ground commanded it, not the parent: it is externally controlled now.
  EXPECT_EQ(child.getHealthState(), HEALTH_EXTERNALLY_CONTROLLED);
  // Clears the child's reply from the commander's queue.
  drain(commander);
}

// The simple base: mode, health and the controller's own handling only.
class PlainController : public ControllerBase {
 public:
  PlainController() : ControllerBase(0x44140020, NO_OBJECT, 5) {}
  // Takes only MODE_ON, so even NORMAL, which the extended test controller accepts, is refused.
  ReturnCode validateModeCommand(Mode m, Submode, uint32_t*) override {
    return m == HasModesIF::MODE_ON ? RESULT_OK : MODE_INVALID;
  }
  ReturnCode handleOwnCommand(CommandMessage* message) override {
    return message->getCommandId() == OWN_COMMAND ? RESULT_OK : RESULT_FAILED;
  }
  void runControlCycle() override { cycles++; }
  int cycles = 0;
};

TEST_F(ControllerTest, PlainControllerRejectsActionsAsUnknown) {
  PlainController plain;
  ASSERT_EQ(plain.initialize(), RESULT_OK);
  CommandMessage action;
  ActionMessage::setCommand(&action, 3, fdirtest::store(ipcStore, {5}));
  CommandMessage own(OWN_COMMAND, 0, 0);
  // Both messages are handled in one cycle, yet only the action is answered: own messages get no
  // reply. Without action handling the action is rejected as unknown, where the extended
  // controller answers with a step failure.
  for (CommandMessage* message : {&action, &own}) {
    ASSERT_EQ(commander->send(plain.getCommandQueueId(), message), RESULT_OK);
  }
  ASSERT_EQ(plain.performOperation(0), RESULT_OK);
  EXPECT_EQ(plain.cycles, 1);
  auto replies = drain(commander);
  ASSERT_EQ(replies.size(), 1u);
  CommandId rejected = 0;
  EXPECT_EQ(replies[0].getRejectionReason(&rejected), CommandMessageIF::COMMAND_UNKNOWN);
  EXPECT_EQ(rejected, ActionMessage::ACTION_CMD_EXECUTE);
  EXPECT_TRUE(fdirtest::storeIsEmpty(ipcStore));
  // A mode the controller does not take leaves it as it was.
  CommandMessage mode;
  ModeMessage::fill(&mode, ModeMessage::MODE_CMD_SET, NORMAL, 0);
  ASSERT_EQ(commander->send(plain.getCommandQueueId(), &mode), RESULT_OK);
  plain.performOperation(0);
  replies = drain(commander);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getCommandId(), ModeMessage::MODE_REPLY_CANT_REACH);
  // Neither start value is an expected result, so the checks pass only if the call really writes
  // both.
  Mode current = 9;
  Submode currentSubmode = 9;
  plain.getModeAndSubmode(&current, &currentSubmode);
  EXPECT_EQ(current, OFF);
  EXPECT_EQ(currentSubmode, 0);
}

}  // namespace
