#pragma once

#include <cstdint>

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/MessageQueueMessage.h"
#include "framework/core/ipc/MessageQueueMessageIF.h"

// Sends without owning a queue; the same operation as MessageQueueIF::sendFrom.
ReturnCode sendMessageToQueue(QueueId destination, MessageQueueMessageIF* message,
                              QueueId sentFrom = NO_QUEUE, bool ignoreFault = false);

class QueueFactory {
 public:
  // The process-wide factory, created on first use.
  static QueueFactory* singleton();

  // maxMessageSize: 28 for command and packet queues, 20 for queues that take event messages.
  MessageQueueIF* newMessageQueue(uint32_t depth,
                                  uint32_t maxMessageSize = MessageQueueMessage::MAX_MESSAGE_SIZE,
                                  const QueueArgs* args = nullptr);
  void destroyMessageQueue(MessageQueueIF* queue);

  ~QueueFactory() = default;

 private:
  QueueFactory() = default;
};
