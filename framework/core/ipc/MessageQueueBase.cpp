/*
 * Builds replies and default sends out of the virtual sendFrom, so a derived class supplies just
 * the transport: sendFrom, flush and the one-argument receiveMessage. Nothing here writes last, so
 * that receiveMessage has to record the sender, or replyToSender finds no partner.
 */
#include "framework/core/ipc/MessageQueueBase.h"

MessageQueueBase::MessageQueueBase(QueueId id, QueueId defaultDestination, const QueueArgs* args)
    : id(id), defaultDestination(defaultDestination) {
  if (args != nullptr) {
    queueArgs = *args;
  }
}

ReturnCode MessageQueueBase::replyToSender(MessageQueueMessageIF* message) {
  if (last == NO_QUEUE) {
    return QUEUE_NO_REPLY_PARTNER;
  }
  return sendFrom(last, message, id, false);
}

ReturnCode MessageQueueBase::receiveMessage(MessageQueueMessageIF* message, QueueId* receivedFrom) {
  ReturnCode result = receiveMessage(message);
  // Written whatever the result, so a failed receive can hand out an earlier sender or NO_QUEUE.
  if (receivedFrom != nullptr) {
    *receivedFrom = last;
  }
  return result;
}

ReturnCode MessageQueueBase::send(QueueId destination, MessageQueueMessageIF* message) {
  return sendFrom(destination, message, id, false);
}

ReturnCode MessageQueueBase::sendDefaultFrom(MessageQueueMessageIF* message, QueueId sentFrom,
                                             bool ignoreFault) {
  return sendFrom(defaultDestination, message, sentFrom, ignoreFault);
}

ReturnCode MessageQueueBase::sendDefault(MessageQueueMessageIF* message) {
  return sendFrom(defaultDestination, message, id, false);
}
