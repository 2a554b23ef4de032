#pragma once

#include <cstdint>

#include "framework/core/ipc/messageQueueDefinitions.h"

// Every object that takes telecommands (TmTcMessages with TC store ids) through a queue.
class AcceptsTelecommandsIF {
 public:
  virtual ~AcceptsTelecommandsIF() = default;
  // The key under which a distributor files the receiver: APID or PUS service type.
  virtual uint32_t getRoutingKey() const = 0;
  virtual QueueId getTcQueueId() const = 0;
};
