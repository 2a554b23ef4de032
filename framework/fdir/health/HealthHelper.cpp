/*
 * Takes health commands for an owner and carries changes of its state to the health table, the
 * event system and the parent. A set command goes from dispatchHealthMessage through
 * handleHealthCommand to the owner's setHealthState; applyHealth is the step that raises the
 * event, writes the table and calls informParent. initialize has to succeed first, because it
 * finds the table and the event reporter that applyHealth needs. The answer to the commander and
 * the report to the parent are separate messages.
 */
#include "framework/fdir/health/HealthHelper.h"

#include <stdexcept>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/health/HealthMessage.h"

HealthHelper::HealthHelper(HasHealthIF* owner, ObjectId objectId)
    : objectId(objectId), owner(owner) {
  if (owner == nullptr) {
    throw std::invalid_argument("HealthHelper: owner is null");
  }
}

HealthHelper::~HealthHelper() {
  // The pointer found by initialize is used again here, so the table has to outlive the helper.
  if (healthTable != nullptr && registered) {
    healthTable->removeHealthEntry(objectId);
  }
}

ReturnCode HealthHelper::initialize(QueueId parentQueue) {
  setParentQueue(parentQueue);
  return initialize();
}

ReturnCode HealthHelper::initialize() {
  healthTable = ObjectManager::singleton()->findObjectAs<HealthTableIF>(objects::HEALTH_TABLE);
  if (healthTable == nullptr) {
    errorStream << "HealthHelper::initialize: Health table object needsto be created in factory."
                << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  eventReporter = ObjectManager::singleton()->findObject(objectId);
  if (eventReporter == nullptr) {
    errorStream << "HealthHelper::initialize: Owner has to implement ReportingProxyIF."
                << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  ReturnCode result = healthTable->registerHealth(objectId, HEALTH_OK);
  // A failure leaves the flag as it was. A second initialize of the same helper is refused as a
  // duplicate, yet the destructor still removes the entry made by the first.
  if (result == RESULT_OK) {
    registered = true;
  }
  return result;
}

void HealthHelper::setParentQueue(QueueId parentQueue) { this->parentQueue = parentQueue; }

HealthState HealthHelper::getHealth() {
  if (healthTable == nullptr) {
    return HEALTH_OK;
  }
  return healthTable->getHealthOf(objectId);
}

ReturnCode HealthHelper::applyHealth(HealthState health) {
  if (!isKnownHealthState(health)) {
    return HasHealthIF::HEALTH_STATE_REJECTED;
  }
  if (healthTable == nullptr || eventReporter == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  HealthState previous = healthTable->getHealthOf(objectId);
  announce(health, previous);
  // The event is already out at this point: setting HEALTH_FAULTY on a faulty object raises it
  // with that state twice, but neither writes the table nor sends to the parent.
  if (health == previous) {
    return RESULT_OK;
  }
  healthTable->setHealthOf(objectId, health);
  informParent(health, previous);
  return RESULT_OK;
}

void HealthHelper::informParent(HealthState health, HealthState previous) {
  if (parentQueue == NO_QUEUE) {
    return;
  }
  CommandMessage reply;
  HealthMessage::setHealthMessage(&reply, HealthMessage::HEALTH_REPLY_INFO, health, previous);
  if (sendMessageToQueue(parentQueue, &reply, owner->getCommandQueueId()) != RESULT_OK) {
    // The failure is only logged, since the table already holds the new state and applyHealth
    // still returns RESULT_OK.
    debugStream << "HealthHelper::informParent: sending health reply failed." << std::endl;
  }
}

ReturnCode HealthHelper::handleHealthCommand(CommandMessage* message) {
  if (message == nullptr) {
    return RESULT_FAILED;
  }
  // The whole parameter is checked: a state with stray upper bits is not taken for its low byte.
  uint32_t raw = message->getParameter();
  ReturnCode result = HasHealthIF::HEALTH_STATE_REJECTED;
  // 0x0101 would come out of getHealth as state 1; compared whole it is 257 and is rejected
  // without asking the owner.
  if (raw <= static_cast<uint32_t>(HEALTH_FAULTY_PERMANENTLY)) {
    result = owner->setHealthState(HealthMessage::getHealth(message));
  }
  QueueId sender = message->getSenderId();
  // Without a sender the command has still been carried out; only the answer is left out.
  if (sender == NO_QUEUE) {
    return result;
  }
  CommandMessage reply;
  if (result == RESULT_OK) {
    HealthMessage::setHealthMessage(&reply, HealthMessage::HEALTH_REPLY_SET_DONE, HEALTH_OK);
    // setHealthMessage has put a state into both parameters; zeroing them keeps the done reply
    // free of one.
    reply.setParameter(0);
    reply.setParameter2(0);
  } else {
    reply.setRejection(result, message->getCommandId());
  }
  if (sendMessageToQueue(sender, &reply, owner->getCommandQueueId()) != RESULT_OK) {
    debugStream << "HealthHelper::handleHealthCommand: sending health reply failed." << std::endl;
  }
  return result;
}

ReturnCode HealthHelper::dispatchHealthMessage(CommandMessage* message) {
  if (message == nullptr) {
    return RESULT_FAILED;
  }
  switch (message->getCommandId()) {
    case HealthMessage::HEALTH_CMD_SET:
      // The result is dropped on purpose of the return value's meaning: RESULT_OK says the message
      // was taken, even if the owner refused the state. The commander learns of a refusal from the
      // reply.
      handleHealthCommand(message);
      return RESULT_OK;
    case HealthMessage::HEALTH_CMD_ANNOUNCE: {
      HealthState health = getHealth();
      announce(health, health);
      return RESULT_OK;
    }
    default:
      return RESULT_FAILED;
  }
}

void HealthHelper::announce(HealthState health, HealthState previous) {
  if (eventReporter == nullptr) {
    return;
  }
  eventReporter->relayEvent(HasHealthIF::HEALTH_INFO, static_cast<uint8_t>(health),
                            static_cast<uint8_t>(previous));
}
