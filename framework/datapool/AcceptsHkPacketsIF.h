#pragma once

#include "framework/core/ipc/MessageQueueIF.h"

// The receiver of housekeeping reports (PUS service 3).
class AcceptsHkPacketsIF {
 public:
  virtual ~AcceptsHkPacketsIF() = default;
  virtual QueueId getHkReportQueue() const = 0;
};
