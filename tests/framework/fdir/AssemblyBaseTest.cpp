/*
 * Drives an assembly with three children through mode transitions, health changes and a recovery.
 * The four objects run in a real task thread with a 10 ms cycle, so a test acts from outside: it
 * sends a command through a queue, then polls with a timeout until a reply or a state shows up.
 * The outcome is read from the reply, the mode and command count of the children, and the ordered
 * list of events the assembly raised. Reading events drains the sink, so an expected list holds
 * only what came since the last drain, and the order of checks within a test matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/fdir/health/HealthMessage.h"
#include "framework/fdir/health/HealthTable.h"
#include "tests/framework/fdir/ModeTestSupport.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LoopbackClient.h"

using namespace modetest;
using testsupport::waitFor;

namespace {

constexpr ObjectId ASSEMBLY_ID = 0x44110000;
constexpr ObjectId CHILD_1 = 0x44110001;
constexpr ObjectId CHILD_2 = 0x44110002;
constexpr ObjectId CHILD_3 = 0x44110003;
// Cycle time of the shared task in seconds: settle(10) therefore takes about 100 ms.
constexpr double PERIOD_S = 0.01;

constexpr Mode OFF = HasModesIF::MODE_OFF;
constexpr Mode ON = HasModesIF::MODE_ON;
constexpr Mode NORMAL = HasModesIF::MODE_NORMAL;

// Event ids as plain numbers, so a renumbered event makes the tests fail.
constexpr EventId CHANGING_MODE = 7400;
constexpr EventId MODE_INFO = 7401;
constexpr EventId MODE_TRANSITION_FAILED = 7403;
constexpr EventId CANT_KEEP_MODE = 7404;
constexpr EventId MODE_CMD_REJECTED = 7407;
constexpr EventId CHILD_CHANGED_HEALTH = 7507;
constexpr EventId CHILD_PROBLEMS = 7508;
constexpr EventId TRYING_RECOVERY = 7510;
constexpr EventId RECOVERY_STEP = 7511;
constexpr EventId RECOVERY_DONE = 7512;

// The assembly and its three children run in one real periodic task, assembly first.
class AssemblyTaskTest : public ::testing::Test {
 protected:
  // The fixture's members already exist when this runs, so the producer function handed to the
  // object manager has nothing to create. The task is started last, once all four components have
  // been added.
  void SetUp() override {
    testsupport::CaptureStdout quiet;
    ObjectManager::singleton()->setProduceObjectsFunction([](void*) {}, nullptr);
    ObjectManager::singleton()->initialize();
    quiet.stop();
    task = TaskFactory::singleton()->newPeriodicTask("ASSEMBLY", 50, 16384, PERIOD_S, nullptr);
    ASSERT_EQ(task->addComponent(ASSEMBLY_ID), RESULT_OK);
    for (ObjectId id : {CHILD_1, CHILD_2, CHILD_3}) {
      ASSERT_EQ(task->addComponent(id), RESULT_OK);
    }
    ASSERT_EQ(task->start(), RESULT_OK);
  }
  // The thread must stop first: it still calls into the assembly and the children, which are
  // members and are destroyed right after this method.
  void TearDown() override {
    dynamic_cast<PeriodicPosixTask*>(task)->stopForTests();
    delete task;
    QueueFactory::singleton()->destroyMessageQueue(commander);
    QueueFactory::singleton()->destroyMessageQueue(stranger);
  }

  // Success here means only that the message was queued. The assembly takes it in its own thread
  // in a later cycle.
  void command(Mode mode, Submode submode = 0) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, mode, submode);
    ASSERT_EQ(commander->send(assembly.getCommandQueueId(), &message), RESULT_OK);
  }
  // The next reply to the commander (command id 0 when none came in time).
  CommandMessage awaitReply(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    CommandMessage reply;
    // A timeout is not reported as a failure here; the id of 0 tells the caller. This lets a test
    // pass a short timeout to show that no reply came.
    reply.setCommandId(0);
    waitFor([&] { return commander->receiveMessage(&reply) == RESULT_OK; }, timeout);
    return reply;
  }
  // For mode replies the parameters are mode and submode. For MODE_REPLY_CANT_REACH the first one
  // is the reason instead.
  void expectReply(CommandId id, uint32_t p1, uint32_t p2) {
    CommandMessage reply = awaitReply();
    EXPECT_EQ(reply.getCommandId(), id) << std::hex << reply.getCommandId();
    EXPECT_EQ(reply.getParameter(), p1);
    EXPECT_EQ(reply.getParameter2(), p2);
  }
  // The assembly's events, once the given number of cycles has passed (so that what a step
  // raises is in).
  std::vector<RaisedEvent> assemblyEvents(uint32_t settleCycles = 5) {
    settle(settleCycles);
    return summary(events.drain(ASSEMBLY_ID));
  }
  // Waits for cycles counted from the moment of the call, so it works however long the task has
  // been running.
  void settle(uint32_t cycles) {
    const uint32_t start = assembly.cycles;
    ASSERT_TRUE(waitFor([&] { return assembly.cycles - start >= cycles; }));
  }
  // The three cycles after the reply let late events arrive before the drain drops them, so the
  // test starts with an empty list. The children's command counters are not reset and still
  // include this command.
  void bringTo(Mode mode) {
    command(mode);
    expectReply(ModeMessage::MODE_REPLY_REACHED, mode, 0);
    settle(3);
    events.drain();
  }

  // Members are built in this order and destroyed in reverse, so the sink and the health table
  // outlive the assembly and its children.
  EventSink events;
  HealthTable healthTable{objects::HEALTH_TABLE};
  TestAssembly assembly{ASSEMBLY_ID, {CHILD_1, CHILD_2, CHILD_3}};
  TestChild child1{CHILD_1, ASSEMBLY_ID};
  TestChild child2{CHILD_2, ASSEMBLY_ID};
  TestChild child3{CHILD_3, ASSEMBLY_ID};
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(10);
  MessageQueueIF* stranger = QueueFactory::singleton()->newMessageQueue(10);
  PeriodicTaskIF* task = nullptr;
};

TEST_F(AssemblyTaskTest, OffOnNormalOff) {
  command(ON);
  expectReply(ModeMessage::MODE_REPLY_REACHED, ON, 0);
  for (TestChild* child : {&child1, &child2, &child3}) {
    EXPECT_EQ(child->mode, ON);
    EXPECT_EQ(child->commands, 1);
  }
  // For the assembly, CHANGING_MODE carries the target mode and MODE_INFO the mode reached.
  EXPECT_EQ(assemblyEvents(), (std::vector<RaisedEvent>{{CHANGING_MODE, ON, 0}, {MODE_INFO, ON, 0}}));

  // From MODE_ON one step is enough.
  int stepsBefore = assembly.steps;
  command(NORMAL);
  expectReply(ModeMessage::MODE_REPLY_REACHED, NORMAL, 0);
  EXPECT_EQ(assembly.steps - stepsBefore, 1);
  for (TestChild* child : {&child1, &child2, &child3}) {
    EXPECT_EQ(child->mode, NORMAL);
  }
  EXPECT_EQ(assemblyEvents(),
            (std::vector<RaisedEvent>{{CHANGING_MODE, NORMAL, 0}, {MODE_INFO, NORMAL, 0}}));

  command(OFF);
  expectReply(ModeMessage::MODE_REPLY_REACHED, OFF, 0);
  for (TestChild* child : {&child1, &child2, &child3}) {
    EXPECT_EQ(child->mode, OFF);
    // One command each for ON, NORMAL and OFF.
    EXPECT_EQ(child->commands, 3);
  }
  EXPECT_EQ(assemblyEvents(), (std::vector<RaisedEvent>{{CHANGING_MODE, OFF, 0}, {MODE_INFO, OFF, 0}}));
  EXPECT_EQ(assembly.getStrayReplyCount(), 0u);
}

TEST_F(AssemblyTaskTest, NormalFromOffTakesTwoStepsAndIsAnsweredAfterTheSecond) {
  command(NORMAL);
  // Replies are read in order: an answer sent after the first step would carry ON and fail here.
  expectReply(ModeMessage::MODE_REPLY_REACHED, NORMAL, 0);
  EXPECT_EQ(assembly.steps, 2);
  for (TestChild* child : {&child1, &child2, &child3}) {
    // First MODE_ON, then MODE_NORMAL.
    EXPECT_EQ(child->commands, 2);
    EXPECT_EQ(child->mode, NORMAL);
  }
}

TEST_F(AssemblyTaskTest, RefusingChildFailsTheTransitionAndTheAssemblyGoesOff) {
  // Switching off first makes every child report OFF. When the assembly later falls back to OFF,
  // child2 already counts as off, so its refusal raises no second rejection and no CHILD_PROBLEMS.
  bringTo(OFF);
  child2.refuse = true;
  command(ON);
  // The commander is still recorded when the assembly turns itself off.
  expectReply(ModeMessage::MODE_REPLY_WRONG_MODE, OFF, 0);
  EXPECT_EQ(assemblyEvents(),
            (std::vector<RaisedEvent>{{CHANGING_MODE, ON, 0},
                                      {MODE_CMD_REJECTED, CHILD_2, 0x0E02},
                                      {MODE_TRANSITION_FAILED, TestAssembly::CHILDREN_NOT_IN_MODE, 0},
                                      {CHANGING_MODE, OFF, 0},
                                      {MODE_INFO, OFF, 0}}));
  EXPECT_EQ(child1.mode, OFF);
  EXPECT_EQ(child3.mode, OFF);
}

TEST_F(AssemblyTaskTest, ChildThatStaysOnGivesChildProblemsAndTheAssemblyStillReportsOff) {
  // The child has never reported a mode, and refuses the switch-off.
  child2.refuse = true;
  // Unlike a refused ON, a refused OFF still ends with MODE_REPLY_REACHED; the trouble shows only
  // in the events.
  command(OFF);
  expectReply(ModeMessage::MODE_REPLY_REACHED, OFF, 0);
  EXPECT_EQ(assemblyEvents(), (std::vector<RaisedEvent>{{CHANGING_MODE, OFF, 0},
                                                        {MODE_CMD_REJECTED, CHILD_2, 0x0E02},
                                                        {CHILD_PROBLEMS, 0x12A1, 0},
                                                        {MODE_INFO, OFF, 0}}));
}

TEST_F(AssemblyTaskTest, ChildTurningFaultyMidTransitionIsLeftOffAndTheOthersHoldTheMode) {
  child2.faultOnSwitchOn = true;
  command(ON);
  expectReply(ModeMessage::MODE_REPLY_REACHED, ON, 0);
  // The health change is taken up once the transition has ended: the children are commanded
  // again under their new health (nothing to send) and the mode is announced again.
  ASSERT_TRUE(waitFor([&] {
    // Waiting one cycle per poll lets the task run on before the health is read again.
    settle(1);
    return healthTable.getHealthOf(CHILD_2) == HEALTH_FAULTY;
  }));
  EXPECT_EQ(assemblyEvents(10), (std::vector<RaisedEvent>{{CHANGING_MODE, ON, 0},
                                                          {MODE_INFO, ON, 0},
                                                          {CHILD_CHANGED_HEALTH, 0, 0},
                                                          {MODE_INFO, ON, 0}}));
  EXPECT_EQ(child1.mode, ON);
  EXPECT_EQ(child2.mode, OFF);
  // The single command is the ON that made the child faulty; after that it gets none.
  EXPECT_EQ(child2.commands, 1);
  EXPECT_EQ(child3.mode, ON);
}

TEST_F(AssemblyTaskTest, ChildLosingItsModeTurnsTheAssemblyOff) {
  bringTo(NORMAL);
  child1.dropToOff = true;
  // Only the assembly commands child3, so its going off shows that the assembly has reacted to the
  // loss of child1.
  ASSERT_TRUE(waitFor([&] { return child3.mode == OFF; }));
  EXPECT_EQ(assemblyEvents(), (std::vector<RaisedEvent>{{CANT_KEEP_MODE, NORMAL, 0},
                                                        {CHANGING_MODE, OFF, 0},
                                                        {MODE_INFO, OFF, 0}}));
  EXPECT_EQ(child2.mode, OFF);
  // Nobody commanded this: no reply.
  EXPECT_EQ(awaitReply(std::chrono::milliseconds(100)).getCommandId(), 0);
}

TEST_F(AssemblyTaskTest, RecoveryRunsItsStepsInOrderWithTheRestBetween) {
  bringTo(ON);
  const int commandsBefore = child3.commands;
  child3.requestHealth = HEALTH_RECOVERY_NEEDED;
  ASSERT_TRUE(waitFor([&] { return child3.mode == OFF; }));
  // Both times are taken when the poll notices the change, not at the change itself, so the
  // measured rest can come out slightly short or long.
  const auto switchedOff = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return healthTable.getHealthOf(CHILD_3) == HEALTH_OK; },
                      std::chrono::seconds(10)));
  const auto healthReset = std::chrono::steady_clock::now();
  EXPECT_GE(healthReset - switchedOff, std::chrono::milliseconds(900));
  ASSERT_TRUE(waitFor([&] { return child3.mode == ON; }));
  // No CHANGING_MODE appears: the assembly stays in ON while it recovers one child.
  EXPECT_EQ(assemblyEvents(10),
            (std::vector<RaisedEvent>{{TRYING_RECOVERY, CHILD_3, 0},
                                      {RECOVERY_STEP, 0, 0},
                                      {RECOVERY_STEP, 1, 0},
                                      {RECOVERY_DONE, 0, 0},
                                      {MODE_INFO, ON, 0}}));
  // Off, then on again; the other children were never commanded.
  EXPECT_EQ(child3.commands - commandsBefore, 2);
  // This one command is the ON sent by bringTo().
  EXPECT_EQ(child1.commands, 1);
  EXPECT_EQ(child2.commands, 1);
  // The reset health does not start another reaction.
  EXPECT_EQ(assemblyEvents(10), std::vector<RaisedEvent>{});
}

TEST_F(AssemblyTaskTest, StrayRepliesNeitherCompleteATransitionNorGetAnswered) {
  // A child that does not answer keeps the transition to ON open, so a stray reply taken for its
  // answer would complete it early and show up as a reply to the commander.
  child2.silent = true;
  command(ON);
  ASSERT_TRUE(waitFor([&] { return child1.mode == ON && child3.mode == ON; }));
  // Replies that name commands of this assembly, from a queue that is no child's.
  CommandMessage stray;
  ModeMessage::fill(&stray, ModeMessage::MODE_REPLY_REACHED, ON, 0);
  ASSERT_EQ(stranger->send(assembly.getCommandQueueId(), &stray), RESULT_OK);
  ModeMessage::fillCantReachReply(&stray, HasModesIF::MODE_INVALID);
  ASSERT_EQ(stranger->send(assembly.getCommandQueueId(), &stray), RESULT_OK);
  HealthMessage::setHealthMessage(&stray, HealthMessage::HEALTH_REPLY_SET_DONE, HEALTH_OK);
  ASSERT_EQ(stranger->send(assembly.getCommandQueueId(), &stray), RESULT_OK);
  settle(10);
  EXPECT_EQ(awaitReply(std::chrono::milliseconds(50)).getCommandId(), 0);
  EXPECT_EQ(assembly.getStrayReplyCount(), 3u);
  CommandMessage back;
  // The stranger gets nothing back either, not even a rejection.
  EXPECT_EQ(stranger->receiveMessage(&back), MessageQueueIF::QUEUE_EMPTY);

  // Still busy: only MODE_OFF would be taken now.
  command(NORMAL);
  expectReply(ModeMessage::MODE_REPLY_CANT_REACH, HasModesIF::MODE_BUSY_IN_TRANSITION, 0);

  // The refused NORMAL has not replaced the first command: once child2 answers, the reply is for
  // ON.
  child2.silent = false;
  expectReply(ModeMessage::MODE_REPLY_REACHED, ON, 0);
  EXPECT_EQ(child2.mode, ON);
}

}  // namespace
