/*
 * Sends a packet's store id to the queue's default target, with the queue itself as sender.
 */
#include "framework/tmtc/tmsending/TmQueueSender.h"

#include "framework/core/ipc/TmTcMessage.h"

void TmQueueSender::setDefaultDestination(QueueId destination) {
  // Without a queue the destination is dropped, so setMsgQueue comes first.
  if (queue != nullptr) {
    queue->setDefaultTarget(destination);
  }
}

ReturnCode TmQueueSender::sendPacket(StoreId id) {
  if (queue == nullptr) {
    return RESULT_FAILED;
  }
  TmTcMessage message(id);
  ReturnCode result = queue->sendDefaultFrom(&message, queue->getQueueId(), ignoreFault);
  if (result != RESULT_OK && !ignoreFault && errorReporter != nullptr) {
    errorReporter->reportLostTm();
  }
  return result;
}
