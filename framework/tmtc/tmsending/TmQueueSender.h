#pragma once

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/storagemanager/StorageManagerIF.h"

// Announces a stored telemetry packet to the TM funnel.
class TmQueueSender {
 public:
  TmQueueSender() = default;

  void setMsgQueue(MessageQueueIF& queue) { this->queue = &queue; }
  MessageQueueIF* getMsgQueue() const { return queue; }
  void setDefaultDestination(QueueId destination);
  void setErrorReporter(InternalErrorReporterIF& reporter) { errorReporter = &reporter; }
  void setIgnoreFault(bool ignore) { ignoreFault = ignore; }

  // RESULT_FAILED without a queue; otherwise the send result (a failure counts a lost packet).
  ReturnCode sendPacket(StoreId id);
  // Counts one lost packet (unless faults are ignored), when there is a reporter.
  void reportLost() {
    if (!ignoreFault && errorReporter != nullptr) {
      errorReporter->reportLostTm();
    }
  }

 private:
  bool ignoreFault = false;
  MessageQueueIF* queue = nullptr;
  InternalErrorReporterIF* errorReporter = nullptr;
};
