#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/ipc/messageQueueDefinitions.h"

// A fixed-size record that travels through a message queue: a 4-byte sender header followed by
// the payload.
class MessageQueueMessageIF {
 public:
  // Bytes 0-3 of every message hold the sender's queue id.
  static constexpr size_t HEADER_SIZE = sizeof(QueueId);

  virtual ~MessageQueueMessageIF() = default;
  virtual void clearContent() = 0;
  virtual const uint8_t* getRawBuffer() const = 0;
  virtual uint8_t* getRawBuffer() = 0;
  virtual void setSenderId(QueueId sender) = 0;
  virtual QueueId getSenderId() const = 0;
  virtual const uint8_t* getPayload() const = 0;
  virtual uint8_t* getPayload() = 0;
  // Bytes of the raw buffer in use, header included.
  virtual size_t getMessageLength() const = 0;
  virtual void setMessageLength(size_t length) = 0;
  virtual size_t getMinimumMessageLength() const = 0;
  virtual size_t getMaximumMessageLength() const = 0;
  virtual size_t getMaximumPayloadLength() const = 0;
};
