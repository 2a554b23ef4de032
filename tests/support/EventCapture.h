#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObjectIF.h"
#include "framework/fdir/events/EventManager.h"

namespace testsupport {

// One event as the event manager forwarded it.
struct SeenEvent {
  Event event;
  uint32_t p1;
  uint32_t p2;
  bool operator==(const SeenEvent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const SeenEvent& e);

// A listener on the real event manager that receives every event. What a test takes is gone;
// what it never takes stays pending, so the end of a test can tell which events nobody expected.
// Run in a rig's cycle, it empties its queue each time, so a long case never fills it.
class EventCapture : public ExecutableObjectIF {
 public:
  EventCapture() = default;
  ~EventCapture() override;
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  // Opens the listener queue and subscribes it to every event; false when either failed.
  bool attach(EventManager& manager);
  // Closes the queue; the manager may then be destroyed.
  void detach();

  // The manager forwards what waits, then the events of `reporter` (of everyone for NO_OBJECT)
  // are taken, in order.
  std::vector<SeenEvent> take(ObjectId reporter = NO_OBJECT);
  // Those of `reporter` whose id is one of the given; the others stay pending.
  std::vector<SeenEvent> takeOf(ObjectId reporter, std::initializer_list<Event> wanted);
  // Forgets every event so far, taken or not.
  void clear();
  // Forgets the events already collected and not taken, and only those: one the manager has
  // not forwarded yet stays for the next take.
  void dropCollected() { pending.clear(); }
  // The listener queue itself, for a test that reads it directly.
  MessageQueueIF* listenerQueue() { return queue; }
  // Moves what the queue holds to the pending events; the manager is not run.
  ReturnCode performOperation(uint8_t) override;
  // Events above the info level nobody took, taken now, with their reporters.
  std::vector<std::pair<ObjectId, SeenEvent>> takeUnexpected();

 private:
  struct Pending {
    ObjectId reporter;
    SeenEvent event;
  };
  void collect();
  // Takes the pending events of `reporter` (of everyone for NO_OBJECT) that `wanted` selects.
  std::vector<SeenEvent> takeIf(ObjectId reporter, const std::function<bool(Event)>& wanted);

  EventManager* manager = nullptr;
  MessageQueueIF* queue = nullptr;
  std::vector<Pending> pending;
};

}  // namespace testsupport
