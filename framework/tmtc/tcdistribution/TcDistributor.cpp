#include "framework/tmtc/tcdistribution/TcDistributor.h"

#include "framework/core/ipc/QueueFactory.h"

TcDistributor::TcDistributor(ObjectId objectId) : SystemObject(objectId) {
  QueueArgs args;
  args.objectId = objectId;
  tcQueue = QueueFactory::singleton()->newMessageQueue(
      DISTRIBUTER_MAX_PACKETS, MessageQueueMessage::MAX_MESSAGE_SIZE, &args);
}

TcDistributor::~TcDistributor() { QueueFactory::singleton()->destroyMessageQueue(tcQueue); }

ReturnCode TcDistributor::performOperation(uint8_t operationCode) {
  (void)operationCode;
  for (uint32_t handled = 0; handled < MAX_PACKETS_PER_CYCLE; handled++) {
    if (!holding) {
      if (!readyForNext()) {
        return RESULT_OK;
      }
      ReturnCode status = tcQueue->receiveMessage(&currentMessage);
      if (status != RESULT_OK) {
        return status == MessageQueueIF::QUEUE_EMPTY ? RESULT_OK : status;
      }
      TcMqMapIter destination = selectDestination();
      heldDestination = destination != queueMap.end() ? destination->second : NO_QUEUE;
    }
    ReturnCode forward = RESULT_FAILED;
    if (heldDestination != NO_QUEUE) {
      // A full queue that only makes this one wait is no fault to count.
      forward = tcQueue->sendFrom(heldDestination, &currentMessage, tcQueue->getQueueId(),
                                  holdsWhenFull());
    }
    holding = forward == MessageQueueIF::QUEUE_FULL && holdsWhenFull();
    if (holding) {
      // Kept for the next cycle: the queue in front fills, and so on back to the ground.
      return RESULT_OK;
    }
    handleSendResult(forward);
  }
  return RESULT_OK;
}

ReturnCode TcDistributor::handleSendResult(ReturnCode result) {
  (void)result;
  return RESULT_OK;
}
