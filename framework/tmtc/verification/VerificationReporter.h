#pragma once

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/objectmanager/SystemObject.h"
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
  QueueId acknowledgeQueue = NO_QUEUE;
};
