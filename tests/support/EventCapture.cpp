/*
 * Collects the events an event manager forwards to a listener queue and hands them to a test by
 * reporter or by event id. attach() opens the queue and subscribes it. The taking methods first
 * run the manager, then move the queue's messages to the pending list and search that list, so
 * events keep their order of arrival and each is handed out once.
 */
#include "tests/support/EventCapture.h"

#include <algorithm>

#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"

namespace testsupport {

namespace {
// Deep enough for the events of one test step; a test that raises more takes them between.
constexpr uint32_t QUEUE_DEPTH = 60;
}  // namespace

std::ostream& operator<<(std::ostream& os, const SeenEvent& e) {
  return os << "{" << event::getEventId(e.event) << " sev " << int(event::getSeverity(e.event))
            << ", 0x" << std::hex << e.p1 << ", 0x" << e.p2 << std::dec << "}";
}

EventCapture::~EventCapture() { detach(); }

bool EventCapture::attach(EventManager& newManager) {
  // A second attach() starts afresh: the old queue is destroyed and its pending events are
  // dropped.
  detach();
  manager = &newManager;
  queue = QueueFactory::singleton()->newMessageQueue(QUEUE_DEPTH, EventMessage::EVENT_MESSAGE_SIZE);
  return queue != nullptr && manager->addListener(queue->getQueueId(), true) == RESULT_OK;
}

void EventCapture::detach() {
  if (queue != nullptr) {
    QueueFactory::singleton()->destroyMessageQueue(queue);
  }
  queue = nullptr;
  manager = nullptr;
  pending.clear();
}

void EventCapture::collect() {
  if (queue == nullptr) {
    return;
  }
  // The manager has to run first, since it fills the queue that the next call empties. In the
  // other order its waiting events would show up only one call later.
  manager->performOperation(0);
  performOperation(0);
}

ReturnCode EventCapture::performOperation(uint8_t) {
  if (queue == nullptr) {
    return RESULT_OK;
  }
  EventMessage message;
  while (queue->receiveMessage(&message) == RESULT_OK) {
    pending.push_back({message.readReporter(),
                       {message.readEvent(), message.readParameter1(), message.readParameter2()}});
  }
  return RESULT_OK;
}

std::vector<SeenEvent> EventCapture::takeIf(ObjectId reporter,
                                            const std::function<bool(Event)>& wanted) {
  collect();
  std::vector<SeenEvent> taken;
  // Each match is copied out before it is removed, so `taken` keeps the order of arrival and the
  // others stay pending in theirs.
  std::erase_if(pending, [&](const Pending& p) {
    bool match = (reporter == NO_OBJECT || p.reporter == reporter) && wanted(p.event.event);
    if (match) {
      taken.push_back(p.event);
    }
    return match;
  });
  return taken;
}

std::vector<SeenEvent> EventCapture::take(ObjectId reporter) {
  return takeIf(reporter, [](Event) { return true; });
}

std::vector<SeenEvent> EventCapture::takeOf(ObjectId reporter,
                                            std::initializer_list<Event> wanted) {
  return takeIf(reporter, [&](Event e) {
    // Only the ids are compared, so the severity an event was raised with does not matter.
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](Event w) { return event::getEventId(w) == event::getEventId(e); });
  });
}

void EventCapture::clear() {
  collect();
  pending.clear();
}

std::vector<std::pair<ObjectId, SeenEvent>> EventCapture::takeUnexpected() {
  collect();
  std::vector<std::pair<ObjectId, SeenEvent>> unexpected;
  for (const Pending& p : pending) {
    if (event::getSeverity(p.event.event) > SEVERITY_INFO) {
      unexpected.emplace_back(p.reporter, p.event);
    }
  }
  // Events at the info level or below are dropped here too, without being returned.
  pending.clear();
  return unexpected;
}

}  // namespace testsupport
