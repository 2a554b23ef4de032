/*
 * Forwards events from the event manager to the ground as telemetry. initialize registers the
 * service's own queue as a listener, performService works through that queue in bounded portions,
 * and generateEventReport sends one packet per event. handleRequest only sets the flag that
 * performService consults for each message, so the subscription stays in place while reporting is
 * off.
 */
#include "framework/tmtc/pus/Service5EventReporting.h"

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/tmtc/pus/servicepackets/Service5Packets.h"

Service5EventReporting::Service5EventReporting(PusServiceParams params,
                                               uint8_t maxNumberReportsPerCycle,
                                               uint32_t messageQueueDepth)
    : PusServiceBase(params),
      maxNumberReportsPerCycle(maxNumberReportsPerCycle),
      storeHelper(params.apid),
      tmHelper(params.serviceId, storeHelper, tmQueueSender) {
  // Created in the constructor so that initialize can already hand the queue's id to the event
  // manager.
  eventQueue = QueueFactory::singleton()->newMessageQueue(messageQueueDepth,
                                                          MessageQueueMessage::MAX_MESSAGE_SIZE);
}

Service5EventReporting::~Service5EventReporting() {
  QueueFactory::singleton()->destroyMessageQueue(eventQueue);
}

ReturnCode Service5EventReporting::handleRequest(uint8_t subservice) {
  switch (subservice) {
    case ENABLE_EVENT_REPORT_GENERATION:
      enableEventReport = true;
      return RESULT_OK;
    case DISABLE_EVENT_REPORT_GENERATION:
      // The flag counts when an event is read, so events still waiting in the queue are dropped
      // too, even if they arrived before the switch.
      enableEventReport = false;
      return RESULT_OK;
    default:
      return SUBSERVICE_INVALID;
  }
}

ReturnCode Service5EventReporting::performService() {
  // Dropped events count towards the limit as well. With a limit of 10 and 12 events waiting, 2
  // stay for the next call.
  for (uint8_t count = 0; count < maxNumberReportsPerCycle; count++) {
    EventMessage message;
    ReturnCode status = eventQueue->receiveMessage(&message);
    if (status == MessageQueueIF::QUEUE_EMPTY) {
      return RESULT_OK;
    }
    if (status != RESULT_OK) {
      return status;
    }
    // While reporting is off the event is consumed and dropped.
    if (enableEventReport) {
      status = generateEventReport(message);
      // The failed event is already off the queue; the ones behind it wait for the next call.
      if (status != RESULT_OK) {
        return status;
      }
    }
  }
  return RESULT_OK;
}

ReturnCode Service5EventReporting::generateEventReport(const EventMessage& message) {
  EventReport report(message.readEventId(), message.readReporter(), message.readParameter1(),
                     message.readParameter2());
  // The severity number is used directly as the subservice.
  tmHelper.prepareReport(message.readSeverity(), report);
  ReturnCode result = tmHelper.storeAndSend();
  if (result != RESULT_OK) {
    warningStream << "Service5EventReporting::generateEventReport: Could not send TM packet"
                  << std::endl;
  }
  return result;
}

ReturnCode Service5EventReporting::initialize() {
  ReturnCode result = PusServiceBase::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  // The event manager must already be registered as an object, or initialization fails here.
  auto* manager = ObjectManager::singleton()->findObjectAs<EventManagerIF>(objects::EVENT_MANAGER);
  if (manager == nullptr) {
    return RESULT_FAILED;
  }
  // Inverted selection without filters: every event.
  result = manager->addListener(eventQueue->getQueueId(), true);
  if (result != RESULT_OK) {
    return result;
  }
  return initializeTmHelpers(tmQueueSender, storeHelper);
}
