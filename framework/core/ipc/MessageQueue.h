#pragma once

#include <cstdint>

#include "framework/core/ipc/MessageQueueBase.h"
#include "framework/core/ipc/MessageQueueMessage.h"

// A message queue over a POSIX message queue, opened non-blocking; its id is the descriptor.
// A queue that could not be opened keeps the id NO_QUEUE. Construction never throws.
class MessageQueue : public MessageQueueBase {
 public:
  static constexpr size_t MAX_NAME_LENGTH = 16;
  // Permission bits of every queue: owner only, so no other local process can inject commands
  // into or drain a flight queue.
  static constexpr unsigned QUEUE_PERMISSIONS = 0600;

  explicit MessageQueue(uint32_t messageDepth,
                        uint32_t maxMessageSize = MessageQueueMessage::MAX_MESSAGE_SIZE,
                        const QueueArgs* args = nullptr);
  ~MessageQueue() override;

  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  using MessageQueueBase::receiveMessage;
  ReturnCode receiveMessage(MessageQueueMessageIF* message) override;
  ReturnCode flush(uint32_t* count) override;
  ReturnCode sendFrom(QueueId destination, MessageQueueMessageIF* message, QueueId sentFrom,
                      bool ignoreFault = false) override;

  // The POSIX name, "/VOLN_MQ<n>\n" (the line feed is part of the name).
  const char* getName() const { return name; }
  uint32_t getMaxMessageSize() const { return maxMessageSize; }

  // Queues of this process that could not be opened (they kept NO_QUEUE), since start: a
  // start-up that made one cannot serve its commands.
  static uint32_t failedOpens();

  // The send without a queue of one's own (sendMessageToQueue).
  static ReturnCode sendMessageFromMessageQueue(QueueId destination, MessageQueueMessageIF* message,
                                                QueueId sentFrom, bool ignoreFault);

 private:
  void handleOpenError(unsigned long depth, unsigned long messageSize, int flags);

  char name[MAX_NAME_LENGTH]{};
  uint32_t maxMessageSize;
};
