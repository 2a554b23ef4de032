/*
 * Tests how a subsystem commands its children from mode tables, counts their replies and reacts to
 * their modes and health, and how an assembly builds one and two step transitions on that.
 * Scripted children own nothing but a message queue, so each test decides what a child answers and
 * when. Everything runs in one thread: messages wait in queues until performOperation is called,
 * and a test then reads the children's queues, the commander's queue and the raised events.
 * Reading a queue empties it, so a test must take old messages and events away before it checks
 * for new ones. The assembly tests reuse the same children and commander with their own assembly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/health/HealthMessage.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/subsystem/ModeListEntry.h"
#include "framework/fdir/subsystem/SubsystemBase.h"
#include "tests/framework/fdir/FdirTestSupport.h"
#include "tests/framework/fdir/ModeTestSupport.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using namespace modetest;
using fdirtest::drain;

namespace {

// The fixture builds the subsystem and children A to C. The last three ids belong to objects that
// single tests create for themselves, and 0x44129999 is used further down as an id that no object
// has.
constexpr ObjectId SUBSYSTEM_ID = 0x44120000;
constexpr ObjectId CHILD_A = 0x44120001;
constexpr ObjectId CHILD_B = 0x44120002;
constexpr ObjectId CHILD_C = 0x44120003;
constexpr ObjectId HEALTH_ONLY = 0x44120004;
constexpr ObjectId PLAIN = 0x44120005;
constexpr ObjectId STRANGER = 0x44120006;

constexpr Mode OFF = HasModesIF::MODE_OFF;
constexpr Mode ON = HasModesIF::MODE_ON;
constexpr Mode NORMAL = HasModesIF::MODE_NORMAL;

// A child whose part the test plays: it only has a queue, and answers when told.
class ScriptedChild : public SystemObject, public HasModesIF {
 public:
  // The child creates its queue and destroys it again in the destructor, so a subsystem must not
  // send to it after the child is gone.
  explicit ScriptedChild(ObjectId id) : SystemObject(id) {
    queue = QueueFactory::singleton()->newMessageQueue(10);
  }
  ~ScriptedChild() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  void getModeAndSubmode(Mode* m, Submode* s) override {
    *m = 0;
    *s = 0;
  }
  // Takes the messages out of the queue, so a second call returns just what arrived in between.
  std::vector<CommandMessage> received() { return drain(queue); }
  // Sends under the child's own queue id, because the subsystem recognises a child by the sender's
  // queue. A reply under another id would count as stray.
  void reply(QueueId to, CommandId id, uint32_t p1, uint32_t p2) {
    CommandMessage message(id, p1, p2);
    ASSERT_EQ(queue->sendFrom(to, &message, queue->getQueueId()), RESULT_OK);
  }
  MessageQueueIF* queue;
};

// Has health but no modes, which makes addChild take another path than for ScriptedChild: the
// child starts as OFF instead of unknown.
class HealthOnlyChild : public SystemObject, public HasHealthIF {
 public:
  explicit HealthOnlyChild(ObjectId id) : SystemObject(id) {
    queue = QueueFactory::singleton()->newMessageQueue(5);
  }
  ~HealthOnlyChild() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  ReturnCode setHealthState(HealthState) override { return RESULT_OK; }
  HealthState getHealthState() override { return HEALTH_OK; }
  MessageQueueIF* queue;
};

// A subsystem that only records: its transitions do nothing, so the table operation can be
// driven by hand.
class TableSubsystem : public SubsystemBase {
 public:
  explicit TableSubsystem(ObjectId id, ObjectId parent = NO_OBJECT)
      : SubsystemBase(id, parent, OFF, 10) {}
  // Accepts every mode, so a test can send an arbitrary one, such as 7, just to put the subsystem
  // under a forced command.
  ReturnCode validateModeCommand(Mode, Submode, uint32_t*) override { return RESULT_OK; }
  // Records the mode and completes nothing. A commanded transition therefore stays open, with its
  // forced state, until the test calls setModeAndAnnounce.
  void beginModeTransition(Mode m, Submode) override { begun.push_back(m); }
  // Refuses whatever the base class does not handle itself, which is what leads to the rejection
  // reply for an unknown message.
  ReturnCode handleOwnCommand(CommandMessage*) override { return RESULT_FAILED; }
  void runChildCycle() override {}

  using SubsystemBase::commandChildrenFromTable;
  using SubsystemBase::setModeAndAnnounce;
  using SubsystemBase::updateChildHealthFlag;
  bool changedFlag() const { return childrenChangedMode; }
  // Sets the flag as a child's report in this cycle would.
  void handle(CommandMessage message) { handleModeReply(&message); }

  std::vector<Mode> begun;
};

// Members are built in the order of their declaration and destroyed in reverse, so the event sink
// and the health table exist before the subsystem and the children and outlive them. The commander
// is a plain pointer and has to be released in TearDown.
class SubsystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The objects are members of the fixture, so the object manager gets a producer that creates
    // nothing.
    ObjectManager::singleton()->setProduceObjectsFunction([](void*) {}, nullptr);
  }
  void TearDown() override { QueueFactory::singleton()->destroyMessageQueue(commander); }

  // The assertion ends this helper alone, not the calling test, which goes on after a failure
  // here.
  void initialize(SystemObjectIF& object) { ASSERT_EQ(object.initialize(), RESULT_OK); }
  // Separate from SetUp because some tests need to add children themselves or use the assembly
  // instead. Adding A here and again in a test would give the duplicate code 0x0B04.
  void initAll() {
    initialize(subsystem);
    for (ObjectId id : {CHILD_A, CHILD_B, CHILD_C}) {
      ASSERT_EQ(subsystem.addChild(id), RESULT_OK);
      ASSERT_EQ(healthTable.registerHealth(id), RESULT_OK);
    }
  }
  // Sends from the commander's queue, so that replies and rejections come back to where the tests
  // look for them.
  void sendToSubsystem(CommandMessage message) {
    ASSERT_EQ(commander->send(subsystem.getCommandQueueId(), &message), RESULT_OK);
  }
  // Lets a child report a mode and the subsystem take the report.
  void report(ScriptedChild& child, CommandId id, Mode m, Submode s) {
    // The two values are passed on as plain parameters. For MODE_REPLY_CANT_REACH the first one is
    // therefore a reason code and not a mode.
    child.reply(subsystem.getCommandQueueId(), id, m, s);
    subsystem.performOperation(0);
  }

  EventSink events;
  HealthTable healthTable{objects::HEALTH_TABLE};
  TableSubsystem subsystem{SUBSYSTEM_ID};
  ScriptedChild childA{CHILD_A};
  ScriptedChild childB{CHILD_B};
  ScriptedChild childC{CHILD_C};
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(10);
};

// Expects exactly one message. The size check has to be an ASSERT, since it leaves the helper
// before got[0] is read from an empty vector.
void expectCommand(const std::vector<CommandMessage>& got, CommandId id, Mode m, Submode s) {
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].getCommandId(), id) << std::hex << got[0].getCommandId();
  EXPECT_EQ(got[0].getParameter(), m);
  EXPECT_EQ(got[0].getParameter2(), s);
}

TEST(ModeListEntryTest, TenBytesBigEndianAndShortBuffersFail) {
  ModeListEntry row(0x44120001, 0x01020304, 7, true);
  uint8_t bytes[10] = {};
  size_t size = 0;
  ASSERT_EQ(row.serialize(bytes, &size, sizeof(bytes), ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(size, 10u);
  // Four bytes of object id, four of mode, one of submode and one for the inherit flag.
  const uint8_t expected[10] = {0x44, 0x12, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 7, 1};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 10), std::vector<uint8_t>(expected, expected + 10));

  ModeListEntry back;
  size_t used = 0;
  ASSERT_EQ(back.deserialize(bytes, &used, sizeof(bytes), ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(used, 10u);
  EXPECT_EQ(back.object, row.object);
  EXPECT_EQ(back.mode, row.mode);
  EXPECT_EQ(back.submode, 7);
  // The row was read back with its inherit flag set, so submodeFor returns the target's 3 and not
  // the row's own 7.
  EXPECT_EQ(back.submodeFor(3), 3);

  // One byte less than the row needs must fail in both directions; a row is never cut short
  // without an error code.
  EXPECT_EQ(row.serialize(bytes, &size, 9, ByteOrder::BIG), SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(back.deserialize(bytes, &used, 9, ByteOrder::BIG),
            SerializeIF::SERIALIZE_STREAM_TOO_SHORT);

  // Any other order keeps the words as they lie in memory.
  ASSERT_EQ(row.serialize(bytes, &size, sizeof(bytes), ByteOrder::LITTLE), RESULT_OK);
  Mode raw = 0;
  // Copies the four bytes that follow the object id into a Mode, which avoids reading through a
  // misaligned pointer and gives the same result on hosts of either byte order.
  std::memcpy(&raw, bytes + 4, 4);
  EXPECT_EQ(raw, row.mode);
}

TEST(ModeListEntryTest, CopiesCarryTheValuesButNotTheLink) {
  ModeListEntry first(1, ON, 0);
  ModeListEntry second(2, OFF, 0);
  first.linkNext(&second);
  ModeListEntry copy(first);
  EXPECT_EQ(copy.object, 1u);
  // Each entry's value pointer refers to the entry itself. A copy that took the pointer over would
  // still lead to the first row, and would dangle once that row is gone.
  EXPECT_EQ(copy.value, &copy);
  EXPECT_EQ(copy.nextElement(), nullptr);
  FixedModeTable<2> table;
  ASSERT_EQ(table.insert(first), RESULT_OK);
  // Inserting into a table copies the row as well, so the same two rules hold for the table's
  // element: it points to itself and has lost the link to the second row.
  EXPECT_EQ(table[0].value, &table[0]);
  EXPECT_EQ(table[0].nextElement(), nullptr);
}

TEST_F(SubsystemTest, AddChildCodesAndStartModes) {
  HealthOnlyChild healthOnly(HEALTH_ONLY);
  SystemObject plain(PLAIN);
  EXPECT_EQ(subsystem.addChild(CHILD_A), RESULT_OK);
  // 0x0B04 marks a child that is already there. 0x0B03 covers both an object with neither modes
  // nor health and an id without any object.
  EXPECT_EQ(subsystem.addChild(CHILD_A), 0x0B04);
  EXPECT_EQ(subsystem.addChild(PLAIN), 0x0B03);
  EXPECT_EQ(subsystem.addChild(0x44129999), 0x0B03);
  EXPECT_EQ(subsystem.addChild(HEALTH_ONLY), RESULT_OK);
  const auto& children = subsystem.getChildren();
  // Five calls leave two entries, so the refused ones added nothing.
  ASSERT_EQ(children.size(), 2u);
  // A child with modes starts as unknown, which makes the first table command go out to it
  // whatever the row says.
  EXPECT_EQ(children.at(CHILD_A).mode, SubsystemBase::MODE_UNKNOWN_CHILD);
  EXPECT_EQ(children.at(CHILD_A).commandQueue, childA.getCommandQueueId());
  EXPECT_EQ(children.at(HEALTH_ONLY).mode, OFF);
  EXPECT_EQ(subsystem.updateChildHealthFlag(childA.getCommandQueueId(), true), RESULT_OK);
  EXPECT_TRUE(subsystem.getChildren().at(CHILD_A).healthChanged);
  // The flag is found through the child's queue id, and the commander's queue belongs to no child.
  EXPECT_EQ(subsystem.updateChildHealthFlag(commander->getQueueId(), true), 0x0B01);
}

TEST_F(SubsystemTest, InitializeRegistersWithAParentSubsystemOnly) {
  TableSubsystem child(0x44120010, SUBSYSTEM_ID);
  initialize(subsystem);
  // The child adds itself to its parent while it initialises, so no addChild call is needed here.
  initialize(child);
  EXPECT_EQ(subsystem.getChildren().count(0x44120010), 1u);

  // The parent id is looked up in initialize and not in the constructor: building the object
  // works, and the missing parent shows as a failure afterwards.
  TableSubsystem orphan(0x44120011, 0x44129999);
  EXPECT_EQ(orphan.initialize(), RESULT_FAILED);
  // A parent that is not a subsystem.
  TableSubsystem wrongParent(0x44120012, CHILD_A);
  EXPECT_EQ(wrongParent.initialize(), RESULT_FAILED);
}

TEST_F(SubsystemTest, RowsAreCommandedByTheChildsHealth) {
  initAll();
  // One row of the table test. The expected mode and submode are ignored when command is 0.
  struct Case {
    const char* what;
    HealthState health;
    bool forced;
    Mode known;  // the child's last reported mode
    bool inherit;
    // Expected command (0 = nothing sent).
    CommandId command;
    Mode mode;
    Submode submode;
  };
  constexpr CommandId SET = ModeMessage::MODE_CMD_SET;
  constexpr CommandId FORCED = ModeMessage::MODE_CMD_SET_FORCED;
  // Faulty children are sent OFF with submode 0 whatever the row asks. The forced row with
  // recovery needed shows that health wins there: the command is a plain SET to OFF. An externally
  // controlled child is the opposite case, skipped normally but reached when forced.
  const Case cases[] = {
      {"inherits the target submode", HEALTH_OK, false, OFF, true, SET, NORMAL, 5},
      {"keeps its own submode", HEALTH_OK, false, OFF, false, SET, NORMAL, 3},
      {"faulty goes off", HEALTH_FAULTY, false, ON, false, SET, OFF, 0},
      {"recovery needed goes off", HEALTH_RECOVERY_NEEDED, false, ON, false, SET, OFF, 0},
      {"recovery needed goes off also when forced", HEALTH_RECOVERY_NEEDED, true, ON, false, SET,
       OFF, 0},
      {"permanently faulty goes off", HEALTH_FAULTY_PERMANENTLY, false, ON, false, SET, OFF, 0},
      {"externally controlled is left alone", HEALTH_EXTERNALLY_CONTROLLED, false, OFF, false, 0,
       0, 0},
      {"forced reaches the externally controlled", HEALTH_EXTERNALLY_CONTROLLED, true, OFF, false,
       FORCED, NORMAL, 3},
      {"forced is sent", HEALTH_OK, true, OFF, false, FORCED, NORMAL, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    healthTable.setHealthOf(CHILD_A, c.health);
    // The known mode differs from the expected one in each case, so that a command is not left out
    // merely because the child is already where it should be.
    report(childA, ModeMessage::MODE_REPLY_INFO, c.known, 0);
    if (c.forced) {
      CommandMessage forced;
      // Mode 7 has no meaning here. The command serves to make the subsystem's current command a
      // forced one, which the table operation then passes on to the child.
      ModeMessage::fill(&forced, ModeMessage::MODE_CMD_SET_FORCED, 7, 0);
      sendToSubsystem(forced);
      subsystem.performOperation(0);
    }
    FixedModeTable<1> table;
    // The row's own submode is 3 and the target's is 5, so the submode received tells which of the
    // two was used.
    table.insert(ModeListEntry(CHILD_A, NORMAL, 3, c.inherit));
    subsystem.commandChildrenFromTable(table, 5);
    auto got = childA.received();
    if (c.command == 0) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(subsystem.getOutstandingCommands(), 0);
    } else {
      expectCommand(got, c.command, c.mode, c.submode);
      // The child has not answered the earlier cases, yet the count is 1 each time: every table
      // operation starts it anew.
      EXPECT_EQ(subsystem.getOutstandingCommands(), 1);
    }
    // Ends a forced command.
    subsystem.setModeAndAnnounce(OFF, 0);
    drain(commander);
  }
}

TEST_F(SubsystemTest, ChildAlreadyInTheRowsModeIsCommandedOnlyWhenForcedOrNeverReported) {
  initAll();
  FixedModeTable<2> table;
  table.insert(ModeListEntry(CHILD_A, ON, 0));
  table.insert(ModeListEntry(CHILD_B, ON, 0));
  // A freshly registered child has no known mode and is always commanded.
  subsystem.commandChildrenFromTable(table, 0);
  EXPECT_EQ(childA.received().size(), 1u);
  EXPECT_EQ(childB.received().size(), 1u);
  EXPECT_EQ(subsystem.getOutstandingCommands(), 2);
  // Each REACHED reply stores the child's mode and lowers the count, from 2 to 0. The stored modes
  // are what silences the second run of the same table.
  report(childA, ModeMessage::MODE_REPLY_REACHED, ON, 0);
  report(childB, ModeMessage::MODE_REPLY_REACHED, ON, 0);
  EXPECT_EQ(subsystem.getOutstandingCommands(), 0);

  subsystem.commandChildrenFromTable(table, 0);
  EXPECT_TRUE(childA.received().empty());
  EXPECT_TRUE(childB.received().empty());
  // Rows that send nothing are not counted. Otherwise the subsystem would wait for answers from
  // children that were never asked.
  EXPECT_EQ(subsystem.getOutstandingCommands(), 0);
}

TEST_F(SubsystemTest, RowWithoutChildIsPrintedAndTheOthersAreStillCommanded) {
  initAll();
  // A child without a health entry is commanded as the row says.
  healthTable.removeHealthEntry(CHILD_B);
  FixedModeTable<3> table;
  table.insert(ModeListEntry(CHILD_A, ON, 0));
  table.insert(ModeListEntry(0x44129999, ON, 0));
  table.insert(ModeListEntry(CHILD_B, ON, 0));
  // Captures just the table operation, so the expected list holds the line for the bad row and no
  // other output.
  testsupport::CaptureStdout capture;
  subsystem.commandChildrenFromTable(table, 0);
  capture.stop();
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            std::vector<std::string>{"DEBUG: 44120000: invalid mode table entry"});
  expectCommand(childA.received(), ModeMessage::MODE_CMD_SET, ON, 0);
  expectCommand(childB.received(), ModeMessage::MODE_CMD_SET, ON, 0);
  // Three rows but two commands: the row without a child must not be counted, as no reply could
  // ever bring it down again.
  EXPECT_EQ(subsystem.getOutstandingCommands(), 2);
}

TEST_F(SubsystemTest, LinkedTableIsWalkedInOrder) {
  initAll();
  // C comes before A in the list although its id is higher. C keeps its own submode 1, while A
  // inherits the target submode 4.
  ModeListEntry first(CHILD_C, NORMAL, 1);
  ModeListEntry second(CHILD_A, ON, 0, true);
  first.linkNext(&second);
  subsystem.commandChildrenFromTable(&first, 4);
  expectCommand(childC.received(), ModeMessage::MODE_CMD_SET, NORMAL, 1);
  expectCommand(childA.received(), ModeMessage::MODE_CMD_SET, ON, 4);
  EXPECT_TRUE(childB.received().empty());
  // An empty table only resets the count.
  subsystem.commandChildrenFromTable(static_cast<const LinkedElement<ModeListEntry>*>(nullptr), 0);
  EXPECT_EQ(subsystem.getOutstandingCommands(), 0);
}

TEST_F(SubsystemTest, RepliesUpdateTheChildAndTheCount) {
  initAll();
  FixedModeTable<3> table;
  for (ObjectId id : {CHILD_A, CHILD_B, CHILD_C}) {
    table.insert(ModeListEntry(id, ON, 0));
  }
  subsystem.commandChildrenFromTable(table, 0);
  ASSERT_EQ(subsystem.getOutstandingCommands(), 3);
  events.drain();

  // Information only: the count stays.
  childA.reply(subsystem.getCommandQueueId(), ModeMessage::MODE_REPLY_INFO, NORMAL, 0x102);
  subsystem.performOperation(0);
  EXPECT_EQ(subsystem.getChildren().at(CHILD_A).mode, NORMAL);
  EXPECT_EQ(subsystem.getChildren().at(CHILD_A).submode, 2);
  EXPECT_EQ(subsystem.getOutstandingCommands(), 3);

  // The count drops from 3 to 0 over the next three reports: reached, wrong mode and can't reach
  // all answer a command, whether or not it succeeded.
  report(childA, ModeMessage::MODE_REPLY_REACHED, ON, 0);
  report(childB, ModeMessage::MODE_REPLY_WRONG_MODE, OFF, 0);
  EXPECT_EQ(subsystem.getChildren().at(CHILD_B).mode, OFF);
  report(childC, ModeMessage::MODE_REPLY_CANT_REACH, 0x0E02, 0);
  EXPECT_EQ(subsystem.getOutstandingCommands(), 0);
  // The refusal carries the reason 0x0E02 and no mode, so C's mode stays unknown instead of
  // becoming that number.
  EXPECT_EQ(subsystem.getChildren().at(CHILD_C).mode, SubsystemBase::MODE_UNKNOWN_CHILD);
  // An event is compared as its id and two parameters, here the refusing child and its reason.
  EXPECT_EQ(summary(events.drain(SUBSYSTEM_ID)),
            (std::vector<RaisedEvent>{{7407, CHILD_C, 0x0E02}}));
  EXPECT_EQ(events.drain(SUBSYSTEM_ID).size(), 0u);
  EXPECT_EQ(subsystem.getStrayReplyCount(), 0u);
}

TEST_F(SubsystemTest, ReplyFromAQueueOfNoChildLowersNothing) {
  initAll();
  FixedModeTable<1> table;
  table.insert(ModeListEntry(CHILD_A, ON, 0));
  subsystem.commandChildrenFromTable(table, 0);
  // Has a working queue but was never added as a child, so the subsystem cannot match its sender
  // id.
  ScriptedChild stranger(STRANGER);
  for (CommandId id : {ModeMessage::MODE_REPLY_REACHED, ModeMessage::MODE_REPLY_WRONG_MODE,
                       ModeMessage::MODE_REPLY_CANT_REACH}) {
    stranger.reply(subsystem.getCommandQueueId(), id, ON, 0);
  }
  subsystem.performOperation(0);
  // The command to A is still open. If stray replies lowered the count, the subsystem could take a
  // transition for finished before A has answered.
  EXPECT_EQ(subsystem.getOutstandingCommands(), 1);
  EXPECT_EQ(subsystem.getStrayReplyCount(), 3u);
  EXPECT_EQ(subsystem.getChildren().at(CHILD_A).mode, SubsystemBase::MODE_UNKNOWN_CHILD);
  // Taken, not answered, and no event names a child that did not refuse.
  EXPECT_TRUE(stranger.received().empty());
  EXPECT_TRUE(events.drain(SUBSYSTEM_ID).empty());
}

TEST_F(SubsystemTest, UnknownMessageIsRejectedAndItsStoreElementFreed) {
  PoolManager ipcStore(objects::IPC_STORE, fdirtest::smallIpcConfig());
  initAll();
  CommandMessage action;
  // The message carries only a reference to three bytes in the store. Whoever takes the message
  // has to free them, also when the command is refused, or the store would fill up.
  ActionMessage::setCommand(&action, 9, fdirtest::store(ipcStore, {1, 2, 3}));
  sendToSubsystem(action);
  subsystem.performOperation(0);
  auto replies = drain(commander);
  ASSERT_EQ(replies.size(), 1u);
  CommandId rejected = 0;
  // The rejection brings back both the reason and the id of the refused command, so the sender can
  // tell which of its commands failed.
  EXPECT_EQ(replies[0].getCommandId(), CommandMessageIF::REPLY_REJECTED);
  EXPECT_EQ(replies[0].getRejectionReason(&rejected), 0x0F01);
  EXPECT_EQ(rejected, ActionMessage::ACTION_CMD_EXECUTE);
  EXPECT_TRUE(fdirtest::storeIsEmpty(ipcStore));

  // A rejection nobody takes is not answered with another one.
  CommandMessage rejection;
  // Two objects that answered each other's rejections would go on sending them without end.
  rejection.setRejection(0x0F01, ModeMessage::MODE_CMD_READ);
  sendToSubsystem(rejection);
  subsystem.performOperation(0);
  EXPECT_TRUE(drain(commander).empty());
}

TEST_F(SubsystemTest, HealthAndAnnouncements) {
  initAll();
  struct Case {
    HealthState health;
    ReturnCode result;
  };
  // The three fault states are refused with 0x1702. External control and OK are accepted, and OK
  // comes last so that the return from external control is covered too.
  for (Case c : {Case{HEALTH_FAULTY, 0x1702}, Case{HEALTH_RECOVERY_NEEDED, 0x1702},
                 Case{HEALTH_FAULTY_PERMANENTLY, 0x1702}, Case{HEALTH_EXTERNALLY_CONTROLLED, 0},
                 Case{HEALTH_OK, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.health));
    HealthState before = subsystem.getHealthState();
    EXPECT_EQ(subsystem.setHealthState(c.health), c.result);
    // A refused state must leave the old one in place, which is why it is read before each
    // attempt.
    EXPECT_EQ(subsystem.getHealthState(), c.result == 0 ? c.health : before);
  }
  events.drain();
  subsystem.setModeAndAnnounce(ON, 2);
  CommandMessage announce;
  ModeMessage::fill(&announce, ModeMessage::MODE_CMD_ANNOUNCE_RECURSIVE, 0, 0);
  sendToSubsystem(announce);
  subsystem.performOperation(0);
  // The first event comes from setModeAndAnnounce, the second from the announce command, which
  // repeats the mode without changing it.
  EXPECT_EQ(summary(events.drain(SUBSYSTEM_ID)),
            (std::vector<RaisedEvent>{{7401, ON, 2}, {7401, ON, 2}}));
  for (ScriptedChild* child : {&childA, &childB, &childC}) {
    expectCommand(child->received(), ModeMessage::MODE_CMD_ANNOUNCE_RECURSIVE, 0, 0);
  }
}

// ------------------------------------------------------------------ assembly, single-threaded

class AssemblyStepTest : public SubsystemTest {
 protected:
  // The assembly received its child ids in the constructor, so unlike in initAll there is no
  // addChild call, just the health entries.
  void initAssembly() {
    ASSERT_EQ(assembly.initialize(), RESULT_OK);
    for (ObjectId id : {CHILD_A, CHILD_B, CHILD_C}) {
      ASSERT_EQ(healthTable.registerHealth(id), RESULT_OK);
    }
  }
  // Runs one cycle right after sending, so on return the command has been handled and the
  // children's queues hold the first step.
  void commandAssembly(CommandId id, Mode m, Submode s) {
    CommandMessage message;
    ModeMessage::fill(&message, id, m, s);
    ASSERT_EQ(commander->send(assembly.getCommandQueueId(), &message), RESULT_OK);
    assembly.performOperation(0);
  }
  // Every child answers what it got with the mode reached; then one assembly cycle.
  void childrenAnswer() {
    for (ScriptedChild* child : {&childA, &childB, &childC}) {
      // Answers each message still waiting, with the mode it asked for. A child whose queue a test
      // has already read has nothing to answer and stays silent.
      for (const CommandMessage& got : child->received()) {
        child->reply(assembly.getCommandQueueId(), ModeMessage::MODE_REPLY_REACHED,
                     got.getParameter(), got.getParameter2());
      }
    }
    assembly.performOperation(0);
  }
  static std::vector<Mode> modesOf(const std::vector<CommandMessage>& got) {
    std::vector<Mode> modes;
    for (const auto& m : got) {
      modes.push_back(m.getParameter());
    }
    return modes;
  }

  TestAssembly assembly{0x44130000, {CHILD_A, CHILD_B, CHILD_C}};
};

TEST_F(AssemblyStepTest, ModeCommandsAreValidatedByTransitionState) {
  initAssembly();
  struct Case {
    Mode mode;
    Submode submode;
    ReturnCode idle;
    ReturnCode busy;
  };
  // While a transition runs, ON and NORMAL are refused with 0x0E03 but OFF stays possible. NORMAL
  // with submode 1 shows the order of the checks: 0x0E04 when idle, but 0x0E03 when busy, so the
  // running transition is looked at before that submode. The unknown modes 3 and 4 give 0x0E01 in
  // both states.
  const Case cases[] = {
      {OFF, 0, 0, 0},
      {OFF, 1, 0x0E04, 0x0E04},
      {ON, 0, 0, 0x0E03},
      {NORMAL, 0, 0, 0x0E03},
      {NORMAL, 1, 0x0E04, 0x0E03},
      {3, 0, 0x0E01, 0x0E01},
      {4, 0, 0x0E01, 0x0E01},
  };
  uint32_t time = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 10 + c.submode);
    EXPECT_EQ(assembly.validateModeCommand(c.mode, c.submode, &time), c.idle);
  }
  // The children do not answer this command, which keeps the assembly in its transition while the
  // second round of checks runs.
  commandAssembly(ModeMessage::MODE_CMD_SET, ON, 0);
  ASSERT_EQ(assembly.getTransitionState(), AssemblyBase::ASSEMBLY_WAIT_FIRST_STEP);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 10 + c.submode);
    EXPECT_EQ(assembly.validateModeCommand(c.mode, c.submode, &time), c.busy);
  }
  // Validation leaves the time argument alone, whether it accepts or refuses.
  EXPECT_EQ(time, 77u);
}

TEST_F(AssemblyStepTest, SecondStepFollowsTheLastReplyOfTheFirst) {
  initAssembly();
  commandAssembly(ModeMessage::MODE_CMD_SET, NORMAL, 0);
  EXPECT_EQ(assembly.getTransitionState(), AssemblyBase::ASSEMBLY_SECOND_STEP_PENDING);
  // All three queues are emptied here. A leftover ON in B or C would otherwise be answered by
  // childrenAnswer further down, along with the second step.
  auto firstA = childA.received();
  auto firstB = childB.received();
  auto firstC = childC.received();
  EXPECT_EQ(modesOf(firstA), std::vector<Mode>{ON});
  // Two of three answer: nothing more is sent.
  childA.reply(assembly.getCommandQueueId(), ModeMessage::MODE_REPLY_REACHED, ON, 0);
  childB.reply(assembly.getCommandQueueId(), ModeMessage::MODE_REPLY_REACHED, ON, 0);
  assembly.performOperation(0);
  EXPECT_TRUE(childA.received().empty());
  // The last reply: the second step goes out in the same cycle.
  childC.reply(assembly.getCommandQueueId(), ModeMessage::MODE_REPLY_REACHED, ON, 0);
  assembly.performOperation(0);
  EXPECT_EQ(assembly.getTransitionState(), AssemblyBase::ASSEMBLY_WAIT_SECOND_STEP);
  EXPECT_TRUE(drain(commander).empty());
  // The held mode changes when the whole transition is complete, not after the first step,
  // although all children are already ON.
  EXPECT_EQ(assembly.heldMode(), OFF);
  childrenAnswer();
  auto replies = drain(commander);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getCommandId(), ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(replies[0].getParameter(), NORMAL);
  EXPECT_EQ(assembly.heldMode(), NORMAL);
  EXPECT_EQ(assembly.getTransitionState(), AssemblyBase::ASSEMBLY_IDLE);
}

TEST_F(AssemblyStepTest, OffReplacesARunningTransition) {
  initAssembly();
  commandAssembly(ModeMessage::MODE_CMD_SET, ON, 0);
  EXPECT_EQ(modesOf(childA.received()), std::vector<Mode>{ON});
  commandAssembly(ModeMessage::MODE_CMD_SET, OFF, 0);
  EXPECT_EQ(modesOf(childA.received()), std::vector<Mode>{OFF});
  // The OFF command starts the count anew: 3 and not 6, so the unanswered ON commands are no
  // longer waited for.
  EXPECT_EQ(assembly.getOutstandingCommands(), 3);
  // A's queue was emptied by the checks above, so the answers come from B and C, which still hold
  // both the ON and the OFF.
  childrenAnswer();
  auto replies = drain(commander);
  // The commander gets a single reply, for OFF. The replaced ON command is not reported as
  // reached.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getCommandId(), ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(replies[0].getParameter(), OFF);
}

TEST_F(AssemblyStepTest, ForcedCommandRaisesForcingModeAndReachesChildrenInTheirMode) {
  initAssembly();
  commandAssembly(ModeMessage::MODE_CMD_SET, ON, 0);
  // Brings the children to a known ON first. An unforced ON would then skip them, so the commands
  // that follow are due to the forcing.
  childrenAnswer();
  drain(commander);
  events.drain();
  commandAssembly(ModeMessage::MODE_CMD_SET_FORCED, ON, 0);
  for (ScriptedChild* child : {&childA, &childB, &childC}) {
    expectCommand(child->received(), ModeMessage::MODE_CMD_SET_FORCED, ON, 0);
  }
  EXPECT_EQ(summary(events.drain(0x44130000)), (std::vector<RaisedEvent>{{7406, ON, 0}}));
}

TEST_F(AssemblyStepTest, StuckOnWithSubmodeZeroCountsAsOffAndExternalChildrenAreSkipped) {
  initAssembly();
  struct Case {
    const char* what;
    Mode mode;
    Submode submode;
    HealthState health;
    bool notOff;
  };
  // Submode 0 is needed for off and for stuck on to count as off. Faulty health does not excuse a
  // child that is ON, but external control takes it out of the check entirely.
  const Case cases[] = {
      {"off", OFF, 0, HEALTH_OK, false},
      {"stuck on", HasModesIF::MODE_STUCK_ON, 0, HEALTH_OK, false},
      {"stuck on with a submode", HasModesIF::MODE_STUCK_ON, 1, HEALTH_OK, true},
      {"off with a submode", OFF, 2, HEALTH_OK, true},
      {"on", ON, 0, HEALTH_OK, true},
      {"on but faulty", ON, 0, HEALTH_FAULTY, true},
      {"on but externally controlled", ON, 0, HEALTH_EXTERNALLY_CONTROLLED, false},
  };
  // Reports taken straight by the reply handling, so that no reaction of the assembly follows.
  auto inform = [&](ScriptedChild& child, Mode m, Submode sub) {
    CommandMessage info;
    ModeMessage::fill(&info, ModeMessage::MODE_REPLY_INFO, m, sub);
    // The message goes through no queue, so the sender has to be set by hand; without it the reply
    // could not be matched to the child.
    info.setSenderId(child.getCommandQueueId());
    ASSERT_EQ(assembly.handleModeReply(&info), RESULT_OK);
  };
  // B and C are off for the whole test, so the result of verifyChildrenOff depends on A alone.
  inform(childB, OFF, 0);
  inform(childC, OFF, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    healthTable.setHealthOf(CHILD_A, c.health);
    inform(childA, c.mode, c.submode);
    EXPECT_EQ(assembly.isChildNotOff(CHILD_A), c.notOff);
    EXPECT_EQ(assembly.verifyChildrenOff(), c.notOff ? AssemblyBase::CHILDREN_NOT_IN_TARGET_STATE : RESULT_OK);
  }
}

TEST_F(AssemblyStepTest, ExternallyControlledChildStartsNoReaction) {
  initAssembly();
  commandAssembly(ModeMessage::MODE_CMD_SET, ON, 0);
  childrenAnswer();
  drain(commander);
  events.drain();
  // The scripted child does not touch the health table, so the test sets the entry and sends the
  // matching message itself.
  healthTable.setHealthOf(CHILD_B, HEALTH_EXTERNALLY_CONTROLLED);
  CommandMessage info;
  HealthMessage::setHealthMessage(&info, HealthMessage::HEALTH_REPLY_INFO,
                                  HEALTH_EXTERNALLY_CONTROLLED, HEALTH_OK);
  ASSERT_EQ(childB.queue->sendFrom(assembly.getCommandQueueId(), &info, childB.getCommandQueueId()),
            RESULT_OK);
  // Two cycles, so that a reaction started one cycle after the message was taken would be seen as
  // well.
  assembly.performOperation(0);
  assembly.performOperation(0);
  EXPECT_FALSE(assembly.getChildren().at(CHILD_B).healthChanged);
  EXPECT_TRUE(events.drain(0x44130000).empty());
  EXPECT_EQ(assembly.getTransitionState(), AssemblyBase::ASSEMBLY_IDLE);
}

TEST_F(AssemblyStepTest, TwoHealthChangesAreTakenUpOneAtATimeInIdOrder) {
  initAssembly();
  commandAssembly(ModeMessage::MODE_CMD_SET, ON, 0);
  childrenAnswer();
  drain(commander);
  events.drain();
  // C reports before B, so taking up B first proves that the order comes from the ids and not from
  // the arrival of the messages.
  for (ScriptedChild* child : {&childC, &childB}) {
    healthTable.setHealthOf(child->getIdentifier(), HEALTH_FAULTY);
    CommandMessage info;
    HealthMessage::setHealthMessage(&info, HealthMessage::HEALTH_REPLY_INFO, HEALTH_FAULTY,
                                    HEALTH_OK);
    ASSERT_EQ(child->queue->sendFrom(assembly.getCommandQueueId(), &info,
                                     child->getCommandQueueId()),
              RESULT_OK);
  }
  const ObjectId id = 0x44130000;
  assembly.performOperation(0);
  // One reaction, for B; the table commands every faulty child off, C's flag stays for later.
  EXPECT_EQ(summary(events.drain(id)), (std::vector<RaisedEvent>{{7507, 0, 0}}));
  expectCommand(childB.received(), ModeMessage::MODE_CMD_SET, OFF, 0);
  expectCommand(childC.received(), ModeMessage::MODE_CMD_SET, OFF, 0);
  EXPECT_TRUE(assembly.getChildren().at(CHILD_C).healthChanged);
  EXPECT_FALSE(assembly.getChildren().at(CHILD_B).healthChanged);
  // Both answers settle the commands of B's reaction. A was ON and healthy and got no command, so
  // none is awaited from it.
  childB.reply(assembly.getCommandQueueId(), ModeMessage::MODE_REPLY_REACHED, OFF, 0);
  childC.reply(assembly.getCommandQueueId(), ModeMessage::MODE_REPLY_REACHED, OFF, 0);
  assembly.performOperation(0);
  EXPECT_EQ(summary(events.drain(id)), (std::vector<RaisedEvent>{{7401, ON, 0}}));
  // C's flag outlives the transition although C was already switched off in it; a change is marked
  // as handled only when its own reaction starts.
  EXPECT_TRUE(assembly.getChildren().at(CHILD_C).healthChanged);
  // The first idle cycle takes up C; nothing is left to send, the mode is held again.
  assembly.performOperation(0);
  EXPECT_EQ(summary(events.drain(id)), (std::vector<RaisedEvent>{{7507, 0, 0}}));
  EXPECT_FALSE(assembly.getChildren().at(CHILD_C).healthChanged);
  // The second reaction needs no replies, as each child is already where the table wants it, so
  // the next cycle announces ON again.
  assembly.performOperation(0);
  EXPECT_EQ(summary(events.drain(id)), (std::vector<RaisedEvent>{{7401, ON, 0}}));
  for (ScriptedChild* child : {&childA, &childB, &childC}) {
    EXPECT_TRUE(child->received().empty());
  }
  // These transitions began with the assembly itself and not with a command, so no reply may reach
  // the commander.
  EXPECT_TRUE(drain(commander).empty());
}

}  // namespace
