/*
 * Checks the object registry, its two-phase start-up and the raising of events. Objects enter one
 * process-wide registry from the SystemObject constructor and leave it on destruction, so the
 * tests share that registry and rely on scope to clean up. Start-up tests fill a plan, install
 * produceFromPlan, run initialize() and compare the journal and the captured log with what the
 * plan implies. Event tests register a fake under the event manager's id and read back from its
 * queue what a Reporter raised. The looked-up queue id is cached outside these objects, so the
 * EventRaising fixture resets it around each test.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/MessageQueue.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;

namespace {

constexpr ObjectId CORE_CONTROLLER = 0x43000003;

// Records every phase call into one shared journal.
struct Journal {
  // Entries read "init <id>" or "check <id>" with the id in decimal, in the order the calls were
  // made.
  std::vector<std::string> calls;
};

// A SystemObject whose two phase results are chosen by the test. The journal is borrowed and must
// outlive the phase calls. With doRegister false the object carries its id without entering the
// registry.
class RecordingObject : public SystemObject {
 public:
  RecordingObject(ObjectId id, Journal* journal, ReturnCode initResult = RESULT_OK,
                  ReturnCode checkResult = RESULT_OK, bool doRegister = true)
      : SystemObject(id, doRegister),
        journal(journal),
        initResult(initResult),
        checkResult(checkResult) {}

  ReturnCode initialize() override {
    // The entry is written before the result is returned, so a failing phase is journalled too. Id
    // 0x10 gives "init 16".
    journal->calls.push_back("init " + std::to_string(getIdentifier()));
    return initResult;
  }
  ReturnCode checkConnections() override {
    journal->calls.push_back("check " + std::to_string(getIdentifier()));
    return checkResult;
  }

 private:
  Journal* journal;
  ReturnCode initResult;
  ReturnCode checkResult;
};

// Shares no base with SystemObject, so a registered object has this interface only if its own
// class adds it.
class OtherInterface {
 public:
  virtual ~OtherInterface() = default;
  virtual int value() = 0;
};

class ObjectWithInterface : public SystemObject, public OtherInterface {
 public:
  explicit ObjectWithInterface(ObjectId id) : SystemObject(id) {}
  int value() override { return 42; }
};

// The produce function builds into this list; the fixture destroys what it built.
struct Production {
  // Declared before objects and therefore destroyed after them, since the objects keep a pointer
  // to it.
  Journal journal;
  // Destroying these takes their ids out of the registry, which frees the ids for the next test.
  std::vector<std::unique_ptr<SystemObject>> objects;
  // One row per object: id, result of initialize(), result of checkConnections().
  std::vector<std::tuple<ObjectId, ReturnCode, ReturnCode>> plan;
};

// The manager hands back the pointer given to setProduceObjectsFunction, so the cast holds only if
// a Production was installed with it. Constructing an object is enough to register it; the vector
// merely keeps it alive.
void produceFromPlan(void* args) {
  auto* production = static_cast<Production*>(args);
  for (auto& [id, init, check] : production->plan) {
    production->objects.push_back(
        std::make_unique<RecordingObject>(id, &production->journal, init, check));
  }
}

// Has to build exactly the text that RecordingObject journals, decimal id included.
std::string call(const char* phase, ObjectId id) {
  return std::string(phase) + " " + std::to_string(id);
}

}  // namespace

TEST(ObjectManager, SingletonIsOneInstance) {
  EXPECT_EQ(ObjectManager::singleton(), ObjectManager::singleton());
}

TEST(ObjectManager, RegistersOnConstructionAndRemovesOnDestruction) {
  Journal journal;
  {
    RecordingObject object(0x1234, &journal);
    EXPECT_EQ(ObjectManager::singleton()->findObject(0x1234), &object);
    EXPECT_EQ(object.getIdentifier(), 0x1234u);
  }
  // The block above has ended the object's life, so its destructor has already run here.
  EXPECT_EQ(ObjectManager::singleton()->findObject(0x1234), nullptr);
}

TEST(ObjectManager, UnregisteredObjectIsNotFoundAndRemovesNothingOnDestruction) {
  Journal journal;
  RecordingObject registered(0x77, &journal);
  CaptureStdout capture;
  {
    // Shares its id with the object above. With registration on, this would be a duplicate, which
    // ends the process.
    RecordingObject unregistered(0x77, &journal, RESULT_OK, RESULT_OK, false);
    EXPECT_EQ(ObjectManager::singleton()->findObject(0x77), &registered);
  }
  // The registered object under the same id is still there, and nothing was printed.
  EXPECT_EQ(ObjectManager::singleton()->findObject(0x77), &registered);
  // The capture spans both the construction and the destruction of the unregistered object, so a
  // logged insert or removal would show here.
  EXPECT_EQ(capture.text(), "");
}

TEST(ObjectManager, FindObjectAsChecksTheInterface) {
  ObjectWithInterface object(0x5000);
  Journal journal;
  RecordingObject plain(0x5001, &journal);
  auto* manager = ObjectManager::singleton();
  // An ASSERT, because the next line dereferences the result.
  ASSERT_NE(manager->findObjectAs<OtherInterface>(0x5000), nullptr);
  EXPECT_EQ(manager->findObjectAs<OtherInterface>(0x5000)->value(), 42);
  // Two different reasons for null: 0x5001 is registered but lacks the interface, 0x5002 is not
  // registered at all.
  EXPECT_EQ(manager->findObjectAs<OtherInterface>(0x5001), nullptr);
  EXPECT_EQ(manager->findObjectAs<OtherInterface>(0x5002), nullptr);
  EXPECT_EQ(manager->findObjectAs<SystemObject>(0x5001), &plain);
}

TEST(ObjectManager, RemovingAnUnknownIdPrintsAndReturnsNotFound) {
  CaptureStdout capture;
  // The log line gives the id as bare lower-case hex, so 0xABCDEF appears as "abcdef".
  EXPECT_EQ(ObjectManager::singleton()->removeObject(0xABCDEF), 0x0202);
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            std::vector<std::string>{
                "ERROR: ObjectManager::removeObject: Requested object abcdef not found."});
}

TEST(ObjectManager, InitializeWithoutProduceFunctionCallsNoObject) {
  Journal journal;
  RecordingObject object(0x10, &journal);
  // The singleton keeps its produce function from test to test, so this test clears it explicitly.
  ObjectManager::singleton()->setProduceObjectsFunction(nullptr, nullptr);
  CaptureStdout capture;
  ObjectManager::singleton()->initialize();
  // The object is registered, yet neither phase reaches it: a null function ends initialize()
  // before the first phase.
  EXPECT_TRUE(journal.calls.empty());
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            std::vector<std::string>{
                "ERROR: ObjectManager::initialize: Passed produceObjects functions is nullptr!"});
}

TEST(ObjectManager, InitializesAllThenChecksAllInAscendingIdOrder) {
  Production production;
  // Listed out of id order on purpose of the check: TC_STORE is produced first but comes last
  // within each phase, so the journal order can only come from the ids.
  production.plan = {{objects::TC_STORE, RESULT_OK, RESULT_OK},
                     {CORE_CONTROLLER, RESULT_OK, RESULT_OK},
                     {objects::EVENT_MANAGER, RESULT_OK, RESULT_OK}};
  ObjectManager::singleton()->setProduceObjectsFunction(produceFromPlan, &production);
  CaptureStdout capture;
  ObjectManager::singleton()->initialize();
  // All three init entries precede the first check entry, so checkConnections() may count on each
  // object having had its initialize() call.
  EXPECT_EQ(production.journal.calls,
            (std::vector<std::string>{
                call("init", CORE_CONTROLLER), call("init", objects::EVENT_MANAGER),
                call("init", objects::TC_STORE), call("check", CORE_CONTROLLER),
                call("check", objects::EVENT_MANAGER), call("check", objects::TC_STORE)}));
  // Success prints nothing.
  EXPECT_EQ(capture.text(), "");
  // production is a local variable. Without this the singleton would keep a dangling pointer to it
  // and hand it to produceFromPlan on a later initialize().
  ObjectManager::singleton()->setProduceObjectsFunction(nullptr, nullptr);
}

TEST(ObjectManager, FailuresArePrintedCountedAndDoNotStopEitherPhase) {
  Production production;
  // Two rows fail the first phase and two the second. 0x53000001 fails both, which shows that a
  // failed initialize() does not exempt an object from its connection check.
  production.plan = {{0x00001234, 0x0203, RESULT_OK},
                     {0x53000001, RESULT_FAILED, 0x3A04},
                     {0x5400AFFE, RESULT_OK, 0x0203},
                     {0x60000000, RESULT_OK, RESULT_OK}};
  ObjectManager::singleton()->setProduceObjectsFunction(produceFromPlan, &production);
  CaptureStdout capture;
  // Four objects with two phases each give eight journal entries, failed calls included.
  ObjectManager::singleton()->initialize();
  // Every object got both calls.
  EXPECT_EQ(production.journal.calls.size(), 8u);
  // Each phase prints its failures in id order and then its count, before the next phase prints
  // anything. Codes are lower-case hex without padding.
  EXPECT_EQ(
      logMessagesWithLevel(capture.text()),
      (std::vector<std::string>{
          "ERROR: ObjectManager::initialize: Object 0x00001234 failed to initialize with code "
          "0x203",
          "ERROR: ObjectManager::initialize: Object 0x53000001 failed to initialize with code 0x1",
          "ERROR: ObjectManager::ObjectManager: Counted 2 failed initializations.",
          "ERROR: ObjectManager::ObjectManager: Object 0x53000001 connection check failed with "
          "code 0x3a04",
          "ERROR: ObjectManager::ObjectManager: Object 0x5400affe connection check failed with "
          "code 0x203",
          "ERROR: ObjectManager::ObjectManager: Counted 2 failed connection checks."}));
  ObjectManager::singleton()->setProduceObjectsFunction(nullptr, nullptr);
}

TEST(ObjectManager, ShortIdIsPaddedInInitFailureButNotInCheckFailure) {
  Production production;
  // A two-digit id makes the difference visible: the first phase prints it as 0x00000042, the
  // second as 0x42.
  production.plan = {{0x42, 0x0203, 0x0203}};
  ObjectManager::singleton()->setProduceObjectsFunction(produceFromPlan, &production);
  CaptureStdout capture;
  ObjectManager::singleton()->initialize();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "ERROR: ObjectManager::initialize: Object 0x00000042 failed to initialize with "
                "code 0x203",
                "ERROR: ObjectManager::ObjectManager: Counted 1 failed initializations.",
                "ERROR: ObjectManager::ObjectManager: Object 0x42 connection check failed with "
                "code 0x203",
                "ERROR: ObjectManager::ObjectManager: Counted 1 failed connection checks."}));
  // Numbers after the failure lines are decimal again, and the fill is back to blanks.
  CaptureStdout after;
  // Would print "ff" if the failure lines had left the stream in hex.
  errorStream << 255 << std::endl;
  // Would print "0007" instead of three blanks and a 7 if the zero fill were still set. The width
  // applies to the next output only.
  errorStream.width(4);
  errorStream << 7 << std::endl;
  EXPECT_EQ(logMessagesWithLevel(after.text()),
            (std::vector<std::string>{"ERROR: 255", "ERROR:    7"}));
  ObjectManager::singleton()->setProduceObjectsFunction(nullptr, nullptr);
}

TEST(ObjectManager, PrintObjectListShowsIdsInAscendingOrder) {
  Journal journal;
  // Registered in descending order, so the ascending listing cannot come from the order of
  // insertion.
  RecordingObject b(0xB0, &journal);
  RecordingObject a(0xA0, &journal);
  CaptureStdout capture;
  ObjectManager::singleton()->printObjectList();
  auto lines = logMessagesWithLevel(capture.text());
  // One header and two objects. An object left registered by another test would add a line and
  // fail this.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "DEBUG: ObjectManager: Object List contains:");
  // The text after "0x" is not predictable, so only the start is compared. rfind with position 0
  // can match nowhere but at the beginning.
  EXPECT_EQ(lines[1].rfind("DEBUG: a0 | 0x", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("DEBUG: b0 | 0x", 0), 0u) << lines[2];
}

// The exit happens in a child so the test process survives; the parent sees 513 & 0xFF = 1.
TEST(ObjectManager, DuplicateIdPrintsTwoLinesAndExitsWith513) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Descriptor 1 now leads into the pipe, so what the child prints on standard output reaches
    // the parent.
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    Journal journal;
    RecordingObject first(0x44120047, &journal);
    RecordingObject second(0x44120047, &journal);
    // 99 differs from the expected status, so a tolerated duplicate is noticed. _exit also keeps
    // the child from running the exit handlers it inherited from the test process.
    _exit(99);  // not reached when the duplicate ends the process
  }
  // The parent must drop its own write end: read() reports end of file only when no write end is
  // open, and the loop below would otherwise block forever.
  close(pipeFds[1]);
  std::string output;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  // Waits only after the pipe is drained, so the child can never be stuck writing to a full pipe
  // while the parent waits for it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 513 & 0xFF);
  EXPECT_EQ(logMessagesWithLevel(output),
            (std::vector<std::string>{
                "ERROR: ObjectManager::insert: Object ID 44120047 is already in use!",
                "ERROR: Terminating program"}));
}

TEST(ObjectManagerDeathTest, DuplicateIdEndsTheProcessWithStatus513) {
  // In this style the child runs the test binary anew and enters this test from its start, so it
  // registers its own first object before the duplicate.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Journal journal;
  RecordingObject first(0x99, &journal);
  // The second construction takes place only in the child; this process skips the statement and
  // checks the exit status.
  EXPECT_EXIT({ RecordingObject second(0x99, &journal); }, testing::ExitedWithCode(513 & 0xFF), "");
  // The first registration is untouched.
  EXPECT_EQ(ObjectManager::singleton()->findObject(0x99), &first);
}

namespace {

// Stands in for the event manager: its queue takes the 20-byte event reports. When the event
// manager's interface grows, this fake grows with it.
class FakeEventManager : public SystemObject, public EventManagerIF {
 public:
  // Registers under the id by which the event manager is looked up, so creating the fake is all a
  // test has to do to receive events.
  FakeEventManager() : SystemObject(objects::EVENT_MANAGER) {}
  QueueId getEventQueueId() const override {
    // Counting the queries lets a test tell a cached queue id from a fresh lookup.
    lookups++;
    return queue.getQueueId();
  }
  // Listeners play no part in raising events.
  ReturnCode addListener(QueueId, bool) override { return RESULT_FAILED; }
  ReturnCode listenToRange(QueueId, EventId, EventId, bool, ObjectId, ObjectId, bool) override {
    return RESULT_FAILED;
  }
  ReturnCode stopListeningToRange(QueueId, EventId, EventId, bool, ObjectId, ObjectId,
                                  bool) override {
    return RESULT_FAILED;
  }
  // Holds five messages; the overflow test depends on that depth.
  MessageQueue queue{5, EventMessage::EVENT_MESSAGE_SIZE};
  mutable int lookups = 0;
};

// Adds nothing to SystemObject; it gives a test a registered object with a chosen id to raise
// events from.
class Reporter : public SystemObject {
 public:
  explicit Reporter(ObjectId id) : SystemObject(id) {}
};

// The cached queue id belongs to no test object. Left in place, it would name a queue that went
// away with the previous test's fake, so it is dropped both before and after.
class EventRaising : public testing::Test {
 protected:
  void SetUp() override { EventManagerIF::resetEventQueueCache(); }
  void TearDown() override { EventManagerIF::resetEventQueueCache(); }
};

}  // namespace

TEST_F(EventRaising, WithoutEventManagerTheEventIsLostWithAWarningEachTime) {
  Reporter reporter(0x44120006);
  CaptureStdout capture;
  // One raiseEvent and one relayEvent must each warn, so the first warning does not silence the
  // second.
  reporter.raiseEvent(event::makeEvent(28, 5, SEVERITY_LOW), 1, 2);
  reporter.relayEvent(event::makeEvent(28, 5, SEVERITY_LOW), 1, 2);
  const std::string warning =
      "WARNING: EventManagerIF::triggerEvent: EventManager invalid or not found!";
  EXPECT_EQ(logMessagesWithLevel(capture.text()), (std::vector<std::string>{warning, warning}));
}

TEST_F(EventRaising, AnObjectThatIsNoEventManagerIsNotUsed) {
  Journal journal;
  // Has the right id but not the EventManagerIF interface, and is therefore treated like a missing
  // manager.
  RecordingObject impostor(objects::EVENT_MANAGER, &journal);
  Reporter reporter(0x44120006);
  CaptureStdout capture;
  reporter.raiseEvent(1, 0, 0);
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            std::vector<std::string>{
                "WARNING: EventManagerIF::triggerEvent: EventManager invalid or not found!"});
}

TEST_F(EventRaising, EventReachesTheManagerAndLaterRaisesUseTheCachedQueue) {
  auto manager = std::make_unique<FakeEventManager>();
  Reporter reporter(0x44120006);
  const Event event = event::makeEvent(28, 5, SEVERITY_MEDIUM);
  reporter.raiseEvent(event, 0x1111, 0x2222);
  EventMessage received;
  ASSERT_EQ(manager->queue.receiveMessage(&received), RESULT_OK);
  EXPECT_EQ(received.readEvent(), event);
  EXPECT_EQ(received.readKind(), EVENT_KIND_REPORT);
  EXPECT_EQ(received.readReporter(), 0x44120006u);
  EXPECT_EQ(received.readParameter1(), 0x1111u);
  EXPECT_EQ(received.readParameter2(), 0x2222u);
  // An event raised through an object names no sender queue, unlike the direct triggerEvent call
  // below, which passes 4711.
  EXPECT_EQ(received.getSenderId(), NO_QUEUE);
  EXPECT_EQ(manager->lookups, 1);

  // A failure isolation object sends with its own queue as sender.
  EventMessage forwarded(event, 0x44120006, 3, 4);
  EventManagerIF::triggerEvent(&forwarded, 4711);
  ASSERT_EQ(manager->queue.receiveMessage(&received), RESULT_OK);
  EXPECT_EQ(received.getSenderId(), 4711u);
  // Still the single lookup made by the first raise, so this message went through the cached id.
  EXPECT_EQ(manager->lookups, 1);

  // Still delivered through the cache once the object is no longer registered.
  ObjectManager::singleton()->removeObject(objects::EVENT_MANAGER);
  reporter.relayEvent(event, 5, 6);
  ASSERT_EQ(manager->queue.receiveMessage(&received), RESULT_OK);
  // Parameter 5 identifies the relayed event, which arrived although a registry lookup would now
  // find nothing.
  EXPECT_EQ(received.readParameter1(), 5u);
  ObjectManager::singleton()->insert(objects::EVENT_MANAGER, manager.get());
}

// The raise returns nothing to its caller, so a full queue shows up only at the object registered
// as internal error reporter.
TEST_F(EventRaising, FullEventQueueIsCountedAndTheRaiseGoesOn) {
  class Counter : public SystemObject, public InternalErrorReporterIF {
   public:
    Counter() : SystemObject(objects::INTERNAL_ERROR_REPORTER) {}
    void reportQueueSendFailure() override { hits++; }
    void reportLostTm() override {}
    void reportStoreFull() override {}
    int hits = 0;
  } counter;
  FakeEventManager manager;
  Reporter reporter(0x10);
  // Nothing is received meanwhile: events 0 to 4 fill the five places, and events 5 and 6 each
  // report one send failure.
  for (int i = 0; i < 7; i++) reporter.raiseEvent(1, i, 0);
  EXPECT_EQ(counter.hits, 2);
  uint32_t count = 0;
  // flush() empties the queue and gives the number of messages it held, here the five that fitted.
  manager.queue.flush(&count);
  EXPECT_EQ(count, 5u);
}
