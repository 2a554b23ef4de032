#pragma once

#include "framework/core/ipc/MessageQueueMessageIF.h"
#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/core/returnvalues/ReturnCode.h"

// A queue of fixed-size messages. Neither send nor receive ever blocks: a full or an empty
// queue is a return code.
class MessageQueueIF {
 public:
  static constexpr ReturnCode QUEUE_EMPTY = makeReturnCode(ifid::MESSAGE_QUEUE_IF, 0x01);
  static constexpr ReturnCode QUEUE_FULL = makeReturnCode(ifid::MESSAGE_QUEUE_IF, 0x02);
  static constexpr ReturnCode QUEUE_NO_REPLY_PARTNER = makeReturnCode(ifid::MESSAGE_QUEUE_IF, 0x03);
  static constexpr ReturnCode QUEUE_DESTINATION_INVALID =
      makeReturnCode(ifid::MESSAGE_QUEUE_IF, 0x04);

  virtual ~MessageQueueIF() = default;
  // Sends to the sender of the last message received.
  virtual ReturnCode replyToSender(MessageQueueMessageIF* message) = 0;
  // Receives the oldest message and writes its sender (the earlier one when nothing arrived).
  virtual ReturnCode receiveMessage(MessageQueueMessageIF* message, QueueId* receivedFrom) = 0;
  virtual ReturnCode receiveMessage(MessageQueueMessageIF* message) = 0;
  // Discards every waiting message and reports how many there were.
  virtual ReturnCode flush(uint32_t* count) = 0;
  virtual QueueId getLastSender() const = 0;
  virtual QueueId getQueueId() const = 0;
  virtual ReturnCode sendFrom(QueueId destination, MessageQueueMessageIF* message, QueueId sentFrom,
                              bool ignoreFault = false) = 0;
  // From this queue, faults counted.
  virtual ReturnCode send(QueueId destination, MessageQueueMessageIF* message) = 0;
  virtual ReturnCode sendDefaultFrom(MessageQueueMessageIF* message, QueueId sentFrom,
                                     bool ignoreFault = false) = 0;
  virtual ReturnCode sendDefault(MessageQueueMessageIF* message) = 0;
  virtual void setDefaultTarget(QueueId defaultTarget) = 0;
  virtual QueueId getDefaultTarget() const = 0;
  virtual bool hasDefaultTarget() const = 0;
  virtual QueueArgs& getQueueArgs() = 0;
};
