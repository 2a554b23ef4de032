#include "framework/core/events/EventManagerIF.h"

#include <atomic>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

namespace {
// One cache for the whole process. Every writer stores the same id, so racing first raisers
// are harmless; the atomic only keeps the access well defined.
std::atomic<QueueId> eventQueueCache{NO_QUEUE};
}  // namespace

void EventManagerIF::triggerEvent(EventMessage* message, QueueId sentFrom) {
  QueueId destination = eventQueueCache.load(std::memory_order_relaxed);
  if (destination == NO_QUEUE) {
    auto* manager =
        ObjectManager::singleton()->findObjectAs<EventManagerIF>(objects::EVENT_MANAGER);
    if (manager == nullptr) {
      warningStream << "EventManagerIF::triggerEvent: EventManager invalid or not found!"
                    << std::endl;
      return;
    }
    destination = manager->getEventQueueId();
    eventQueueCache.store(destination, std::memory_order_relaxed);
  }
  sendMessageToQueue(destination, message, sentFrom, false);
}

void EventManagerIF::resetEventQueueCache() {
  eventQueueCache.store(NO_QUEUE, std::memory_order_relaxed);
}
