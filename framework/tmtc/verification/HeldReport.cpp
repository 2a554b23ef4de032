/*
 * Passes a verification report to the reporter and keeps a copy when the queue is full, so that
 * flush can offer it again later.
 */
#include "framework/tmtc/verification/HeldReport.h"

#include "framework/core/ipc/MessageQueueIF.h"

bool HeldReport::send(VerificationReporterIF* reporter, const VerifFailureParams& params) {
  if (sendNow(reporter, params) == MessageQueueIF::QUEUE_FULL) {
    report = params;
    held = true;
  }
  return !held;
}

bool HeldReport::flush(VerificationReporterIF* reporter) {
  // Any answer but QUEUE_FULL ends the hold, a failure too: with a null reporter sendNow gives
  // RESULT_FAILED and the report is let go.
  if (held && sendNow(reporter, report) != MessageQueueIF::QUEUE_FULL) {
    held = false;
  }
  return !held;
}

ReturnCode HeldReport::sendNow(VerificationReporterIF* reporter,
                               const VerifFailureParams& params) {
  if (reporter == nullptr) {
    return RESULT_FAILED;
  }
  if (params.errorCode != RESULT_OK) {
    return reporter->sendFailureReport(params);
  }
  VerifSuccessParams success;
  success.reportId = params.reportId;
  success.ackFlags = params.ackFlags;
  success.tcPacketId = params.tcPacketId;
  success.tcSeqCtrl = params.tcSeqCtrl;
  success.step = params.step;
  return reporter->sendSuccessReport(success);
}
