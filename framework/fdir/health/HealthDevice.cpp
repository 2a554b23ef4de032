/*
 * Gives an object a health state that can be commanded through its own queue. performOperation
 * takes a message and hands it to the health helper, which also serves the direct setter and
 * getter; initialize sets the helper up, with the parent's queue if one was given.
 */
#include "framework/fdir/health/HealthDevice.h"

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"

HealthDevice::HealthDevice(ObjectId objectId, QueueId parentQueue)
    : SystemObject(objectId),
      parentQueue(parentQueue),
      commandQueue(QueueFactory::singleton()->newMessageQueue(COMMAND_QUEUE_DEPTH)),
      healthHelper(this, objectId) {}

HealthDevice::~HealthDevice() { QueueFactory::singleton()->destroyMessageQueue(commandQueue); }

ReturnCode HealthDevice::initialize() {
  ReturnCode result = SystemObject::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  if (parentQueue != NO_QUEUE) {
    return healthHelper.initialize(parentQueue);
  }
  return healthHelper.initialize();
}

ReturnCode HealthDevice::performOperation(uint8_t operationCode) {
  (void)operationCode;
  CommandMessage message;
  // Handles at most one command per call, so three waiting commands need three calls; when nothing
  // is received, the queue's own code is returned.
  ReturnCode result = commandQueue->receiveMessage(&message);
  if (result != RESULT_OK) {
    return result;
  }
  result = healthHelper.dispatchHealthMessage(&message);
  if (result != RESULT_OK) {
    // Dropped unanswered, but cleared, so a store element it names is not lost.
    message.clearCommand();
  }
  // The code of a refused command still reaches the caller, although the message was cleared.
  return result;
}

QueueId HealthDevice::getCommandQueueId() const { return commandQueue->getQueueId(); }

ReturnCode HealthDevice::setHealthState(HealthState health) {
  return healthHelper.applyHealth(health);
}

HealthState HealthDevice::getHealthState() { return healthHelper.getHealth(); }
