/*
 * Keeps the concrete MessageQueue out of callers' sight: they get a MessageQueueIF and hand it
 * back to destroyMessageQueue, which deletes it through the virtual destructor.
 */
#include "framework/core/ipc/QueueFactory.h"

#include "framework/core/ipc/MessageQueue.h"

ReturnCode sendMessageToQueue(QueueId destination, MessageQueueMessageIF* message, QueueId sentFrom,
                              bool ignoreFault) {
  return MessageQueue::sendMessageFromMessageQueue(destination, message, sentFrom, ignoreFault);
}

QueueFactory* QueueFactory::singleton() {
  static QueueFactory* instance = new QueueFactory();
  return instance;
}

MessageQueueIF* QueueFactory::newMessageQueue(uint32_t depth, uint32_t maxMessageSize,
                                              const QueueArgs* args) {
  // Not null even if the queue could not be opened; getQueueId then returns NO_QUEUE.
  return new MessageQueue(depth, maxMessageSize, args);
}

void QueueFactory::destroyMessageQueue(MessageQueueIF* queue) { delete queue; }
