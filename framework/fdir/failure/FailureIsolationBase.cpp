/*
 * Routes the events about one owner: each is sent to the event manager or received from it, then
 * passed to onOwnerEvent, where a derived class judges it. A doubtful fault can go out as a
 * confirmation query; the answer returns through the same event queue and ends in onFaultConfirmed
 * or onParentTookFault. The same code also plays the parent's side and answers queries from
 * children. initialize has to run first, since it finds the owner and sets the queue's default
 * target.
 */
#include "framework/fdir/failure/FailureIsolationBase.h"

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

FailureIsolationBase::FailureIsolationBase(ObjectId owner_, ObjectId parent,
                                           uint32_t eventQueueDepth, uint8_t parameterDomainBase_)
    : ownerId(owner_), parentId(parent), parameterDomainBase(parameterDomainBase_) {
  QueueArgs args{owner_, this};
  eventQueue = QueueFactory::singleton()->newMessageQueue(
      eventQueueDepth, EventMessage::EVENT_MESSAGE_SIZE, &args);
}

FailureIsolationBase::~FailureIsolationBase() {
  auto* manager = ObjectManager::singleton()->findObjectAs<EventManagerIF>(objects::EVENT_MANAGER);
  if (manager == nullptr) {
    errorStream << "FailureIsolationBase::~FailureIsolationBase: Event Manager has not been "
                   "initialized!"
                << std::endl;
  } else {
    // Comes before the queue is destroyed, so that the manager does not keep a subscription of the
    // owner's events for a queue that is gone.
    manager->stopListeningToReporter(eventQueue->getQueueId(), ownerId);
  }
  QueueFactory::singleton()->destroyMessageQueue(eventQueue);
}

QueueId FailureIsolationBase::getFailureQueueId() { return eventQueue->getQueueId(); }

ReturnCode FailureIsolationBase::initialize() {
  auto* manager = ObjectManager::singleton()->findObjectAs<EventManagerIF>(objects::EVENT_MANAGER);
  if (manager == nullptr) {
    errorStream << "FailureIsolationBase::initialize: Event Manager has not been initialized!"
                << std::endl;
    return RESULT_FAILED;
  }
  ReturnCode result = manager->addListener(eventQueue->getQueueId(), false);
  if (result != RESULT_OK) {
    return result;
  }
  // Without an owner id the owner pointer stays null: setOwnerHealth then does nothing and
  // ownerIsExternallyControlled reads false, so no event is filtered.
  if (ownerId != NO_OBJECT) {
    result = manager->listenToReporter(eventQueue->getQueueId(), ownerId);
    if (result != RESULT_OK) {
      return result;
    }
    owner = ObjectManager::singleton()->findObjectAs<HasHealthIF>(ownerId);
    if (owner == nullptr) {
      errorStream << "FailureIsolationBase::intialize: Owner object invalid. Make sure it "
                     "implements HasHealthIF"
                  << std::endl;
      return ObjectManagerIF::OBJECT_MISSING;
    }
  }
  if (parentId != NO_OBJECT) {
    auto* parent = ObjectManager::singleton()->findObjectAs<ConfirmsFailuresIF>(parentId);
    if (parent == nullptr) {
      errorStream << "FailureIsolationBase::intialize: Parent object "
                  << "invalid" << std::endl;
      errorStream << "Make sure it implements ConfirmsFailuresIF" << std::endl;
      return ObjectManagerIF::OBJECT_MISSING;
    }
    // From here on sendDefault in askParentToConfirm reaches the parent, so the parent's queue
    // must already exist at this point.
    eventQueue->setDefaultTarget(parent->getFailureQueueId());
  }
  return RESULT_OK;
}

bool FailureIsolationBase::ownerIsExternallyControlled() {
  return owner != nullptr && owner->getHealthState() == HEALTH_EXTERNALLY_CONTROLLED;
}

void FailureIsolationBase::raiseEvent(Event event, uint32_t parameter1, uint32_t parameter2) {
  // Returns before both steps, so a filtered event is neither reported nor judged. Under
  // HEALTH_EXTERNALLY_CONTROLLED a SEVERITY_LOW event ends here, while a SEVERITY_INFO event goes
  // on.
  if (event::getSeverity(event) != SEVERITY_INFO && ownerIsExternallyControlled()) {
    return;
  }
  EventMessage message(event, ownerId, parameter1, parameter2);
  sendToManager(&message);
  onOwnerEvent(&message);
}

void FailureIsolationBase::sendEventToManager(Event event, uint32_t parameter1,
                                              uint32_t parameter2) {
  EventMessage message(event, ownerId, parameter1, parameter2);
  sendToManager(&message);
}

void FailureIsolationBase::sendToManager(EventMessage* message) {
  EventManagerIF::triggerEvent(message, eventQueue->getQueueId());
}

void FailureIsolationBase::processEventQueue() {
  EventMessage event;
  // The event manager sends our own reports not back to us, so all that arrives here is
  // other objects' reports about the owner and the parent dialogue.
  while (eventQueue->receiveMessage(&event) == RESULT_OK) {
    switch (event.readKind()) {
      case EVENT_KIND_REPORT:
        // The filter covers reports only; queries and answers of the parent dialogue are handled
        // whatever the owner's health.
        if (event.readSeverity() != SEVERITY_INFO && ownerIsExternallyControlled()) {
          break;
        }
        onOwnerEvent(&event);
        break;
      case EVENT_KIND_CONFIRM_QUERY:
        answerConfirmQuery(&event);
        break;
      case EVENT_KIND_CHILDS_FAULT:
        onFaultConfirmed(&event);
        break;
      case EVENT_KIND_PARENTS_FAULT:
        onParentTookFault(&event);
        break;
      default:
        break;
    }
  }
  ageFaultCounters();
  performCycleHook();
}

void FailureIsolationBase::onFaultConfirmed(EventMessage* event) { (void)event; }

void FailureIsolationBase::onParentTookFault(EventMessage* event) { (void)event; }

// Unless a derived class overrides this, every failure is handed back to the child that asked.
ReturnCode FailureIsolationBase::judgeChildFault(EventMessage* event) {
  (void)event;
  return FAULT_IS_CHILDS;
}

void FailureIsolationBase::answerConfirmQuery(EventMessage* event) {
  // A judgement other than the two below leaves the query unanswered. Otherwise the received
  // message itself goes back to its sender with its kind rewritten.
  ReturnCode judgement = judgeChildFault(event);
  if (judgement == FAULT_IS_CHILDS) {
    event->writeKind(EVENT_KIND_CHILDS_FAULT);
  } else if (judgement == FAULT_IS_PARENTS) {
    event->writeKind(EVENT_KIND_PARENTS_FAULT);
  } else {
    return;
  }
  eventQueue->replyToSender(event);
}

ReturnCode FailureIsolationBase::askParentToConfirm(EventMessage* event, QueueId receiver) {
  // Changes the caller's message even when nothing is sent, so after a failure it is still marked
  // as a query.
  event->writeKind(EVENT_KIND_CONFIRM_QUERY);
  if (receiver != NO_QUEUE) {
    return eventQueue->send(receiver, event);
  }
  if (parentId == NO_OBJECT) {
    return RESULT_FAILED;
  }
  ReturnCode result = eventQueue->sendDefault(event);
  // Counts only failed sends to the parent; a failed send to an explicit receiver shows in the
  // return code alone.
  if (result != RESULT_OK) {
    undeliveredQueries++;
  }
  return result;
}

void FailureIsolationBase::setOwnerHealth(HealthState health) {
  if (owner != nullptr) {
    owner->setHealthState(health);
  }
}
