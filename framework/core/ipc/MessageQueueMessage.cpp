/*
 * Keeps sender id and payload in one byte buffer and copies the id with memcpy, as the bytes need
 * not be aligned for a QueueId.
 */
#include "framework/core/ipc/MessageQueueMessage.h"

#include <cstring>

MessageQueueMessage::MessageQueueMessage() = default;

void MessageQueueMessage::clearContent() { std::memset(buffer, 0, sizeof(buffer)); }

void MessageQueueMessage::setSenderId(QueueId sender) {
  std::memcpy(buffer, &sender, sizeof(sender));
}

QueueId MessageQueueMessage::getSenderId() const {
  QueueId sender;
  std::memcpy(&sender, buffer, sizeof(sender));
  return sender;
}

void MessageQueueMessage::setMessageLength(size_t length) {
  // Compared before the cast: a 64-bit length of 2^32 + 4 would otherwise shrink to 4.
  messageSize = static_cast<uint32_t>(length > MAX_MESSAGE_SIZE ? MAX_MESSAGE_SIZE : length);
}
