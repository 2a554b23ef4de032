/*
 * Exercises the health of objects on three levels: the table that maps object ids to states, the
 * helper that changes an entry and tells others, and a device that takes health commands from its
 * queue. A change runs from a command message through the owner's setHealthState to applyHealth,
 * which updates the table, raises an event and informs the parent queue if the state differs. The
 * tests read the outcome at these ends. Tables, managers and stores are found through the object
 * manager under fixed ids, so a health table has to exist before a helper is initialized. Where a
 * DeviceThread runs, results arrive from another thread and are polled for with a deadline.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/MutexIF.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthDevice.h"
#include "framework/fdir/health/HealthHelper.h"
#include "framework/fdir/health/HealthMessage.h"
#include "framework/fdir/health/HealthTable.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/LoopbackClient.h"

using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;
using testsupport::waitFor;

namespace {

constexpr ObjectId DEVICE_ID = 0x44330001;
constexpr ObjectId OTHER_ID = 0x44330002;

// The messages are taken out of the queue, so a second call returns only what arrived in between.
std::vector<CommandMessage> drainCommands(MessageQueueIF* queue) {
  std::vector<CommandMessage> received;
  CommandMessage message;
  while (queue->receiveMessage(&message) == RESULT_OK) {
    received.push_back(message);
  }
  return received;
}

// ----------------------------------------------------------------------------- table

class HealthTableTest : public testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so every test starts with an empty table,
  // reachable under HEALTH_TABLE through the object manager.
  HealthTable table{objects::HEALTH_TABLE};
};

// An unregistered id reads as HEALTH_OK, so a healthy answer does not prove that an entry exists;
// hasHealthEntry tells the two apart. Setting such an id creates nothing, and removing it reports
// RESULT_FAILED.
TEST_F(HealthTableTest, AbsentIdReadsOkAndIsNotWritten) {
  EXPECT_FALSE(table.hasHealthEntry(DEVICE_ID));
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_OK);
  table.setHealthOf(DEVICE_ID, HEALTH_FAULTY);
  EXPECT_FALSE(table.hasHealthEntry(DEVICE_ID));
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_OK);
  EXPECT_EQ(table.removeHealthEntry(DEVICE_ID), RESULT_FAILED);
  EXPECT_EQ(ObjectManager::singleton()->findObjectAs<HealthTableIF>(objects::HEALTH_TABLE), &table);
}

// The second registration offers a different state from the first, which shows that a duplicate is
// refused without overwriting. An existing entry is changed through setHealthOf.
TEST_F(HealthTableTest, SecondRegistrationFailsAndKeepsTheEntry) {
  ASSERT_EQ(table.registerHealth(DEVICE_ID, HEALTH_FAULTY), RESULT_OK);
  EXPECT_EQ(table.registerHealth(DEVICE_ID, HEALTH_OK), RESULT_FAILED);
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_FAULTY);
  table.setHealthOf(DEVICE_ID, HEALTH_RECOVERY_NEEDED);
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_RECOVERY_NEEDED);
  EXPECT_EQ(table.removeHealthEntry(DEVICE_ID), RESULT_OK);
  EXPECT_FALSE(table.hasHealthEntry(DEVICE_ID));
}

// The ById forms read the state from the table, the State forms take it as an argument, and both
// must agree. HEALTH_RECOVERY_NEEDED counts as faulty but not permanently so.
// HEALTH_EXTERNALLY_CONTROLLED is neither healthy nor faulty, and is the one state here that is
// not commandable.
TEST_F(HealthTableTest, PredicatesPerState) {
  struct Case {
    HealthState state;
    bool healthy, faulty, permanentlyFaulty, commandable;
  };
  const Case cases[] = {
      {HEALTH_FAULTY, false, true, false, true},
      {HEALTH_OK, true, false, false, true},
      {HEALTH_EXTERNALLY_CONTROLLED, false, false, false, false},
      {HEALTH_RECOVERY_NEEDED, false, true, false, true},
      {HEALTH_FAULTY_PERMANENTLY, false, true, true, true},
  };
  ASSERT_EQ(table.registerHealth(DEVICE_ID), RESULT_OK);
  for (const Case& c : cases) {
    table.setHealthOf(DEVICE_ID, c.state);
    SCOPED_TRACE(static_cast<int>(c.state));
    EXPECT_EQ(table.isHealthyById(DEVICE_ID), c.healthy);
    EXPECT_EQ(table.isHealthyState(c.state), c.healthy);
    EXPECT_EQ(table.isFaultyById(DEVICE_ID), c.faulty);
    EXPECT_EQ(table.isPermanentlyFaultyById(DEVICE_ID), c.permanentlyFaulty);
    EXPECT_EQ(table.isPermanentlyFaultyState(c.state), c.permanentlyFaulty);
    EXPECT_EQ(table.isCommandableById(DEVICE_ID), c.commandable);
    EXPECT_EQ(table.isCommandableState(c.state), c.commandable);
  }
}

// A dump is a two-byte entry count followed by five bytes per entry, four for the id and one for
// the state, so two entries take 2 + 2 * 5 = 12 bytes. The higher id is registered first, which
// shows that the order comes from the ids and not from insertion.
TEST_F(HealthTableTest, DumpIsBigEndianInAscendingId) {
  ASSERT_EQ(table.registerHealth(0x44000002, HEALTH_FAULTY_PERMANENTLY), RESULT_OK);
  ASSERT_EQ(table.registerHealth(0x01020304, HEALTH_EXTERNALLY_CONTROLLED), RESULT_OK);
  ASSERT_EQ(table.getDumpSize(), 12u);
  // Two bytes longer than the dump and prefilled, so that a write past the last entry would show.
  // printAll is told the full 14 bytes and has to stop by itself after 12.
  std::array<uint8_t, 14> buffer{};
  buffer.fill(0xEE);
  CaptureStdout capture;
  table.printAll(buffer.data(), buffer.size());
  capture.stop();
  EXPECT_EQ(capture.text(), "");
  const std::array<uint8_t, 14> expected{0x00, 0x02, 0x01, 0x02, 0x03, 0x04, 0x02,
                                         0x44, 0x00, 0x00, 0x02, 0x04, 0xEE, 0xEE};
  EXPECT_EQ(buffer, expected);
}

// The count in front is the number of entries in the table, not the number that fitted. With
// maxSize 9, the count, one id and one state take 2 + 4 + 1 = 7 bytes; the next id needs four more
// and only two are left, so the dump ends there while its header still says 2. A reader of a short
// dump cannot rely on the count.
TEST_F(HealthTableTest, DumpStopsSilentlyAtTheFirstFieldThatDoesNotFit) {
  ASSERT_EQ(table.registerHealth(0x10, HEALTH_FAULTY), RESULT_OK);
  ASSERT_EQ(table.registerHealth(0x20, HEALTH_OK), RESULT_OK);
  struct Case {
    size_t maxSize;
    std::vector<uint8_t> written;
  };
  const std::vector<uint8_t> full{0, 2, 0, 0, 0, 0x10, 0, 0, 0, 0, 0x20, 1};
  const Case cases[] = {
      {2, {0, 2}},
      {9, {0, 2, 0, 0, 0, 0x10, 0}},  // count and one entry and a half: the first entry only
      {11, {0, 2, 0, 0, 0, 0x10, 0, 0, 0, 0, 0x20}},  // an id fits, its state does not
      {12, full},
  };
  for (const Case& c : cases) {
    // Larger than each maxSize in the cases, so that a write beyond the limit lands inside the
    // vector, where the comparison with the padded expectation finds it.
    std::vector<uint8_t> buffer(16, 0xEE);
    CaptureStdout capture;
    table.printAll(buffer.data(), c.maxSize);
    capture.stop();
    EXPECT_EQ(capture.text(), "") << c.maxSize;
    std::vector<uint8_t> expected = c.written;
    expected.resize(16, 0xEE);
    EXPECT_EQ(buffer, expected) << c.maxSize;
  }
}

// When not even the two-byte count fits, a warning is logged and the buffer stays untouched,
// unlike the silent stop at a later field.
TEST_F(HealthTableTest, DumpWithoutRoomForTheCountWarns) {
  ASSERT_EQ(table.registerHealth(0x10, HEALTH_FAULTY), RESULT_OK);
  for (size_t maxSize : {size_t{0}, size_t{1}}) {
    uint8_t buffer[2] = {0xEE, 0xEE};
    CaptureStdout capture;
    table.printAll(buffer, maxSize);
    capture.stop();
    EXPECT_EQ(logMessagesWithLevel(capture.text()),
              std::vector<std::string>{
                  "WARNING: HealthTable::printAll: Serialization of health table failed"});
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[1], 0xEE);
  }
  CaptureStdout capture;
  // A null buffer ends in one logged line as well, however large the stated size is.
  table.printAll(nullptr, 100);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()).size(), 1u);
}

// iterateEntries returns true when there is nothing left to hand out, and then leaves the entry as
// it was; false means that an entry was delivered. The position is kept in the table and not by
// the caller, and passing true moves it back to the lowest id.
TEST_F(HealthTableTest, IterationAndRemoval) {
  HealthEntry entry{0, HEALTH_OK};
  EXPECT_TRUE(table.iterateEntries(&entry, true));
  EXPECT_TRUE(table.iterateEntries(&entry));
  EXPECT_EQ(entry.first, 0u);

  ASSERT_EQ(table.registerHealth(0x30, HEALTH_FAULTY), RESULT_OK);
  ASSERT_EQ(table.registerHealth(0x10, HEALTH_OK), RESULT_OK);
  ASSERT_EQ(table.registerHealth(0x20, HEALTH_RECOVERY_NEEDED), RESULT_OK);
  std::vector<HealthEntry> seen;
  // Must be true for the first call and false afterwards. If it stayed true, each call would
  // deliver 0x10 again and the loop would not end.
  bool reset = true;
  while (!table.iterateEntries(&entry, reset)) {
    reset = false;
    seen.push_back(entry);
  }
  const std::vector<HealthEntry> expected{
      {0x10, HEALTH_OK}, {0x20, HEALTH_RECOVERY_NEEDED}, {0x30, HEALTH_FAULTY}};
  EXPECT_EQ(seen, expected);

  // A removal ends the iteration in progress, even when it erased the entry at the position.
  ASSERT_FALSE(table.iterateEntries(&entry, true));
  // The call above delivered 0x10, so 0x20 is the entry due next, and removing it hits the
  // iteration's own position.
  ASSERT_EQ(table.removeHealthEntry(0x20), RESULT_OK);
  // Overwritten so that the check below can tell an untouched entry from the 0x10 delivered
  // before.
  entry = {0, HEALTH_OK};
  EXPECT_TRUE(table.iterateEntries(&entry));
  EXPECT_EQ(entry.first, 0u);
  ASSERT_FALSE(table.iterateEntries(&entry, true));
  EXPECT_EQ(entry.first, 0x10u);
  ASSERT_FALSE(table.iterateEntries(&entry));
  EXPECT_EQ(entry.first, 0x30u);
  EXPECT_TRUE(table.iterateEntries(&entry));
}

// Four threads register 200 ids each, change them and move the shared iteration position at the
// same time. Their id ranges do not overlap: the first thread uses 0x1000 to 0x10C7 and the second
// starts at 0x2000. A registration can therefore not fail as a duplicate.
TEST_F(HealthTableTest, TasksShareTheTable) {
  constexpr int THREADS = 4;
  constexpr ObjectId PER_THREAD = 200;
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < THREADS; t++) {
    threads.emplace_back([&, t] {
      // Holds the early threads back until all are created, so that they compete for the lock
      // instead of running one after the other.
      while (!go) {
        std::this_thread::yield();
      }
      for (ObjectId i = 0; i < PER_THREAD; i++) {
        ObjectId id = 0x1000 * (t + 1) + i;
        // A call waits at most 20 ms for the lock: on a loaded machine a thread preempted while
        // holding it makes the others time out, which leaves the map alone. A timed-out step is
        // repeated; any other result, or a change that never shows, is a fault.
        ReturnCode registered = MutexIF::MUTEX_TIMEOUT;
        EXPECT_TRUE(waitFor([&] {
          registered = table.registerHealth(id);
          return registered != MutexIF::MUTEX_TIMEOUT;
        }));
        EXPECT_EQ(registered, RESULT_OK);
        EXPECT_TRUE(waitFor([&] {
          // Reading the state back is how the loop notices that a write has timed out.
          table.setHealthOf(id, HEALTH_FAULTY);
          return table.getHealthOf(id) == HEALTH_FAULTY;
        }));
        HealthEntry entry;
        // The result is ignored, because the other threads move the same position and what is
        // delivered cannot be predicted. The point is that iterating, with a restart on every
        // seventh pass, does no harm to concurrent changes.
        table.iterateEntries(&entry, (i % 7) == 0);
        (void)table.getDumpSize();
      }
    });
  }
  go = true;
  for (auto& thread : threads) {
    thread.join();
  }
  // 4 * 200 = 800 entries give 2 + 5 * 800 = 4002 bytes. The threads have been joined, so no call
  // from here on has to compete for the lock.
  EXPECT_EQ(table.getDumpSize(), 2u + 5u * THREADS * PER_THREAD);
  std::vector<uint8_t> dump(table.getDumpSize());
  table.printAll(dump.data(), dump.size());
  EXPECT_EQ(dump[0] << 8 | dump[1], THREADS * PER_THREAD);
  // Starts behind the count and moves one entry at a time; the state is the fifth byte of an
  // entry, at offset + 4.
  for (size_t offset = 2; offset < dump.size(); offset += 5) {
    EXPECT_EQ(dump[offset + 4], HEALTH_FAULTY);
  }
}

// ----------------------------------------------------------------------------- helper

// An object with a health and a command queue of its own.
class HealthOwner : public SystemObject, public HasHealthIF {
 public:
  // The helper is constructed while queue is still null, and getCommandQueueId dereferences it.
  // The queue id may therefore be asked for only once this body has run.
  explicit HealthOwner(ObjectId id) : SystemObject(id), helper(this, id) {
    queue = QueueFactory::singleton()->newMessageQueue(5);
  }
  // This body runs before the members are destroyed, so the helper, whose destructor gives up its
  // table entry, outlives the queue.
  ~HealthOwner() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  // With refuse set, nothing is changed, and the code returned here becomes the rejection reason
  // in the reply to the commander.
  ReturnCode setHealthState(HealthState health) override {
    if (refuse) {
      return HEALTH_STATE_REJECTED;
    }
    return helper.applyHealth(health);
  }
  HealthState getHealthState() override { return helper.getHealth(); }

  MessageQueueIF* queue = nullptr;
  bool refuse = false;
  HealthHelper helper;
};

// The real event manager with one listener that takes every event.
class HealthHelperTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test builds its own event manager, so whatever is remembered about the queue of an
    // earlier one has to go before the first event is raised.
    EventManagerIF::resetEventQueueCache();
    ASSERT_EQ(eventManager.addListener(eventListener->getQueueId(), true), RESULT_OK);
  }
  // Runs after the test body, so a DeviceThread declared there has already been joined and no
  // longer uses these queues.
  void TearDown() override {
    factory->destroyMessageQueue(eventListener);
    factory->destroyMessageQueue(parent);
    factory->destroyMessageQueue(commander);
  }

  // Raised events wait at the manager until performOperation passes them on to the listener, so
  // this runs one pass on the calling thread and then empties the listener's queue. Each call
  // returns only the events that came since the last one.
  std::vector<EventMessage> events() {
    CaptureStdout capture;  // the manager prints every event
    eventManager.performOperation(0);
    capture.stop();
    std::vector<EventMessage> received;
    EventMessage message;
    while (eventListener->receiveMessage(&message) == RESULT_OK) {
      received.push_back(message);
    }
    return received;
  }

  // Parameter 1 carries the new state and parameter 2 the one before it. The id is also compared
  // with a literal number, so a renumbering of the event would be noticed.
  static void expectHealthInfo(const EventMessage& event, ObjectId reporter, HealthState health,
                               HealthState previous) {
    EXPECT_EQ(event.readEvent(), HasHealthIF::HEALTH_INFO);
    EXPECT_EQ(event.readEventId(), 7506);
    EXPECT_EQ(event.readSeverity(), SEVERITY_INFO);
    EXPECT_EQ(event.readReporter(), reporter);
    EXPECT_EQ(event.readParameter1(), static_cast<uint32_t>(health));
    EXPECT_EQ(event.readParameter2(), static_cast<uint32_t>(previous));
  }

  // Declared first because the queue members below use it in their initializers, and members are
  // initialized in the order of declaration.
  QueueFactory* factory = QueueFactory::singleton();
  HealthTable table{objects::HEALTH_TABLE};
  EventManager eventManager{objects::EVENT_MANAGER};
  MessageQueueIF* eventListener = factory->newMessageQueue(20, EventMessage::EVENT_MESSAGE_SIZE);
  MessageQueueIF* parent = factory->newMessageQueue(10);
  MessageQueueIF* commander = factory->newMessageQueue(10);
};

// The inner scope ends the owner while the table lives on, which makes the effect of the helper's
// destructor visible. The second initialize fails because the id is already registered, but the
// helper still owns the entry from the first call and removes it.
TEST_F(HealthHelperTest, InitializeRegistersOnceAndTheDestructorRemoves) {
  {
    HealthOwner owner(DEVICE_ID);
    ASSERT_EQ(owner.helper.initialize(), RESULT_OK);
    EXPECT_TRUE(table.hasHealthEntry(DEVICE_ID));
    EXPECT_EQ(owner.helper.initialize(), RESULT_FAILED);
  }
  EXPECT_FALSE(table.hasHealthEntry(DEVICE_ID));
}

// A helper removes an entry only if its own registration made it. If the refused twin erased the
// shared id at the end of its scope, the first helper would go on with an absent entry, which
// reads as HEALTH_OK and would hide the fault.
TEST_F(HealthHelperTest, HelperWhoseRegistrationFailedLeavesTheEntryOfItsTwin) {
  HealthOwner owner(DEVICE_ID);
  ASSERT_EQ(owner.helper.initialize(), RESULT_OK);
  ASSERT_EQ(owner.setHealthState(HEALTH_FAULTY), RESULT_OK);
  {
    // A second helper for the same id, as a misconfigured owner would make.
    HealthHelper twin(&owner, DEVICE_ID);
    EXPECT_EQ(twin.initialize(), RESULT_FAILED);
  }
  EXPECT_TRUE(table.hasHealthEntry(DEVICE_ID));
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_FAULTY);
}

// The helper looks its owner up by id, so a valid pointer alone is not enough. The lookup fails
// before a table entry is made.
TEST_F(HealthHelperTest, MissingOwnerFailsInitialisation) {
  HealthOwner owner(DEVICE_ID);
  HealthHelper unknown(&owner, OTHER_ID);  // no object under this id
  CaptureStdout capture;
  EXPECT_EQ(unknown.initialize(), ObjectManagerIF::OBJECT_MISSING);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            std::vector<std::string>{
                "ERROR: HealthHelper::initialize: Owner has to implement ReportingProxyIF."});
  EXPECT_FALSE(table.hasHealthEntry(OTHER_ID));
}

TEST_F(HealthHelperTest, ChangeIsAnnouncedWrittenAndReportedToTheParent) {
  HealthOwner owner(DEVICE_ID);
  ASSERT_EQ(owner.helper.initialize(parent->getQueueId()), RESULT_OK);

  // HEALTH_OK before and HEALTH_EXTERNALLY_CONTROLLED after is a real change, so it shows in the
  // table, the parent's queue and the event. The message to the parent has the owner's queue as
  // its sender, which tells the parent whose health it is.
  ASSERT_EQ(owner.setHealthState(HEALTH_EXTERNALLY_CONTROLLED), RESULT_OK);
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_EXTERNALLY_CONTROLLED);
  EXPECT_EQ(owner.getHealthState(), HEALTH_EXTERNALLY_CONTROLLED);
  auto toParent = drainCommands(parent);
  ASSERT_EQ(toParent.size(), 1u);
  EXPECT_EQ(toParent[0].getCommandId(), HealthMessage::HEALTH_REPLY_INFO);
  EXPECT_EQ(HealthMessage::getHealth(&toParent[0]), HEALTH_EXTERNALLY_CONTROLLED);
  EXPECT_EQ(HealthMessage::getPreviousHealth(&toParent[0]), HEALTH_OK);
  EXPECT_EQ(toParent[0].getSenderId(), owner.getCommandQueueId());
  auto raised = events();
  ASSERT_EQ(raised.size(), 1u);
  expectHealthInfo(raised[0], DEVICE_ID, HEALTH_EXTERNALLY_CONTROLLED, HEALTH_OK);

  // The same state again: announced, but the parent hears nothing.
  ASSERT_EQ(owner.setHealthState(HEALTH_EXTERNALLY_CONTROLLED), RESULT_OK);
  EXPECT_TRUE(drainCommands(parent).empty());
  raised = events();
  ASSERT_EQ(raised.size(), 1u);
  expectHealthInfo(raised[0], DEVICE_ID, HEALTH_EXTERNALLY_CONTROLLED,
                   HEALTH_EXTERNALLY_CONTROLLED);
}

// The parent queue exists but its id is not given to initialize, so the change is written and
// announced without a message to it.
TEST_F(HealthHelperTest, NoParentNoReport) {
  HealthOwner owner(DEVICE_ID);
  ASSERT_EQ(owner.helper.initialize(), RESULT_OK);
  ASSERT_EQ(owner.setHealthState(HEALTH_FAULTY), RESULT_OK);
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_FAULTY);
  EXPECT_TRUE(drainCommands(parent).empty());
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(HealthHelperTest, ApplyHealthRefusesWhatItCannotDo) {
  HealthOwner owner(DEVICE_ID);
  // Before initialize there is no table entry to change: a failure, not a silent success.
  EXPECT_EQ(owner.helper.applyHealth(HEALTH_FAULTY), ObjectManagerIF::OBJECT_MISSING);
  ASSERT_EQ(owner.helper.initialize(parent->getQueueId()), RESULT_OK);
  // The states end at 4, HEALTH_FAULTY_PERMANENTLY, so 5 is the first value above the range and -1
  // lies below it. Both are refused before the table, the parent or an event is touched.
  EXPECT_EQ(owner.helper.applyHealth(static_cast<HealthState>(5)),
            HasHealthIF::HEALTH_STATE_REJECTED);
  EXPECT_EQ(owner.helper.applyHealth(static_cast<HealthState>(-1)),
            HasHealthIF::HEALTH_STATE_REJECTED);
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_OK);
  EXPECT_TRUE(drainCommands(parent).empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(HealthHelperTest, ParentQueueGoneOnlyPrintsADebugLine) {
  HealthOwner owner(DEVICE_ID);
  MessageQueueIF* gone = factory->newMessageQueue(1);
  QueueId goneId = gone->getQueueId();
  // Destroyed right away, so that goneId names a queue that no longer exists. Failing to inform
  // the parent does not undo the change: setHealthState still returns RESULT_OK and the table
  // holds the new state.
  factory->destroyMessageQueue(gone);
  ASSERT_EQ(owner.helper.initialize(goneId), RESULT_OK);
  CaptureStdout capture;
  EXPECT_EQ(owner.setHealthState(HEALTH_FAULTY), RESULT_OK);
  capture.stop();
  auto lines = logMessagesWithLevel(capture.text());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "DEBUG: HealthHelper::informParent: sending health reply failed."),
            lines.end())
      << capture.text();
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_FAULTY);
}

// Uses no fixture, so no health table is registered. The owner registers itself under DEVICE_ID,
// which lets the lookup of the owner succeed and leaves the table as the one thing missing.
TEST(HealthHelperNoTable, MissingTableFailsInitialisation) {
  class Owner : public SystemObject, public HasHealthIF {
   public:
    Owner() : SystemObject(DEVICE_ID) {}
    QueueId getCommandQueueId() const override { return NO_QUEUE; }
    ReturnCode setHealthState(HealthState) override { return RESULT_OK; }
    HealthState getHealthState() override { return HEALTH_OK; }
  } owner;
  HealthHelper helper(&owner, DEVICE_ID);
  CaptureStdout capture;
  EXPECT_EQ(helper.initialize(), ObjectManagerIF::OBJECT_MISSING);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            std::vector<std::string>{"ERROR: HealthHelper::initialize: Health table object "
                                     "needsto be created in factory."});
  // Without a table the helper answers as the table does for an absent id.
  EXPECT_EQ(helper.getHealth(), HEALTH_OK);
  EXPECT_THROW(HealthHelper(nullptr, DEVICE_ID), std::invalid_argument);
}

// --------------------------------------------------------------- commands through a task

// Runs the device's cycle on a thread of its own, as its task would.
class DeviceThread {
 public:
  // The device is captured by reference and must outlive this object. The thread starts cycling at
  // once, so the tests call initialize on the device first.
  explicit DeviceThread(HealthDevice& device)
      : thread([this, &device] {
          while (!stop) {
            device.performOperation(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  // Destroying a std::thread that is still joinable terminates the program, so the thread is told
  // to stop and then joined.
  ~DeviceThread() {
    stop = true;
    thread.join();
  }

 private:
  // Declared before thread, so that it is initialized by the time the new thread reads it.
  std::atomic<bool> stop{false};
  std::thread thread;
};

class HealthDeviceTest : public HealthHelperTest {
 protected:
  // Taken by value so that temporaries can be passed, although sendMessageToQueue wants a pointer.
  // Passing NO_QUEUE as the sender makes a command that cannot be answered.
  ReturnCode command(CommandMessage message, QueueId from) {
    return sendMessageToQueue(device.getCommandQueueId(), &message, from);
  }
  // Waits for what the device's thread sends to `queue`.
  static std::vector<CommandMessage> awaitCommands(MessageQueueIF* queue, size_t count) {
    // Gathered over several polls, because messages may arrive one by one. The result can hold
    // more than count if others were waiting, or fewer once ten seconds have passed, so callers
    // check the size.
    std::vector<CommandMessage> received;
    waitFor(
        [&] {
          auto more = drainCommands(queue);
          received.insert(received.end(), more.begin(), more.end());
          return received.size() >= count;
        },
        std::chrono::seconds(10));
    return received;
  }
  // Base class members are built first and destroyed last, so parent is valid here and the table
  // outlives the device.
  HealthDevice device{DEVICE_ID, parent->getQueueId()};
};

TEST_F(HealthDeviceTest, SetCommandAnsweredAndParentInformed) {
  ASSERT_EQ(device.initialize(), RESULT_OK);
  DeviceThread running(device);
  CommandMessage set;
  HealthMessage::setHealthMessage(&set, HealthMessage::HEALTH_CMD_SET,
                                  HEALTH_EXTERNALLY_CONTROLLED);
  ASSERT_EQ(command(set, commander->getQueueId()), RESULT_OK);

  auto replies = awaitCommands(commander, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getCommandId(), HealthMessage::HEALTH_REPLY_SET_DONE);
  EXPECT_EQ(replies[0].getSenderId(), device.getCommandQueueId());
  auto info = awaitCommands(parent, 1);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].getCommandId(), HealthMessage::HEALTH_REPLY_INFO);
  // The new state comes first and the previous one second: 2 is HEALTH_EXTERNALLY_CONTROLLED and 1
  // is HEALTH_OK.
  EXPECT_EQ(info[0].getParameter(), 2u);
  EXPECT_EQ(info[0].getParameter2(), 1u);
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_EXTERNALLY_CONTROLLED);
  EXPECT_EQ(device.getHealthState(), HEALTH_EXTERNALLY_CONTROLLED);
}

TEST_F(HealthDeviceTest, UnknownStatesAreRejectedAndChangeNothing) {
  ASSERT_EQ(device.initialize(), RESULT_OK);
  DeviceThread running(device);
  // The wide values guard against truncation: 0x101 cut to eight bits would be 1, HEALTH_OK, and
  // would be accepted. The check has to see the full parameter.
  for (uint32_t raw : {5u, 0x7Fu, 0xFFu, 0x101u, 0xFFFFFFFFu}) {
    CommandMessage set(HealthMessage::HEALTH_CMD_SET, raw, 0);
    ASSERT_EQ(command(set, commander->getQueueId()), RESULT_OK);
    // Each reply is awaited before the next command is sent, so a failure can be tied to one raw
    // value.
    auto replies = awaitCommands(commander, 1);
    ASSERT_EQ(replies.size(), 1u) << std::hex << raw;
    EXPECT_EQ(replies[0].getCommandId(), CommandMessageIF::REPLY_REJECTED);
    EXPECT_EQ(replies[0].getParameter(), 0x1702u);
    EXPECT_EQ(replies[0].getParameter2(), 0x0201u);
  }
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_OK);
  EXPECT_TRUE(drainCommands(parent).empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(HealthDeviceTest, AnnounceAndAnonymousSetGetNoAnswer) {
  ASSERT_EQ(device.initialize(), RESULT_OK);
  DeviceThread running(device);
  ASSERT_EQ(command(CommandMessage(HealthMessage::HEALTH_CMD_SET, HEALTH_FAULTY, 0), NO_QUEUE),
            RESULT_OK);
  // There is no reply to wait for, so the table shows when the command has been carried out.
  ASSERT_TRUE(waitFor([&] { return table.getHealthOf(DEVICE_ID) == HEALTH_FAULTY; }));
  ASSERT_EQ(
      command(CommandMessage(HealthMessage::HEALTH_CMD_ANNOUNCE, 0, 0), commander->getQueueId()),
      RESULT_OK);
  std::vector<EventMessage> raised;
  ASSERT_TRUE(waitFor([&] {
    auto more = events();
    raised.insert(raised.end(), more.begin(), more.end());
    return raised.size() >= 2;
  }));
  expectHealthInfo(raised[0], DEVICE_ID, HEALTH_FAULTY, HEALTH_OK);
  // An announcement changes nothing, so its event has the current state in both parameters.
  expectHealthInfo(raised[1], DEVICE_ID, HEALTH_FAULTY, HEALTH_FAULTY);
  EXPECT_TRUE(drainCommands(commander).empty());
  // Two events but one message: the announcement does not go to the parent.
  auto info = awaitCommands(parent, 1);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].getParameter(), static_cast<uint32_t>(HEALTH_FAULTY));
}

TEST_F(HealthDeviceTest, OtherMessagesAreDroppedAndTheirStoreDataFreed) {
  // Registered as the IPC store, so that dropping a message can find the data it refers to and
  // free it. Otherwise the entry would stay occupied with nobody left to release it.
  PoolManager ipcStore{objects::IPC_STORE, {{4, 16}}};
  ASSERT_EQ(device.initialize(), RESULT_OK);
  StoreId stored = INVALID_STORE_ID;
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(ipcStore.storeData(&stored, data, sizeof(data)), RESULT_OK);

  // A mode command and a store-carrying command the device has no use for.
  ASSERT_EQ(command(CommandMessage(0x0101, 1, 0), commander->getQueueId()), RESULT_OK);
  // Called directly instead of through a DeviceThread, so that the result for each single message
  // can be checked.
  EXPECT_EQ(device.performOperation(0), RESULT_FAILED);
  ASSERT_EQ(command(CommandMessage(0x0B03, 0, stored), commander->getQueueId()), RESULT_OK);
  EXPECT_EQ(device.performOperation(0), RESULT_FAILED);
  EXPECT_FALSE(ipcStore.hasEntry(stored));
  EXPECT_EQ(device.performOperation(0), MessageQueueIF::QUEUE_EMPTY);
  EXPECT_TRUE(drainCommands(commander).empty());
  EXPECT_TRUE(drainCommands(parent).empty());
}

TEST_F(HealthDeviceTest, ShortMessagesAreRefusedUnread) {
  ASSERT_EQ(device.initialize(), RESULT_OK);
  // Shorter than a command message with its first parameter: the state is missing.
  for (size_t length : {size_t{4}, size_t{6}, size_t{9}}) {
    // The state is written in full and then cut off by the length, so the device must go by the
    // received length and not act on a command whose state did not arrive.
    CommandMessage set(HealthMessage::HEALTH_CMD_SET, HEALTH_FAULTY, 0);
    set.setMessageLength(length);
    ASSERT_EQ(sendMessageToQueue(device.getCommandQueueId(), &set, commander->getQueueId()),
              RESULT_OK);
    EXPECT_NE(device.performOperation(0), RESULT_OK) << length;
  }
  // The refused messages were consumed and not left to be read again in the next cycle.
  EXPECT_EQ(device.performOperation(0), MessageQueueIF::QUEUE_EMPTY);
  EXPECT_EQ(table.getHealthOf(DEVICE_ID), HEALTH_OK);
  EXPECT_TRUE(drainCommands(commander).empty());
  EXPECT_TRUE(drainCommands(parent).empty());
}

TEST_F(HealthDeviceTest, RefusingOwnerAnswersWithItsCode) {
  // DEVICE_ID belongs to the fixture's device, so this owner takes the other id.
  HealthOwner owner(OTHER_ID);
  ASSERT_EQ(owner.helper.initialize(), RESULT_OK);
  owner.refuse = true;
  CommandMessage set(HealthMessage::HEALTH_CMD_SET, HEALTH_FAULTY, 0);
  // The message bypasses the queue, so the sender that sending would fill in is set by hand.
  // RESULT_OK from the dispatch means that the message was handled, not that the state was
  // accepted; the refusal travels in the reply.
  set.setSenderId(commander->getQueueId());
  EXPECT_EQ(owner.helper.dispatchHealthMessage(&set), RESULT_OK);
  auto replies = drainCommands(commander);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getRejectionReason(), HasHealthIF::HEALTH_STATE_REJECTED);
  EXPECT_EQ(replies[0].getSenderId(), owner.getCommandQueueId());
  EXPECT_EQ(table.getHealthOf(OTHER_ID), HEALTH_OK);
}

// Clearing through the message and clearing through HealthMessage directly must agree: the command
// id is reset and the parameters 3 and 4 stay.
TEST(HealthMessageTest, ClearSetsOnlyTheCommandIdToZero) {
  for (CommandId id : {HealthMessage::HEALTH_CMD_SET, HealthMessage::HEALTH_CMD_ANNOUNCE,
                       HealthMessage::HEALTH_REPLY_INFO, HealthMessage::HEALTH_REPLY_SET_DONE}) {
    CommandMessage message(id, 3, 4);
    message.clearCommand();
    EXPECT_EQ(message.getCommandId(), CommandMessageIF::CMD_NONE);
    EXPECT_EQ(message.getParameter(), 3u);
    CommandMessage direct(id, 3, 4);
    HealthMessage::clear(&direct);
    EXPECT_EQ(direct.getCommandId(), CommandMessageIF::CMD_NONE);
    EXPECT_EQ(direct.getParameter2(), 4u);
  }
}

}  // namespace
