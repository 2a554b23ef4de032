#pragma once

// Counts silent resource trouble (object INTERNAL_ERROR_REPORTER). Counting never fails
// towards the caller.
class InternalErrorReporterIF {
 public:
  virtual ~InternalErrorReporterIF() = default;
  // One message send failed.
  virtual void reportQueueSendFailure() = 0;
  // One telemetry packet was lost.
  virtual void reportLostTm() = 0;
  // One store reservation found its sub-pool full.
  virtual void reportStoreFull() = 0;
};
