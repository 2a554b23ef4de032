/*
 * Builds a queue message from each report and sends it to the verification receiver's queue. The
 * queue id comes from the receiver given to the constructor or, failing that, from a lookup in
 * initialize, so reports sent before either has supplied it go to NO_QUEUE. A failed send is
 * counted as lost telemetry and logged, and its result goes back to the caller.
 */
#include "framework/tmtc/verification/VerificationReporter.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/tmtc/verification/PusVerificationMessage.h"

ObjectId VerificationReporter::DEFAULT_RECEIVER = objects::PUS_SERVICE_1_VERIFICATION;

VerificationReporter::VerificationReporter(ObjectId objectId, AcceptsVerifyMessageIF* receiver)
    : SystemObject(objectId) {
  // The queue id is taken once and the receiver is not kept, so its queue must exist by now.
  if (receiver != nullptr) {
    acknowledgeQueue = receiver->getVerificationQueue();
  }
}

ReturnCode VerificationReporter::initialize() {
  // A queue from the constructor wins; DEFAULT_RECEIVER is read only here, so it must be set
  // before this call to have effect.
  if (acknowledgeQueue == NO_QUEUE) {
    auto* receiver =
        ObjectManager::singleton()->findObjectAs<AcceptsVerifyMessageIF>(DEFAULT_RECEIVER);
    if (receiver == nullptr) {
      errorStream << "Could not find a suitable verification message receiver. Please ensure "
                     "that it is set via the constructor or creating a global one with the ID "
                     "VerificationReporter::DEFAULT_RECEIVER"
                  << std::endl;
    } else {
      acknowledgeQueue = receiver->getVerificationQueue();
    }
  }
  return RESULT_OK;
}

ReturnCode VerificationReporter::sendSuccessReport(VerifSuccessParams params) {
  PusVerificationMessage message(params.reportId, params.ackFlags, params.tcPacketId,
                                 params.tcSeqCtrl, RESULT_OK, params.step);
  ReturnCode result = sendMessageToQueue(acknowledgeQueue, &message, NO_QUEUE, false);
  if (result != RESULT_OK) {
    // Every task that reports has its own bursts of failures.
    thread_local RepeatedLine line;
    reportSendFailure("sendSuccessReport", result, line);
  }
  // Handed on unchanged: HeldReport looks for QUEUE_FULL in it to decide whether to keep the
  // report.
  return result;
}

ReturnCode VerificationReporter::sendFailureReport(VerifFailureParams params) {
  PusVerificationMessage message(params.reportId, params.ackFlags, params.tcPacketId,
                                 params.tcSeqCtrl, params.errorCode, params.step,
                                 params.errorParam1, params.errorParam2);
  ReturnCode result = sendMessageToQueue(acknowledgeQueue, &message, NO_QUEUE, false);
  if (result != RESULT_OK) {
    // A rejection that does not reach the ground is lost telemetry like any other report.
    thread_local RepeatedLine line;
    reportSendFailure("sendFailureReport", result, line);
  }
  return result;
}

void VerificationReporter::reportSendFailure(const char* function, ReturnCode result,
                                             RepeatedLine& line) {
  auto* errors = ObjectManager::singleton()->findObjectAs<InternalErrorReporterIF>(
      objects::INTERNAL_ERROR_REPORTER);
  // A system without an internal error reporter still gets the log line.
  if (errors != nullptr) {
    errors->reportLostTm();
  }
  line.occurred([&](uint32_t more) {
    // std::hex stays set on a stream, so std::dec is restored before the repeat count is printed.
    errorStream << "VerificationReporter::" << function << ": Error writing "
                << "to queue. Code: " << std::hex << result << std::dec;
    errorStream << RepeatedLine::countSuffix(more) << std::endl;
  });
}
