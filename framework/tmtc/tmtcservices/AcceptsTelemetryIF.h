#pragma once

#include <cstdint>

#include "framework/core/ipc/messageQueueDefinitions.h"

// Every object that takes telemetry store ids (TmTcMessages) through a queue.
class AcceptsTelemetryIF {
 public:
  virtual ~AcceptsTelemetryIF() = default;
  virtual QueueId getReportReceptionQueue(uint8_t virtualChannel) = 0;
  virtual QueueId getReportReceptionQueue() { return getReportReceptionQueue(0); }
};
