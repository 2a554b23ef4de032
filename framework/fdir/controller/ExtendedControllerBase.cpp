/*
 * Runs a controller one step per task call: waiting commands first, then the control cycle, then
 * housekeeping. The action helper and the pool manager work on the same command queue as the base,
 * so a received message is offered to one party after another until one accepts it. Initialisation
 * goes base, action helper, pool manager and stops at the first failure.
 */
#include "framework/fdir/controller/ExtendedControllerBase.h"

#include "framework/fdir/modes/UnknownCommandReply.h"

ExtendedControllerBase::ExtendedControllerBase(ObjectId objectId, ObjectId parentId,
                                               size_t commandQueueDepth)
    : ControllerBase(objectId, parentId, commandQueueDepth),
      poolManager(this, commandQueue, true),
      actionHelper(this, commandQueue) {}

ReturnCode ExtendedControllerBase::initialize() {
  ReturnCode result = ControllerBase::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  result = actionHelper.initialize(commandQueue);
  if (result != RESULT_OK) {
    return result;
  }
  return poolManager.initialize(commandQueue);
}

ReturnCode ExtendedControllerBase::initializeInTaskContext() {
  return poolManager.initializeHousekeepingPoolEntriesOnce(
      LocalDataPoolManager::NON_DIAG_INTERVAL_FACTOR);
}

ReturnCode ExtendedControllerBase::performOperation(uint8_t operationCode) {
  (void)operationCode;
  // Commands go first so that a change they make already counts in this control cycle;
  // housekeeping goes last so that it sees the values the cycle produced.
  drainCommandQueue();
  runControlCycle();
  poolManager.runHousekeepingCycle();
  return RESULT_OK;
}

void ExtendedControllerBase::drainCommandQueue() {
  CommandMessage message;
  while (commandQueue->receiveMessage(&message) == RESULT_OK) {
    // RESULT_OK claims the message and stops the chain, so the order decides who gets it. Any
    // other code passes it on, and handleOwnCommand sees only what the four before it declined.
    if (actionHelper.handleCommand(&message) == RESULT_OK ||
        modeHelper.processModeCommand(&message) == RESULT_OK ||
        healthHelper.dispatchHealthMessage(&message) == RESULT_OK ||
        poolManager.handleHousekeepingMessage(&message) == RESULT_OK ||
        handleOwnCommand(&message) == RESULT_OK) {
      continue;
    }
    rejectUnknownCommand(commandQueue, &message);
  }
}

ReturnCode ExtendedControllerBase::handleActionOrHkMessage(CommandMessage* message) {
  // A failure code of the action helper is not returned; the caller gets the pool manager's result
  // instead.
  if (actionHelper.handleCommand(message) == RESULT_OK) {
    return RESULT_OK;
  }
  return poolManager.handleHousekeepingMessage(message);
}

ReturnCode ExtendedControllerBase::executeActionCommand(ActionId actionId, QueueId commandedBy,
                                                        const uint8_t* data, size_t size) {
  (void)actionId;
  (void)commandedBy;
  (void)data;
  (void)size;
  return INVALID_ACTION_ID;
}

uint32_t ExtendedControllerBase::getTaskPeriodMs() const {
  return executingTask != nullptr ? executingTask->getPeriodInMs() : 0;
}
