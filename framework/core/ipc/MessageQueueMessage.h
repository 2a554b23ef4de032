#pragma once

#include "framework/core/ipc/MessageQueueMessageIF.h"

// The 28-byte message buffer every queue of the system carries.
class MessageQueueMessage : public MessageQueueMessageIF {
 public:
  static constexpr size_t MAX_MESSAGE_SIZE = 28;
  static constexpr size_t MAX_DATA_SIZE = MAX_MESSAGE_SIZE - HEADER_SIZE;
  static constexpr size_t MIN_MESSAGE_SIZE = HEADER_SIZE;

  MessageQueueMessage();
  ~MessageQueueMessage() override = default;

  // Zeroes all 28 bytes; the length stays.
  void clearContent() override;
  const uint8_t* getRawBuffer() const override { return buffer; }
  uint8_t* getRawBuffer() override { return buffer; }
  void setSenderId(QueueId sender) override;
  QueueId getSenderId() const override;
  const uint8_t* getPayload() const override { return buffer + HEADER_SIZE; }
  uint8_t* getPayload() override { return buffer + HEADER_SIZE; }
  size_t getMessageLength() const override { return messageSize; }
  // Lengths above the 28-byte buffer are cut to 28, so a send never reads past the buffer.
  void setMessageLength(size_t length) override;
  size_t getMinimumMessageLength() const override { return MIN_MESSAGE_SIZE; }
  size_t getMaximumMessageLength() const override { return MAX_MESSAGE_SIZE; }
  size_t getMaximumPayloadLength() const override { return MAX_DATA_SIZE; }

 private:
  uint32_t messageSize = MIN_MESSAGE_SIZE;
  uint8_t buffer[MAX_MESSAGE_SIZE]{};
};
