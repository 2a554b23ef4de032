/*
 * Drives an event manager from the outside: events go into its queue, performOperation() takes
 * them out, and the tests look at the printed log and at the queues of the registered listeners.
 * Nothing is printed or forwarded before performOperation() runs, so most tests queue events
 * first, capture stdout around that one call and then drain the listeners. The shared fixture owns
 * the manager, the name tables and the listener queues. The test with threads instead runs
 * senders, event task, drainer and filter changes side by side and compares every delivery with a
 * predicate per listener.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/events/Event.h"
#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/events/EventNameTables.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;

namespace {

constexpr ObjectId MGM_0 = 0x44120006;
constexpr ObjectId CORE = 0x43000003;
constexpr ObjectId UNNAMED = 0x44999999;

// A small stand-in for the mission's name tables.
const char* testObjectName(uint32_t id) {
  switch (id) {
    case MGM_0:
      return "MGM_0_LIS3_HANDLER";
    case CORE:
      return "CORE_CONTROLLER";
    case 0xFFFFFFFF:
      return "NO_OBJECT";
    default:
      return "UNKNOWN_OBJECT";
  }
}

// Only the low 16 bits select the name, so an event keeps its name at every severity: ev(2600, 7)
// is 0x70A28, and masking leaves 0xA28, which is 2600.
const char* testEventName(int32_t event) {
  switch (event & 0xFFFF) {
    case 2600:
      return "GET_DATA_FAILED";
    case 13100:
      return "GPS_FIX_CHANGE";
    default:
      return "UNKNOWN_EVENT";
  }
}

// Adds nothing to SystemObject; it lets a test raise events under an object id of its choice.
class Reporter : public SystemObject {
 public:
  explicit Reporter(ObjectId id) : SystemObject(id) {}
};

// GoogleTest builds a new fixture for each test, so the manager starts without listeners every
// time. Its member is constructed before SetUp() and destroyed after TearDown(), which means the
// listener queues go away while the manager still exists. No test may run performOperation() after
// that point.
class EventManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous test's manager is gone by now, and with it whatever a cached queue id referred
    // to.
    EventManagerIF::resetEventQueueCache();
    eventnames::install(testObjectName, testEventName);
  }
  void TearDown() override {
    // The tables are global state, so they are taken out again to keep them from leaking into
    // other tests in the same process.
    eventnames::install(nullptr, nullptr);
    for (auto* queue : queues) {
      QueueFactory::singleton()->destroyMessageQueue(queue);
    }
  }

  // The returned queue belongs to the fixture: it is remembered in queues and destroyed in
  // TearDown(), so a test must not destroy it itself. Tests that need a full queue pass a small
  // depth.
  MessageQueueIF* newQueue(uint32_t depth = 50) {
    MessageQueueIF* queue =
        QueueFactory::singleton()->newMessageQueue(depth, EventMessage::EVENT_MESSAGE_SIZE);
    // An ASSERT cannot be used here, since it returns without a value and this method returns a
    // pointer.
    EXPECT_NE(queue->getQueueId(), NO_QUEUE);
    queues.push_back(queue);
    return queue;
  }

  // Receives until the first result other than RESULT_OK, so the queue is empty afterwards and a
  // second call sees only what arrived in between. The order of the vector is the order of
  // arrival.
  static std::vector<EventMessage> drain(MessageQueueIF* queue) {
    std::vector<EventMessage> received;
    EventMessage message;
    while (queue->receiveMessage(&message) == RESULT_OK) {
      received.push_back(message);
    }
    return received;
  }

  // Puts a message directly into the manager's queue instead of going through raiseEvent(), which
  // lets the test choose the sender id. The result is handed back unchecked because a refused send
  // is an expected outcome in the queue depth test.
  static ReturnCode send(EventManager& manager, Event event, ObjectId reporter, uint32_t p1 = 0,
                         uint32_t p2 = 0, QueueId sender = NO_QUEUE) {
    EventMessage message(event, reporter, p1, p2);
    return sendMessageToQueue(manager.getEventQueueId(), &message, sender, false);
  }

  EventManager manager{objects::EVENT_MANAGER};
  std::vector<MessageQueueIF*> queues;
};

// Packs the severity above the 16-bit id. The shift binds tighter than the or, so ev(2600, 7)
// becomes 7 * 65536 + 2600 = 461352.
Event ev(EventId id, EventSeverity severity = SEVERITY_LOW) {
  return static_cast<Event>(severity) << 16 | id;
}

}  // namespace

TEST_F(EventManagerTest, QueueTakesEightyEventMessages) {
  ASSERT_NE(manager.getEventQueueId(), NO_QUEUE);
  EXPECT_EQ(ObjectManager::singleton()->findObjectAs<EventManagerIF>(objects::EVENT_MANAGER),
            &manager);
  // Parameter 1 carries the running number, so a printed line can be traced back to its send: the
  // accepted events are 0 to 79.
  for (int i = 0; i < 80; i++) {
    ASSERT_EQ(send(manager, ev(2600), MGM_0, i), RESULT_OK) << i;
  }
  // The 81st is refused at the sender and never printed.
  EXPECT_EQ(send(manager, ev(2600), MGM_0, 80), MessageQueueIF::QUEUE_FULL);
  CaptureStdout capture;
  // A single call must empty the whole queue. Each event takes two lines, hence 160 lines for 80
  // events, and the last one shows number 79, which is 0x4f.
  EXPECT_EQ(manager.performOperation(0), RESULT_OK);
  capture.stop();
  const auto lines = logMessagesWithLevel(capture.text());
  ASSERT_EQ(lines.size(), 160u);
  EXPECT_EQ(lines[159],
            "DEBUG: GET_DATA_FAILED | P1 Hex: 0x4f | P1 Dec: 79 | P2 Hex: 0x0 | P2 Dec: 0");
  for (const auto& line : lines) {
    // The blank after the number ends the match, so the search finds the value 80 and not a longer
    // number starting with those digits.
    EXPECT_EQ(line.find("P1 Dec: 80 "), std::string::npos);
  }
}

TEST_F(EventManagerTest, RegistrationRules) {
  MessageQueueIF* listener = newQueue();
  MessageQueueIF* stranger = newQueue();
  ASSERT_EQ(manager.addListener(listener->getQueueId()), RESULT_OK);
  ASSERT_EQ(manager.listenToEvent(listener->getQueueId(), 2600), RESULT_OK);
  // The second registration fails and the first filter stays.
  EXPECT_EQ(manager.addListener(listener->getQueueId(), true), RESULT_FAILED);

  // This queue exists but was never passed to addListener(), so each filter call has to refuse it,
  // whether it adds or removes.
  const QueueId unknown = stranger->getQueueId();
  EXPECT_EQ(manager.listenToEvent(unknown, 2600), EventManagerIF::LISTENER_NOT_REGISTERED);
  EXPECT_EQ(manager.listenToReporter(unknown, MGM_0), EventManagerIF::LISTENER_NOT_REGISTERED);
  EXPECT_EQ(manager.stopListeningToReporter(unknown, MGM_0),
            EventManagerIF::LISTENER_NOT_REGISTERED);
  EXPECT_EQ(manager.listenToRange(unknown, 100, 200), EventManagerIF::LISTENER_NOT_REGISTERED);
  EXPECT_EQ(manager.stopListeningToRange(unknown, 100, 200),
            EventManagerIF::LISTENER_NOT_REGISTERED);

  ASSERT_EQ(send(manager, ev(2600), MGM_0), RESULT_OK);
  ASSERT_EQ(send(manager, ev(2601), MGM_0), RESULT_OK);
  CaptureStdout capture;
  manager.performOperation(0);
  capture.stop();
  const auto received = drain(listener);
  // Of the two events only 2600 has a filter; one message shows both that the filter works and
  // that the refused registration left it alone.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].readEventId(), 2600);
  EXPECT_TRUE(drain(stranger).empty());
}

TEST_F(EventManagerTest, TreeResultsArePassedBack) {
  MessageQueueIF* listener = newQueue();
  const QueueId id = listener->getQueueId();
  ASSERT_EQ(manager.addListener(id), RESULT_OK);
  // With no ranges added yet, there is nothing to remove.
  EXPECT_EQ(manager.stopListeningToRange(id, 100), EventMatchTree::MATCH_NOT_FOUND);
  ASSERT_EQ(manager.listenToRange(id, 100, 100, false, MGM_0), RESULT_OK);
  // The id range 100 holds a reporter range, so removing it without naming the reporter is refused
  // instead of dropping both.
  EXPECT_EQ(manager.stopListeningToRange(id, 100), EventMatchTree::MATCH_HAS_SUBMATCHES);
  ReturnCode result = RESULT_OK;
  EventId next = 1000;
  // Each new id needs space of its own, so the loop runs until the pool refuses one. The bound of
  // 5000 only ends the loop should that never happen; result would then still be RESULT_OK and the
  // check below would fail.
  while (result == RESULT_OK && next < 5000) {
    result = manager.listenToEvent(id, next++);
  }
  EXPECT_EQ(result, EventMatchTree::MATCH_POOL_FULL);
  // MGM_0 occurs only below id range 100. Listening to a reporter for all ids is a separate
  // filter, and none was added here.
  ASSERT_EQ(manager.stopListeningToReporter(id, MGM_0), EventMatchTree::MATCH_NOT_FOUND);
  // An upper bound of 0 stands for the lower bound, so this names the same range as the 100 to 100
  // added above. Removal also has to work while the pool is full.
  EXPECT_EQ(manager.stopListeningToRange(id, 100, 0, false, MGM_0), RESULT_OK);
}

TEST_F(EventManagerTest, ListenerSelectionWithoutFilters) {
  MessageQueueIF* everything = newQueue();
  MessageQueueIF* nothing = newQueue();
  // With no filters the inversion flag alone decides: true selects every event, false selects
  // none.
  ASSERT_EQ(manager.addListener(everything->getQueueId(), true), RESULT_OK);
  ASSERT_EQ(manager.addListener(nothing->getQueueId(), false), RESULT_OK);
  // A sender id travels with the copy; other kinds than reports are forwarded too.
  ASSERT_EQ(send(manager, ev(2600, SEVERITY_HIGH), MGM_0, 0xDEADBEEF, 7, 1234), RESULT_OK);
  EventMessage query(ev(2801), CORE, 1, 2);
  query.writeKind(EVENT_KIND_CONFIRM_QUERY);
  ASSERT_EQ(sendMessageToQueue(manager.getEventQueueId(), &query, NO_QUEUE), RESULT_OK);
  CaptureStdout capture;
  manager.performOperation(0);
  capture.stop();
  // Two events with two lines each: the confirm query is printed just like the report.
  EXPECT_EQ(logMessagesWithLevel(capture.text()).size(), 4u);

  const auto received = drain(everything);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].readEvent(), ev(2600, SEVERITY_HIGH));
  EXPECT_EQ(received[0].readKind(), EVENT_KIND_REPORT);
  EXPECT_EQ(received[0].readReporter(), MGM_0);
  EXPECT_EQ(received[0].readParameter1(), 0xDEADBEEFu);
  EXPECT_EQ(received[0].readParameter2(), 7u);
  EXPECT_EQ(received[0].getSenderId(), 1234u);
  EXPECT_EQ(received[1].readKind(), EVENT_KIND_CONFIRM_QUERY);
  EXPECT_EQ(received[1].readEventId(), 2801);
  EXPECT_TRUE(drain(nothing).empty());
}

TEST_F(EventManagerTest, PrintsEachEventOnTheStreamOfItsSeverity) {
  struct Case {
    Event event;
    ObjectId reporter;
    uint32_t p1;
    uint32_t p2;
    std::string first;
    std::string second;
  };
  // Only SEVERITY_INFO goes to the INFO stream; the other severities, including the values 0 and
  // 7, end up on DEBUG. The parameters cover both ends of the unsigned range, so 0xFFFFFFFF must
  // print as 4294967295 and not as -1, and 0x1A2B as 6699. Id 65535 likewise must not turn
  // negative.
  const Case cases[] = {
      {ev(2600, SEVERITY_INFO), MGM_0, 0, 0,
       "INFO: EventManager: MGM_0_LIS3_HANDLER reported event with ID 2600",
       "INFO: GET_DATA_FAILED | P1 Hex: 0x0 | P1 Dec: 0 | P2 Hex: 0x0 | P2 Dec: 0"},
      {ev(13100, SEVERITY_LOW), CORE, 0xFFFFFFFF, 0x1A2B,
       "DEBUG: EventManager: CORE_CONTROLLER reported event with ID 13100",
       "DEBUG: GPS_FIX_CHANGE | P1 Hex: 0xffffffff | P1 Dec: 4294967295 | P2 Hex: 0x1a2b | "
       "P2 Dec: 6699"},
      {ev(2600, SEVERITY_MEDIUM), NO_OBJECT, 10, 255,
       "DEBUG: EventManager: NO_OBJECT reported event with ID 2600",
       "DEBUG: GET_DATA_FAILED | P1 Hex: 0xa | P1 Dec: 10 | P2 Hex: 0xff | P2 Dec: 255"},
      {ev(2602, SEVERITY_HIGH), UNNAMED, 1, 2,
       "DEBUG: EventManager: UNKNOWN_OBJECT reported event with ID 2602",
       "DEBUG: UNKNOWN_EVENT | P1 Hex: 0x1 | P1 Dec: 1 | P2 Hex: 0x2 | P2 Dec: 2"},
      {ev(65535, 0), MGM_0, 0x80000000, 0xFFFFFFFF,
       "DEBUG: EventManager: MGM_0_LIS3_HANDLER reported event with ID 65535",
       "DEBUG: UNKNOWN_EVENT | P1 Hex: 0x80000000 | P1 Dec: 2147483648 | P2 Hex: 0xffffffff | "
       "P2 Dec: 4294967295"},
      {ev(2600, 7), MGM_0, 0, 0,
       "DEBUG: EventManager: MGM_0_LIS3_HANDLER reported event with ID 2600",
       "DEBUG: GET_DATA_FAILED | P1 Hex: 0x0 | P1 Dec: 0 | P2 Hex: 0x0 | P2 Dec: 0"},
  };
  for (const auto& c : cases) {
    // One event per round keeps the first two captured lines tied to this case.
    ASSERT_EQ(send(manager, c.event, c.reporter, c.p1, c.p2), RESULT_OK);
    CaptureStdout capture;
    manager.performOperation(0);
    // Later output must be decimal again.
    infoStream << 42 << std::endl;
    capture.stop();
    const auto lines = logMessagesWithLevel(capture.text());
    ASSERT_EQ(lines.size(), 3u) << capture.text();
    EXPECT_EQ(lines[0], c.first);
    EXPECT_EQ(lines[1], c.second);
    // A stream left in hexadecimal after the parameters would print 2a here.
    EXPECT_EQ(lines[2], "INFO: 42");
  }
}

TEST_F(EventManagerTest, PrintsUnknownNamesWithoutInstalledTables) {
  // Undoes the installation made in SetUp(), so that the lookups run without any table.
  eventnames::install(nullptr, nullptr);
  ASSERT_EQ(send(manager, ev(2600, SEVERITY_INFO), MGM_0), RESULT_OK);
  ASSERT_EQ(send(manager, ev(2600, SEVERITY_INFO), NO_OBJECT), RESULT_OK);
  CaptureStdout capture;
  manager.performOperation(0);
  capture.stop();
  const auto lines = logMessagesWithLevel(capture.text());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "INFO: EventManager: UNKNOWN_OBJECT reported event with ID 2600");
  EXPECT_EQ(lines[1], "INFO: UNKNOWN_EVENT | P1 Hex: 0x0 | P1 Dec: 0 | P2 Hex: 0x0 | P2 Dec: 0");
  // NO_OBJECT keeps its name even without a table, while MGM_0 above falls back to the unknown
  // name.
  EXPECT_EQ(lines[2], "INFO: EventManager: NO_OBJECT reported event with ID 2600");
}

TEST_F(EventManagerTest, AFailedSendIsReportedAndTheOthersStillGetTheEvent) {
  // Queue ids grow with creation; register in the other order to see the ascending walk.
  MessageQueueIF* low = newQueue(1);
  MessageQueueIF* middle = newQueue(1);
  MessageQueueIF* high = newQueue();
  // The order of the two error lines checked below depends on these ids, so the test stops here if
  // creation ever yields another order.
  ASSERT_LT(low->getQueueId(), middle->getQueueId());
  ASSERT_LT(middle->getQueueId(), high->getQueueId());
  ASSERT_EQ(manager.addListener(high->getQueueId(), true), RESULT_OK);
  ASSERT_EQ(manager.addListener(middle->getQueueId(), true), RESULT_OK);
  ASSERT_EQ(manager.addListener(low->getQueueId(), true), RESULT_OK);
  // Fill the two small queues.
  EventMessage filler(ev(100), CORE, 0, 0);
  // Both queues have a depth of 1, so a single message makes the next send to them fail.
  ASSERT_EQ(sendMessageToQueue(low->getQueueId(), &filler, NO_QUEUE), RESULT_OK);
  ASSERT_EQ(sendMessageToQueue(middle->getQueueId(), &filler, NO_QUEUE), RESULT_OK);

  ASSERT_EQ(send(manager, ev(2600), MGM_0, 5), RESULT_OK);
  CaptureStdout capture;
  manager.performOperation(0);
  infoStream << 42 << std::endl;
  capture.stop();
  const auto lines = logMessagesWithLevel(capture.text());
  // Two lines for the event, one error for each full queue, and the 42 written afterwards.
  ASSERT_EQ(lines.size(), 5u) << capture.text();
  // The expected text is 81 characters long, so 100 bytes hold it with its terminator. The queue
  // id is padded to eight hexadecimal digits.
  char expectedLow[100];
  char expectedMiddle[100];
  snprintf(expectedLow, sizeof(expectedLow),
           "ERROR: EventManager::notifyListeners: MSG to 0x%08x failed with result 0x3a02",
           low->getQueueId());
  snprintf(expectedMiddle, sizeof(expectedMiddle),
           "ERROR: EventManager::notifyListeners: MSG to 0x%08x failed with result 0x3a02",
           middle->getQueueId());
  EXPECT_EQ(lines[2], expectedLow);
  EXPECT_EQ(lines[3], expectedMiddle);
  // The fill character is a blank again and numbers are decimal.
  EXPECT_EQ(lines[4], "INFO: 42");

  const auto received = drain(high);
  ASSERT_EQ(received.size(), 1u);
  // The value 5 marks the event from this test; the fillers carry 0.
  EXPECT_EQ(received[0].readParameter1(), 5u);
  // Only the filler is in there: the failed copy is dropped and not sent again later.
  EXPECT_EQ(drain(low).size(), 1u);
}

TEST_F(EventManagerTest, RaisedEventsReachTheirListeners) {
  Reporter gps(CORE);
  Reporter mgm(MGM_0);
  MessageQueueIF* core = newQueue();
  MessageQueueIF* fdir = newQueue();
  ASSERT_EQ(manager.addListener(core->getQueueId()), RESULT_OK);
  // One listener selects by id and the other by reporter. Of the three events below, 13100 from
  // CORE goes to core only, 2600 from MGM_0 to fdir only, and 13100 from MGM_0 to both, which
  // gives each queue two messages.
  ASSERT_EQ(manager.listenToEvent(core->getQueueId(), 13100), RESULT_OK);
  ASSERT_EQ(manager.addListener(fdir->getQueueId()), RESULT_OK);
  ASSERT_EQ(manager.listenToReporter(fdir->getQueueId(), MGM_0), RESULT_OK);

  gps.raiseEvent(ev(13100, SEVERITY_INFO), 3, 0);
  mgm.raiseEvent(ev(2600), 1, 2);
  mgm.raiseEvent(ev(13100), 9, 9);
  CaptureStdout capture;
  manager.performOperation(0);
  capture.stop();

  const auto coreEvents = drain(core);
  ASSERT_EQ(coreEvents.size(), 2u);
  EXPECT_EQ(coreEvents[0].readReporter(), CORE);
  // raiseEvent() names no sending queue, so no listener is skipped as the event's origin.
  EXPECT_EQ(coreEvents[0].getSenderId(), NO_QUEUE);
  EXPECT_EQ(coreEvents[1].readReporter(), MGM_0);
  const auto fdirEvents = drain(fdir);
  ASSERT_EQ(fdirEvents.size(), 2u);
  EXPECT_EQ(fdirEvents[0].readEventId(), 2600);
  EXPECT_EQ(fdirEvents[1].readEventId(), 13100);

  // Stopping leaves the filter empty: nothing more arrives.
  ASSERT_EQ(manager.stopListeningToReporter(fdir->getQueueId(), MGM_0), RESULT_OK);
  mgm.raiseEvent(ev(2600), 1, 2);
  CaptureStdout again;
  manager.performOperation(0);
  again.stop();
  EXPECT_TRUE(drain(fdir).empty());
}

TEST_F(EventManagerTest, ManyReportersOnSeveralThreadsEachListenerGetsExactlyItsEvents) {
  constexpr ObjectId reporters[] = {0x44120006, 0x44120107, 0x44130001, 0x43000003};
  constexpr int EVENTS_PER_REPORTER = 400;
  // An event's id follows from its reporter and number; parameter 1 names both.
  auto idOf = [](int number) -> EventId { return number % 3 == 0 ? 300 : 100 + number % 150; };

  // The predicate wants states in plain code what the listener's filters should select. Deliveries
  // are counted per parameter 1, so a lost event shows as 0 and a duplicate as 2.
  struct Listener {
    MessageQueueIF* queue;
    bool (*wants)(EventId id, ObjectId reporter);
    std::map<uint32_t, int> received;  // parameter 1 -> count
  };
  // Queue bytes count against one limit for all tests of the user running side by side: the
  // listener queues are only as deep as the flow control below needs.
  constexpr uint32_t LISTENER_DEPTH = 100;
  // The limit is checked before sending, and the four senders can pass it together: from a
  // difference of 40 they may reach 44. Any change here has to leave that margin below
  // LISTENER_DEPTH.
  constexpr int MAX_IN_FLIGHT = 40;
  std::vector<Listener> listeners;
  // Hands out a reference into the vector, which stays valid only as long as the vector does not
  // reallocate.
  auto addListener = [&](bool inverted, bool (*wants)(EventId, ObjectId)) -> Listener& {
    listeners.push_back({newQueue(LISTENER_DEPTH), wants, {}});
    EXPECT_EQ(manager.addListener(listeners.back().queue->getQueueId(), inverted), RESULT_OK);
    return listeners.back();
  };
  // Must cover every addListener() call below. A sixth listener without a larger reserve could
  // move the elements and leave all, one and the other references dangling.
  listeners.reserve(5);
  // Receives everything, so the number of messages taken from its queue tells the senders how far
  // delivery has come.
  Listener& all = addListener(true, [](EventId, ObjectId) { return true; });
  Listener& one = addListener(false, [](EventId, ObjectId r) { return r == 0x44120107; });
  ASSERT_EQ(manager.listenToReporter(one.queue->getQueueId(), 0x44120107), RESULT_OK);
  Listener& range = addListener(false, [](EventId id, ObjectId) { return id >= 100 && id <= 199; });
  ASSERT_EQ(manager.listenToRange(range.queue->getQueueId(), 100, 199), RESULT_OK);
  // Combines two filters: ids 100 to 149 from reporters 0x44120000 to 0x4412FFFF, or id 300 from
  // anyone. Id 104 therefore passes from 0x44120107 but not from 0x44130001, while 300 passes from
  // both.
  Listener& mixed = addListener(false, [](EventId id, ObjectId r) {
    return (id >= 100 && id <= 149 && (r >> 16) == 0x4412) || id == 300;
  });
  ASSERT_EQ(
      manager.listenToRange(mixed.queue->getQueueId(), 100, 149, false, 0x44120000, 0x4412FFFF),
      RESULT_OK);
  ASSERT_EQ(manager.listenToEvent(mixed.queue->getQueueId(), 300), RESULT_OK);
  // Its filters change all the time but never take any of the events sent here.
  Listener& churn = addListener(false, [](EventId, ObjectId) { return false; });

  std::atomic<int> sent{0};
  std::atomic<int> drainedByAll{0};
  std::atomic<bool> sendersDone{false};
  std::atomic<bool> stop{false};

  std::vector<std::thread> senders;
  for (int r = 0; r < 4; r++) {
    // The reporter index is captured by value because the loop variable changes while the threads
    // run.
    senders.emplace_back([&, r] {
      for (int n = 0; n < EVENTS_PER_REPORTER; n++) {
        // Keep what is in flight below every listener queue's depth.
        while (sent.load() - drainedByAll.load() > MAX_IN_FLIGHT) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Event numbers stay below 400 and fit into the low 16 bits, so the key is unique:
        // reporter 2, number 5 gives 0x20005. As for the ids, number 4 gives 104 and number 6,
        // divisible by three, gives 300.
        EventMessage message(ev(idOf(n)), reporters[r], static_cast<uint32_t>(r << 16 | n), 0);
        ReturnCode result;
        // Only a full manager queue is worth another try; any other result leaves the loop and
        // fails the assertion below.
        while ((result = sendMessageToQueue(manager.getEventQueueId(), &message, NO_QUEUE, true)) ==
               MessageQueueIF::QUEUE_FULL) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ASSERT_EQ(result, RESULT_OK);
        // Counted after the send succeeded, so sent never includes a message that the manager's
        // queue refused.
        sent++;
      }
    });
  }
  // Adds and removes one filter at a time to change the registry while events are being matched.
  // Its ids run from 500 to 600 and then start over, well above 300, the highest id sent here.
  std::thread churner([&] {
    EventId id = 500;
    while (!stop.load()) {
      ReturnCode added = manager.listenToEvent(churn.queue->getQueueId(), id);
      if (added == RESULT_OK) {
        EXPECT_EQ(manager.stopListeningToRange(churn.queue->getQueueId(), id), RESULT_OK);
      } else {
        // Only a busy registry may delay a filter change.
        EXPECT_EQ(added, MutexIF::MUTEX_TIMEOUT);
      }
      id = id == 600 ? 500 : id + 1;
    }
  });
  std::thread drainer([&] {
    while (true) {
      // Read before the pass, so that one more complete pass over all queues follows once the
      // condition holds. sendersDone is checked first because sent has its final value only after
      // that.
      const bool last = sendersDone.load() && drainedByAll.load() == sent.load();
      for (auto& l : listeners) {
        EventMessage message;
        while (l.queue->receiveMessage(&message) == RESULT_OK) {
          EXPECT_EQ(l.wants(message.readEventId(), message.readReporter()), true);
          // Only this thread writes the maps, and the main thread reads them after joining it, so
          // they need no lock.
          l.received[message.readParameter1()]++;
          // Compares addresses, which works because l is a reference into the same vector that all
          // refers to.
          if (&l == &all) {
            drainedByAll++;
          }
        }
      }
      if (last) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });

  {
    CaptureStdout capture;
    std::thread eventTask([&] {
      // The end of the senders is not enough to stop: events may still wait in the manager's queue
      // until the listener that takes everything has received them.
      while (!(sendersDone.load() && drainedByAll.load() == sent.load())) {
        manager.performOperation(0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    for (auto& t : senders) {
      t.join();
    }
    // Has to be set before the joins that follow, because the event task and the drainer loop
    // until they see it. The filter changes stop last, so they accompany the whole delivery, and
    // the capture ends when no thread can print any more.
    sendersDone = true;
    eventTask.join();
    drainer.join();
    stop = true;
    churner.join();
    capture.stop();
    // Every event printed once (two lines each); no send failed.
    const auto lines = logMessagesWithLevel(capture.text());
    size_t reported = 0;
    for (const auto& line : lines) {
      // That name appears in the log when a send to a listener fails.
      EXPECT_EQ(line.find("notifyListeners"), std::string::npos) << line;
      if (line.find("reported event with ID") != std::string::npos) {
        reported++;
      }
    }
    EXPECT_EQ(reported, 4u * EVENTS_PER_REPORTER);
  }

  for (auto& l : listeners) {
    size_t expected = 0;
    for (int r = 0; r < 4; r++) {
      for (int n = 0; n < EVENTS_PER_REPORTER; n++) {
        const uint32_t key = static_cast<uint32_t>(r << 16 | n);
        const bool wanted = l.wants(idOf(n), reporters[r]);
        // Uses find() because operator[] would insert the missing keys and spoil the size
        // comparison below.
        auto it = l.received.find(key);
        const int count = it == l.received.end() ? 0 : it->second;
        ASSERT_EQ(count, wanted ? 1 : 0) << "reporter " << r << " event " << n;
        expected += wanted ? 1 : 0;
      }
    }
    // Catches keys that no sender produced. For the listener to ids 100 to 199, each reporter
    // contributes 198 events: 66 each from numbers 0 to 99, 150 to 249 and 300 to 399, leaving out
    // multiples of three.
    EXPECT_EQ(l.received.size(), expected);
  }
  EXPECT_EQ(all.received.size(), 4u * EVENTS_PER_REPORTER);
  EXPECT_TRUE(churn.received.empty());
}

// A listener that raises an event (its queue the sender) does not get it back; every other
// matching listener does, and the event is printed as always.
TEST_F(EventManagerTest, AnEventIsNotDeliveredBackToTheQueueThatRaisedIt) {
  MessageQueueIF* raiser = newQueue();
  MessageQueueIF* other = newQueue();
  ASSERT_EQ(manager.addListener(raiser->getQueueId(), true), RESULT_OK);
  ASSERT_EQ(manager.addListener(other->getQueueId(), true), RESULT_OK);
  // Parameter 1 numbers the events: 1 comes from raiser, 2 from other and 3 from no queue. Both
  // listeners select everything, so the sender id alone explains why raiser misses 1 and other
  // misses 2.
  ASSERT_EQ(send(manager, ev(2600), MGM_0, 1, 0, raiser->getQueueId()), RESULT_OK);
  ASSERT_EQ(send(manager, ev(2600), MGM_0, 2, 0, other->getQueueId()), RESULT_OK);
  ASSERT_EQ(send(manager, ev(2600), MGM_0, 3, 0, NO_QUEUE), RESULT_OK);
  CaptureStdout capture;
  manager.performOperation(0);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()).size(), 6u);
  std::vector<uint32_t> toRaiser, toOther;
  for (const EventMessage& m : drain(raiser)) toRaiser.push_back(m.readParameter1());
  for (const EventMessage& m : drain(other)) toOther.push_back(m.readParameter1());
  EXPECT_EQ(toRaiser, (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(toOther, (std::vector<uint32_t>{1, 3}));
}
