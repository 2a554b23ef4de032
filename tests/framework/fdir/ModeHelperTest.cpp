/*
 * Exercises how ModeHelper handles mode commands for an owner, and how mode and mode sequence
 * messages are read and cleared. A command passes through processModeCommand to the owner, which
 * validates it and begins a transition; at its end the owner calls reportModeReached, and the
 * helper works out who hears of it. The commander gets a reply, and the parent gets information if
 * it was not the commander. ModeOwner plays the owner, driven either by an OwnerThread that runs
 * its cycles or by direct calls from the test. Its counters are atomic because tests read them
 * while that thread runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/fdir/health/HealthMessage.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "framework/fdir/modes/ModeHelper.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "framework/fdir/modes/ModeSequenceMessage.h"
#include "tests/support/LoopbackClient.h"

using testsupport::waitFor;

namespace {

constexpr Mode MODE_OFF = 0;
constexpr Mode MODE_ON = 1;
constexpr Mode MODE_NORMAL = 2;

// Messages are removed as they are read, so checking that a queue is empty also leaves it clean
// for the next step.
std::vector<CommandMessage> drain(MessageQueueIF* queue) {
  std::vector<CommandMessage> received;
  CommandMessage message;
  while (queue->receiveMessage(&message) == RESULT_OK) {
    received.push_back(message);
  }
  return received;
}

// What the owner's thread sends to `queue`, once `count` messages are there or time ran out.
std::vector<CommandMessage> await(MessageQueueIF* queue, size_t count) {
  // Kept across polls, because replies may come in separate cycles. On a timeout fewer than count
  // are returned, so callers check the size before they index.
  std::vector<CommandMessage> received;
  waitFor(
      [&] {
        auto more = drain(queue);
        received.insert(received.end(), more.begin(), more.end());
        return received.size() >= count;
      },
      std::chrono::seconds(10));
  return received;
}

// The parameters are compared raw: in mode messages the first holds the mode, or the reason of a
// refusal, and the second the submode.
void expectMessage(const CommandMessage& message, CommandId id, uint32_t p1, uint32_t p2) {
  EXPECT_EQ(message.getCommandId(), id) << std::hex << message.getCommandId();
  EXPECT_EQ(message.getParameter(), p1);
  EXPECT_EQ(message.getParameter2(), p2);
}

// A device-like owner: modes 0-3 with submode 0; a transition takes a few of its cycles. It may
// end in another mode than commanded when `reachInstead` is set.
class ModeOwner : public HasModesIF {
 public:
  // The helper gets its pointer to this owner while queue is still null, so the queue id must not
  // be asked for before the body has run.
  ModeOwner() : helper(this) { queue = QueueFactory::singleton()->newMessageQueue(10); }
  ~ModeOwner() override { QueueFactory::singleton()->destroyMessageQueue(queue); }

  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  void getModeAndSubmode(Mode* mode, Submode* submode) override {
    *mode = this->mode;
    *submode = this->submode;
  }
  ReturnCode validateModeCommand(Mode mode, Submode submode, uint32_t* timeMs) override {
    // Counted before any check, so a test can tell a refusal by the owner from one the helper made
    // without asking.
    validations++;
    if (mode > 3) {
      return MODE_INVALID;
    }
    if (submode != 0) {
      return SUBMODE_INVALID;
    }
    *timeMs = 100;
    return RESULT_OK;
  }
  // Records the target and leaves mode and submode alone until cycle has counted down. A command
  // that arrives during a transition overwrites the target and starts the count again.
  void beginModeTransition(Mode mode, Submode submode) override {
    target = mode;
    targetSubmode = submode;
    cyclesLeft = 3;
    // Sampled here because the helper has to set the flag before it starts the transition, not
    // after it.
    forcedAtBegin = helper.isForcedCommand();
  }
  void handOverToExternalControl() override { handOvers++; }
  void announceModeInfo(bool recursive) override { (recursive ? recursiveAnnounces : announces)++; }

  // One cycle of the owner's task.
  void cycle() {
    CommandMessage message;
    // Commands are handled before the countdown, so a read that arrives together with a set still
    // sees the old mode. The countdown below already runs in the cycle that begins a transition:
    // cyclesLeft goes from 3 to 2 there, and the mode is reached two cycles later.
    while (queue->receiveMessage(&message) == RESULT_OK) {
      if (helper.processModeCommand(&message) != RESULT_OK) {
        notTaken++;
      }
    }
    // The first condition keeps the counter from going below zero, so an idle owner reports
    // nothing and a finished transition is reported once.
    if (cyclesLeft > 0 && --cyclesLeft == 0) {
      mode = reachInstead.value_or(target);
      submode = targetSubmode;
      helper.reportModeReached(mode, submode);
    }
  }

  MessageQueueIF* queue = nullptr;
  ModeHelper helper;
  Mode mode = MODE_NORMAL;
  Submode submode = 0;
  Mode target = 0;
  Submode targetSubmode = 0;
  int cyclesLeft = 0;
  std::optional<Mode> reachInstead;
  std::atomic<int> validations{0};
  std::atomic<int> handOvers{0};
  std::atomic<int> announces{0};
  std::atomic<int> recursiveAnnounces{0};
  std::atomic<int> notTaken{0};
  std::atomic<bool> forcedAtBegin{false};
};

// The owner's task on a thread of its own.
class OwnerThread {
 public:
  // The owner is captured by reference and must outlive this object; the thread touches its plain
  // fields from the start.
  explicit OwnerThread(ModeOwner& owner)
      : thread([this, &owner] {
          while (!stop) {
            owner.cycle();
            cycles++;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~OwnerThread() {
    stop = true;
    thread.join();
  }
  // Waits until the owner has run `count` more cycles.
  void awaitCycles(int count) {
    // A cycle already under way counts as the first one, so only count - 1 cycles are sure to
    // begin after this call.
    int until = cycles + count;
    waitFor([&] { return cycles >= until; });
  }

 private:
  // The flag and the counter are declared before thread, so that both are initialized when it
  // starts to use them.
  std::atomic<bool> stop{false};
  std::atomic<int> cycles{0};
  std::thread thread;
};

class ModeHelperTest : public testing::Test {
 protected:
  void TearDown() override {
    factory->destroyMessageQueue(parent);
    factory->destroyMessageQueue(commander);
  }
  // A null from sends the command with NO_QUEUE as its sender, which leaves nobody to answer.
  ReturnCode command(CommandId id, uint32_t p1, uint32_t p2, MessageQueueIF* from) {
    CommandMessage message(id, p1, p2);
    return sendMessageToQueue(owner.getCommandQueueId(), &message,
                              from == nullptr ? NO_QUEUE : from->getQueueId());
  }

  QueueFactory* factory = QueueFactory::singleton();
  MessageQueueIF* parent = factory->newMessageQueue(10);
  MessageQueueIF* commander = factory->newMessageQueue(10);
  ModeOwner owner;
};

TEST_F(ModeHelperTest, ReadAnswersTheAskerAlsoDuringATransition) {
  ASSERT_EQ(owner.helper.initialize(parent->getQueueId()), RESULT_OK);
  OwnerThread running(owner);
  ASSERT_EQ(command(ModeMessage::MODE_CMD_READ, 0, 0, commander), RESULT_OK);
  auto replies = await(commander, 1);
  ASSERT_EQ(replies.size(), 1u);
  expectMessage(replies[0], ModeMessage::MODE_REPLY_REACHED, MODE_NORMAL, 0);
  EXPECT_EQ(replies[0].getSenderId(), owner.getCommandQueueId());

  // A read and a command in one cycle: the read sees the mode before the transition ends.
  ASSERT_EQ(command(ModeMessage::MODE_CMD_SET, MODE_ON, 0, parent), RESULT_OK);
  ASSERT_EQ(command(ModeMessage::MODE_CMD_READ, 0, 0, commander), RESULT_OK);
  replies = await(commander, 1);
  ASSERT_EQ(replies.size(), 1u);
  expectMessage(replies[0], ModeMessage::MODE_REPLY_REACHED, MODE_NORMAL, 0);
  // The parent is the commander this time, so it gets the reply and no separate information.
  auto toParent = await(parent, 1);
  ASSERT_EQ(toParent.size(), 1u);
  expectMessage(toParent[0], ModeMessage::MODE_REPLY_REACHED, MODE_ON, 0);
}

// Who commands, what is reached, and what commander and parent hear.
TEST_F(ModeHelperTest, RepliesToCommanderAndParent) {
  struct Case {
    const char* name;
    bool withParent;
    bool fromParent;
    Mode commanded;
    // Empty when the owner ends in the mode it was commanded to.
    std::optional<Mode> reached;
    CommandId commanderReply;  // 0: none
    bool parentInfo;
    // Control is handed over when a parent exists and somebody else commands. With the parent as
    // commander, or with no parent at all, the count stays 0.
    int handOvers;
  };
  const Case cases[] = {
      {"parent commands, reached",
       true,
       true,
       MODE_ON,
       {},
       ModeMessage::MODE_REPLY_REACHED,
       false,
       0},
      {"other commands, reached",
       true,
       false,
       MODE_ON,
       {},
       ModeMessage::MODE_REPLY_REACHED,
       true,
       1},
      {"other commands, no parent",
       false,
       false,
       MODE_ON,
       {},
       ModeMessage::MODE_REPLY_REACHED,
       false,
       0},
      {"wrong mode reached", true, false, MODE_NORMAL, MODE_ON, ModeMessage::MODE_REPLY_WRONG_MODE,
       true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new owner for each case, so that counters and a remembered commander do not carry over.
    ModeOwner local;
    if (c.withParent) {
      ASSERT_EQ(local.helper.initialize(parent->getQueueId()), RESULT_OK);
    } else {
      ASSERT_EQ(local.helper.initialize(), RESULT_OK);
    }
    // The default mode is MODE_NORMAL, which the last case commands; starting from MODE_OFF makes
    // each case a real change.
    local.mode = MODE_OFF;
    local.reachInstead = c.reached;
    MessageQueueIF* from = c.fromParent ? parent : commander;
    // Declared after local, so it is destroyed first and the thread has ended before its owner
    // goes away. The plain fields of local are set before this line because the thread uses them
    // without a lock.
    OwnerThread running(local);
    CommandMessage set(ModeMessage::MODE_CMD_SET, c.commanded, 0);
    ASSERT_EQ(sendMessageToQueue(local.getCommandQueueId(), &set, from->getQueueId()), RESULT_OK);

    auto replies = await(from, 1);
    ASSERT_EQ(replies.size(), 1u);
    // The reply names the mode that was reached, not the one asked for: the last case commands
    // MODE_NORMAL, 2, and gets MODE_ON, 1.
    expectMessage(replies[0], c.commanderReply, c.reached.value_or(c.commanded), 0);
    // The absence of a message cannot be waited for, so the owner gets some further cycles in
    // which a surplus one would turn up. If the parent commanded, its reply has already been taken
    // out above.
    running.awaitCycles(5);
    auto toParent = drain(parent);
    if (c.parentInfo) {
      ASSERT_EQ(toParent.size(), 1u);
      expectMessage(toParent[0], ModeMessage::MODE_REPLY_INFO, c.reached.value_or(c.commanded), 0);
    } else {
      EXPECT_TRUE(toParent.empty());
    }
    EXPECT_TRUE(drain(commander).empty());
    EXPECT_EQ(local.handOvers, c.handOvers);
  }
}

TEST_F(ModeHelperTest, ModeReachedOnItsOwnInformsOnlyTheParent) {
  owner.helper.reportModeReached(MODE_ON, 0);  // no parent: nothing at all
  ASSERT_EQ(owner.helper.initialize(parent->getQueueId()), RESULT_OK);
  // No command came before, so there is no commander to answer, and the mode goes to the parent as
  // MODE_REPLY_INFO instead of as a reply.
  owner.helper.reportModeReached(MODE_ON, 0);
  auto toParent = drain(parent);
  ASSERT_EQ(toParent.size(), 1u);
  expectMessage(toParent[0], ModeMessage::MODE_REPLY_INFO, MODE_ON, 0);
  EXPECT_EQ(toParent[0].getSenderId(), owner.getCommandQueueId());
  EXPECT_TRUE(drain(commander).empty());
}

TEST_F(ModeHelperTest, RefusedCommandsAreAnsweredWithTheReason) {
  struct Case {
    uint32_t mode;
    uint32_t submode;
    ReturnCode reason;
    // Whether validateModeCommand should be called at all. Cut to eight bits, 0x100 would become
    // submode 0, which this owner accepts, so the helper has to refuse it before the owner is
    // asked.
    bool ownerAsked;
  };
  const Case cases[] = {
      {7, 0, HasModesIF::MODE_INVALID, true},
      {MODE_ON, 3, HasModesIF::SUBMODE_INVALID, true},
      // Submodes are 8 bits: wider values are refused before they could be cut to another one.
      {MODE_ON, 0x100, HasModesIF::SUBMODE_INVALID, false},
      {MODE_ON, 0xFFFFFFFF, HasModesIF::SUBMODE_INVALID, false},
  };
  ASSERT_EQ(owner.helper.initialize(parent->getQueueId()), RESULT_OK);
  for (const Case& c : cases) {
    // Forcing does not skip the validation, so both commands must be refused alike.
    for (CommandId id : {ModeMessage::MODE_CMD_SET, ModeMessage::MODE_CMD_SET_FORCED}) {
      int before = owner.validations;
      CommandMessage set(id, c.mode, c.submode);
      set.setSenderId(commander->getQueueId());
      // RESULT_OK means that the message was a mode command and has been dealt with; the refusal
      // itself is in the reply.
      EXPECT_EQ(owner.helper.processModeCommand(&set), RESULT_OK);
      auto replies = drain(commander);
      ASSERT_EQ(replies.size(), 1u) << c.mode << " " << c.submode;
      expectMessage(replies[0], ModeMessage::MODE_REPLY_CANT_REACH, c.reason, 0);
      EXPECT_EQ(ModeMessage::readCantReachReason(&replies[0]), c.reason);
      EXPECT_EQ(owner.validations - before, c.ownerAsked ? 1 : 0);
      EXPECT_FALSE(owner.helper.isForcedCommand());
    }
  }
  // beginModeTransition would have set this to 3, so 0 shows that no transition was started.
  EXPECT_EQ(owner.cyclesLeft, 0);
  EXPECT_EQ(owner.handOvers, 0);
  EXPECT_TRUE(drain(parent).empty());
}

TEST_F(ModeHelperTest, OwnerWithoutItsOwnCheckRefusesEveryMode) {
  class Plain : public HasModesIF {
   public:
    QueueId getCommandQueueId() const override { return NO_QUEUE; }
    void getModeAndSubmode(Mode* mode, Submode* submode) override {
      *mode = 0;
      *submode = 0;
    }
  } plain;
  // Plain does not override validateModeCommand, so the default of HasModesIF decides, and it
  // refuses even mode 0, which Plain reports as its current one. The helper is used without
  // initialize, which answering a sender does not need.
  ModeHelper helper(&plain);
  CommandMessage set(ModeMessage::MODE_CMD_SET, MODE_OFF, 0);
  set.setSenderId(commander->getQueueId());
  EXPECT_EQ(helper.processModeCommand(&set), RESULT_OK);
  auto replies = drain(commander);
  ASSERT_EQ(replies.size(), 1u);
  expectMessage(replies[0], ModeMessage::MODE_REPLY_CANT_REACH, RESULT_FAILED, 0);
  EXPECT_THROW(ModeHelper(nullptr), std::invalid_argument);
}

TEST_F(ModeHelperTest, ForcedFlagBelongsToTheAcceptedForcedCommand) {
  ASSERT_EQ(owner.helper.initialize(parent->getQueueId()), RESULT_OK);
  // Hands commands straight to the helper with the parent as sender. No cycle of the owner runs in
  // this test, so a transition stays open until the test calls reportModeReached itself.
  auto process = [&](CommandId id, Mode mode) {
    CommandMessage set(id, mode, 0);
    set.setSenderId(parent->getQueueId());
    EXPECT_EQ(owner.helper.processModeCommand(&set), RESULT_OK);
  };
  // A refused forced command does not make the next plain command forced.
  process(ModeMessage::MODE_CMD_SET_FORCED, 9);
  EXPECT_FALSE(owner.helper.isForcedCommand());
  process(ModeMessage::MODE_CMD_SET, MODE_ON);
  EXPECT_FALSE(owner.forcedAtBegin);
  EXPECT_FALSE(owner.helper.isForcedCommand());

  // An accepted forced command is forced from its begin until the owner reports a mode; a
  // refused plain command in between leaves it so.
  process(ModeMessage::MODE_CMD_SET_FORCED, MODE_OFF);
  EXPECT_TRUE(owner.forcedAtBegin);
  process(ModeMessage::MODE_CMD_SET, 9);
  EXPECT_TRUE(owner.helper.isForcedCommand());
  // The report closes the command, and the forced flag ends with it.
  owner.helper.reportModeReached(MODE_OFF, 0);
  EXPECT_FALSE(owner.helper.isForcedCommand());

  // A plain command that replaces a forced one is not forced.
  process(ModeMessage::MODE_CMD_SET_FORCED, MODE_ON);
  process(ModeMessage::MODE_CMD_SET, MODE_NORMAL);
  EXPECT_FALSE(owner.helper.isForcedCommand());
  // The replaced commander is never answered; the reply goes to the last one.
  drain(parent);
  // Two accepted commands came from the parent, but this one report produces a single reply, for
  // MODE_NORMAL.
  owner.helper.reportModeReached(MODE_NORMAL, 0);
  auto replies = drain(parent);
  ASSERT_EQ(replies.size(), 1u);
  expectMessage(replies[0], ModeMessage::MODE_REPLY_REACHED, MODE_NORMAL, 0);
}

TEST_F(ModeHelperTest, AnnouncesAndForeignMessages) {
  ASSERT_EQ(owner.helper.initialize(parent->getQueueId()), RESULT_OK);
  OwnerThread running(owner);
  ASSERT_EQ(command(ModeMessage::MODE_CMD_ANNOUNCE, 0, 0, commander), RESULT_OK);
  ASSERT_EQ(command(ModeMessage::MODE_CMD_ANNOUNCE_RECURSIVE, 0, 0, commander), RESULT_OK);
  // Not mode commands: a health command, and mode replies, which only a commander takes.
  ASSERT_EQ(command(HealthMessage::HEALTH_CMD_SET, HEALTH_FAULTY, 0, commander), RESULT_OK);
  ASSERT_EQ(command(ModeMessage::MODE_REPLY_REACHED, MODE_ON, 0, commander), RESULT_OK);
  // Shares its high byte with the mode commands but is none of them, so the helper has to compare
  // the whole id.
  ASSERT_EQ(command(0x01FF, 0, 0, commander), RESULT_OK);
  // Three of the five messages must be handed back as not taken: the health command, the mode
  // reply and the unknown id.
  ASSERT_TRUE(waitFor([&] { return owner.notTaken == 3; }));
  running.awaitCycles(3);
  EXPECT_EQ(owner.announces, 1);
  EXPECT_EQ(owner.recursiveAnnounces, 1);
  EXPECT_TRUE(drain(commander).empty());
  EXPECT_TRUE(drain(parent).empty());
  EXPECT_EQ(owner.helper.processModeCommand(nullptr), RESULT_FAILED);
}

TEST_F(ModeHelperTest, AnonymousCommandIsCarriedOutWithoutAnswer) {
  ASSERT_EQ(owner.helper.initialize(parent->getQueueId()), RESULT_OK);
  OwnerThread running(owner);
  ASSERT_EQ(command(ModeMessage::MODE_CMD_READ, 0, 0, nullptr), RESULT_OK);
  // The owner refuses mode 9, and without a sender the refusal goes to nobody. The parent is not
  // told either.
  ASSERT_EQ(command(ModeMessage::MODE_CMD_SET, 9, 0, nullptr), RESULT_OK);
  ASSERT_EQ(command(ModeMessage::MODE_CMD_SET, MODE_ON, 0, nullptr), RESULT_OK);
  // The parent hears of the mode as information; nobody else hears anything.
  auto toParent = await(parent, 1);
  ASSERT_EQ(toParent.size(), 1u);
  expectMessage(toParent[0], ModeMessage::MODE_REPLY_INFO, MODE_ON, 0);
  // A command without a sender does not count as one from the parent, so the accepted one hands
  // over control. The refused one does not.
  EXPECT_EQ(owner.handOvers, 1);
  EXPECT_TRUE(drain(commander).empty());
}

TEST(ModeMessageTest, Accessors) {
  CommandMessage message;
  ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET_FORCED, 0x12345678, 0xAB);
  EXPECT_EQ(message.getCommandId(), 0x01F1);
  EXPECT_EQ(ModeMessage::readMode(&message), 0x12345678u);
  EXPECT_EQ(ModeMessage::readSubmode(&message), 0xAB);
  // readSubmode keeps the low eight bits, so 0x1FF reads as 0xFF. A range check has to look at the
  // whole parameter, because the excess is no longer visible after this call.
  message.setParameter2(0x1FF);
  EXPECT_EQ(ModeMessage::readSubmode(&message), 0xFF);
  ModeMessage::fillCantReachReply(&message, HasModesIF::MODE_TRANSITION_REFUSED);
  expectMessage(message, 0x0104, 0x0E02, 0);
  // The reason is 16 bits wide, so the upper half of the parameter is ignored.
  message.setParameter(0xFFFF0E03);
  EXPECT_EQ(ModeMessage::readCantReachReason(&message), 0x0E03);
  EXPECT_EQ(HasModesIF::MODE_INFO, (1u << 16) | 7401u);
}

// The general clearCommand and the direct ModeMessage::clear must have the same effect: the id is
// reset while both parameters stay.
TEST(ModeMessageTest, ClearOfModeMessagesResetsTheCommandId) {
  for (CommandId id : {0x0101, 0x01F1, 0x0102, 0x0104, 0x0108}) {
    CommandMessage message(id, 5, 6);
    message.clearCommand();
    expectMessage(message, CommandMessageIF::CMD_NONE, 5, 6);
    CommandMessage direct(id, 5, 6);
    ModeMessage::clear(&direct);
    expectMessage(direct, CommandMessageIF::CMD_NONE, 5, 6);
  }
}

// Six of the ids refer to a stored table that has to be freed with the message; for the other five
// the first parameter must not be taken as a store id, even though it matches an existing entry
// here. The first two parameters are zeroed in either case, and the third is left as it was.
TEST(ModeSequenceMessageTest, ClearFreesTheTableAndZeroesTheMessage) {
  PoolManager ipcStore{objects::IPC_STORE, {{20, 16}}};
  struct Case {
    CommandId id;
    bool freesStore;
  };
  const Case cases[] = {{0x0301, true},  {0x0302, true},  {0x0309, true},  {0x030A, true},
                        {0x030B, true},  {0x030C, true},  {0x0303, false}, {0x0304, false},
                        {0x0308, false}, {0x030D, false}, {0x03F0, false}};
  for (const Case& c : cases) {
    // Each case stores its own data, so whether the entry survives depends on that case's command
    // alone.
    StoreId id = INVALID_STORE_ID;
    const uint8_t data[2] = {1, 2};
    ASSERT_EQ(ipcStore.storeData(&id, data, sizeof(data)), RESULT_OK);
    CommandMessage message(c.id, id, 0x55);
    message.setParameter3(0x66);
    message.clearCommand();  // through the category's installed routine
    EXPECT_EQ(ipcStore.hasEntry(id), !c.freesStore) << std::hex << c.id;
    expectMessage(message, CommandMessageIF::CMD_NONE, 0, 0);
    EXPECT_EQ(message.getParameter3(), 0x66u);
    // Releases what the cases that free nothing have left in the store. The result is ignored
    // because in the other cases the entry is already gone.
    ipcStore.deleteData(id);
  }
}

// No IPC store is registered in this test, so 0x0301, which would free its table, has nowhere to
// free it. The message must be reset all the same, and a null message must be tolerated.
TEST(ModeSequenceMessageTest, ClearWithoutStoreOnlyZeroes) {
  EXPECT_TRUE(ModeSequenceMessage::installClear()) << "installed at start-up";
  CommandMessage message(0x0301, 0x10001, 7);
  ModeSequenceMessage::clear(&message);
  expectMessage(message, CommandMessageIF::CMD_NONE, 0, 0);
  ModeSequenceMessage::clear(nullptr);
}

}  // namespace
