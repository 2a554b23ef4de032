#pragma once

#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/messageQueueDefinitions.h"

// The interface of the central event manager (object EVENT_MANAGER).
class EventManagerIF {
 public:
  virtual ~EventManagerIF() = default;

  virtual QueueId getEventQueueId() const = 0;

  // Sends an event report to the event manager's queue. The queue id is looked up once and
  // then cached for the whole process; without an event manager the event is lost with a
  // warning and the next call looks again.
  static void triggerEvent(EventMessage* message, QueueId sentFrom = NO_QUEUE);

  // Forgets the cached queue id; for tests that build and tear down event managers.
  static void resetEventQueueCache();
};
