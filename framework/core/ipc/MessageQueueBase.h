/*
 * Implements the part of the queue interface that needs no operating system call. The derived
 * class provides id, through the constructor or the protected field, and keeps last up to date;
 * send, sendDefault and replyToSender then carry id as the sender.
 */
#pragma once

#include "framework/core/ipc/MessageQueueIF.h"

// What every queue keeps besides its transport: own id, last sender, default destination and
// the owner's arguments.
class MessageQueueBase : public MessageQueueIF {
 public:
  explicit MessageQueueBase(QueueId id, QueueId defaultDestination = NO_QUEUE,
                            const QueueArgs* args = nullptr);
  ~MessageQueueBase() override = default;

  ReturnCode replyToSender(MessageQueueMessageIF* message) override;
  // This overload would hide the one-argument receiveMessage, which the using declaration below
  // brings back into scope.
  ReturnCode receiveMessage(MessageQueueMessageIF* message, QueueId* receivedFrom) override;
  using MessageQueueIF::receiveMessage;
  QueueId getLastSender() const override { return last; }
  QueueId getQueueId() const override { return id; }
  ReturnCode send(QueueId destination, MessageQueueMessageIF* message) override;
  ReturnCode sendDefaultFrom(MessageQueueMessageIF* message, QueueId sentFrom,
                             bool ignoreFault = false) override;
  ReturnCode sendDefault(MessageQueueMessageIF* message) override;
  void setDefaultTarget(QueueId defaultTarget) override { defaultDestination = defaultTarget; }
  QueueId getDefaultTarget() const override { return defaultDestination; }
  bool hasDefaultTarget() const override { return defaultDestination != NO_QUEUE; }
  QueueArgs& getQueueArgs() override { return queueArgs; }

 protected:
  QueueId id = NO_QUEUE;
  // While this is NO_QUEUE, replyToSender returns QUEUE_NO_REPLY_PARTNER and sends nothing.
  QueueId last = NO_QUEUE;
  QueueId defaultDestination = NO_QUEUE;
  QueueArgs queueArgs;
};
