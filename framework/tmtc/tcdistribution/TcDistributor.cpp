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
  while (true) {
    ReturnCode status = tcQueue->receiveMessage(&currentMessage);
    if (status != RESULT_OK) {
      return status == MessageQueueIF::QUEUE_EMPTY ? RESULT_OK : status;
    }
    TcMqMapIter destination = selectDestination();
    ReturnCode forward = RESULT_FAILED;
    if (destination != queueMap.end()) {
      forward = tcQueue->send(destination->second, &currentMessage);
    }
    handleSendResult(forward);
  }
}

ReturnCode TcDistributor::handleSendResult(ReturnCode result) {
  (void)result;
  return RESULT_OK;
}
