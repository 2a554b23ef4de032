#include "framework/fdir/events/EventManager.h"

#include <iomanip>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexGuard.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/events/EventNameTables.h"

PoolConfiguration EventManager::filterPoolConfiguration() {
  return PoolConfiguration({{RECORD_ELEMENTS, EventMatchTree::ELEMENT_RECORD_SIZE},
                            {ID_MATCHER_ELEMENTS, EventMatchTree::ID_MATCHER_SIZE},
                            {REPORTER_MATCHER_ELEMENTS, EventMatchTree::REPORTER_MATCHER_SIZE}});
}

EventManager::EventManager(ObjectId objectId)
    : SystemObject(objectId), filterPool(0, filterPoolConfiguration(), false, true) {
  QueueArgs args;
  args.objectId = objectId;
  args.args = this;
  eventQueue = QueueFactory::singleton()->newMessageQueue(QUEUE_DEPTH,
                                                          EventMessage::EVENT_MESSAGE_SIZE, &args);
  mutex = MutexFactory::singleton()->newMutex();
}

EventManager::~EventManager() {
  QueueFactory::singleton()->destroyMessageQueue(eventQueue);
  MutexFactory::singleton()->destroyMutex(mutex);
}

QueueId EventManager::getEventQueueId() const {
  return eventQueue != nullptr ? eventQueue->getQueueId() : NO_QUEUE;
}

ReturnCode EventManager::addListener(QueueId listener, bool selectionInverted) {
  MutexGuard guard(mutex, LockWaitMode::WAIT_FOREVER);
  if (guard.result() != RESULT_OK) {
    return guard.result();
  }
  auto inserted = listeners.try_emplace(listener, &filterPool, selectionInverted);
  return inserted.second ? RESULT_OK : RESULT_FAILED;
}

ReturnCode EventManager::listenToRange(QueueId listener, EventId idFrom, EventId idTo,
                                       bool idInverted, ObjectId reporterFrom, ObjectId reporterTo,
                                       bool reporterInverted) {
  MutexGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, FILTER_LOCK_TIMEOUT_MS);
  if (guard.result() != RESULT_OK) {
    return guard.result();
  }
  auto entry = listeners.find(listener);
  if (entry == listeners.end()) {
    return LISTENER_NOT_REGISTERED;
  }
  return entry->second.addRangeFilter(idFrom, idTo, idInverted, reporterFrom, reporterTo,
                                      reporterInverted);
}

ReturnCode EventManager::stopListeningToRange(QueueId listener, EventId idFrom, EventId idTo,
                                              bool idInverted, ObjectId reporterFrom,
                                              ObjectId reporterTo, bool reporterInverted) {
  MutexGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, FILTER_LOCK_TIMEOUT_MS);
  if (guard.result() != RESULT_OK) {
    return guard.result();
  }
  auto entry = listeners.find(listener);
  if (entry == listeners.end()) {
    return LISTENER_NOT_REGISTERED;
  }
  return entry->second.removeRangeFilter(idFrom, idTo, idInverted, reporterFrom, reporterTo,
                                         reporterInverted);
}

ReturnCode EventManager::performOperation(uint8_t operationCode) {
  (void)operationCode;
  if (eventQueue == nullptr) {
    return RESULT_OK;
  }
  while (true) {
    EventMessage message;
    if (eventQueue->receiveMessage(&message) != RESULT_OK) {
      break;
    }
    logEvent(&message);
    notifyListeners(&message);
  }
  return RESULT_OK;
}

void EventManager::logEvent(EventMessage* message) {
  std::ostream& stream = message->readSeverity() == SEVERITY_INFO ? infoStream : debugStream;
  stream << "EventManager: " << eventnames::objectName(message->readReporter())
         << " reported event with ID " << std::dec << message->readEventId() << std::endl;
  stream << eventnames::eventName(message->readEvent()) << " | " << std::hex << "P1 Hex: 0x"
         << message->readParameter1() << " | P1 Dec: " << std::dec << message->readParameter1()
         << " | P2 Hex: 0x" << std::hex << message->readParameter2() << " | P2 Dec: " << std::dec
         << message->readParameter2() << std::endl;
}

void EventManager::notifyListeners(EventMessage* message) {
  MutexGuard guard(mutex, LockWaitMode::WAIT_FOREVER);
  if (guard.result() != RESULT_OK) {
    // Only a broken mutex gets here; walking the registry unguarded would be worse.
    return;
  }
  for (auto& [listener, filter] : listeners) {
    // An event goes back to the queue that raised it never: that raiser knows it already, and
    // its echoes would push other objects' reports out of its queue.
    if (listener == message->getSenderId() || !filter.match(message)) {
      continue;
    }
    ReturnCode result = sendMessageToQueue(listener, message, message->getSenderId(), false);
    if (result != RESULT_OK) {
      errorStream << "EventManager::notifyListeners: MSG to 0x" << std::hex << std::setfill('0')
                  << std::setw(8) << listener << " failed with result 0x" << std::setw(4) << result
                  << std::setfill(' ') << std::dec << std::endl;
    }
  }
}
