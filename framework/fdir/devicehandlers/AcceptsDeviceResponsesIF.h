#pragma once

#include "framework/core/ipc/messageQueueDefinitions.h"

// Takes raw device data and reply data reports of device handlers (service 2).
class AcceptsDeviceResponsesIF {
 public:
  virtual ~AcceptsDeviceResponsesIF() = default;
  virtual QueueId getDeviceResponseQueueId() = 0;
};
