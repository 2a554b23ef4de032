#pragma once

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/tmtc/verification/VerificationReporterIF.h"

// Turns verification reports into messages for the verification message receiver (service 1).
class VerificationReporter : public SystemObject, public VerificationReporterIF {
 public:
  // The receiver found at initialisation when none was given; set by the start-up.
  static ObjectId DEFAULT_RECEIVER;

  explicit VerificationReporter(ObjectId objectId, AcceptsVerifyMessageIF* receiver = nullptr);

  // Always RESULT_OK; without a receiver the sends fail at the queue.
  ReturnCode initialize() override;
  ReturnCode sendSuccessReport(VerifSuccessParams params) override;
  ReturnCode sendFailureReport(VerifFailureParams params) override;
  QueueId getReceiverQueue() const { return acknowledgeQueue; }

 private:
  // Counts the report as lost telemetry and prints its line once per burst.
  static void reportSendFailure(const char* function, ReturnCode result, RepeatedLine& line);

  QueueId acknowledgeQueue = NO_QUEUE;
};
