#pragma once

#include "framework/core/ipc/messageQueueDefinitions.h"

// Takes raw device data (service 2).
class AcceptsDeviceResponsesIF {
 public:
  virtual ~AcceptsDeviceResponsesIF() = default;
  virtual QueueId getDeviceResponseQueueId() = 0;
};
