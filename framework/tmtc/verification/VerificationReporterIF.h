/*
 * Defines the report ids, the parameter sets and the two interfaces through which senders hand
 * over reports and a receiver offers its queue.
 */
#pragma once

#include <cstdint>

#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/core/returnvalues/ReturnCode.h"

// Subservice of the TM[1,x] report that a verification message asks for.
enum VerificationReportId : uint8_t {
  // Odd values are successes and the even value after each is the matching failure.
  ACCEPTANCE_SUCCESS = 1,
  ACCEPTANCE_FAILURE = 2,
  START_SUCCESS = 3,
  START_FAILURE = 4,
  STEP_SUCCESS = 5,
  STEP_FAILURE = 6,
  COMPLETION_SUCCESS = 7,
  COMPLETION_FAILURE = 8,
};

struct VerifSuccessParams {
  uint8_t reportId = 0;
  uint16_t tcPacketId = 0;
  uint16_t tcSeqCtrl = 0;
  uint8_t ackFlags = 0xF;
  uint8_t step = 0;
};

struct VerifFailureParams {
  uint8_t reportId = 0;
  uint16_t tcPacketId = 0;
  uint16_t tcSeqCtrl = 0;
  uint8_t ackFlags = 0xF;
  // Starts as a failure, so a report left unfilled is not taken for a success, which HeldReport
  // recognises by RESULT_OK.
  ReturnCode errorCode = RESULT_FAILED;
  uint8_t step = 0;
  uint32_t errorParam1 = 0;
  uint32_t errorParam2 = 0;
};

// Whoever takes verification messages (PUS service 1).
class AcceptsVerifyMessageIF {
 public:
  virtual ~AcceptsVerifyMessageIF() = default;
  virtual QueueId getVerificationQueue() = 0;
};

class VerificationReporterIF {
 public:
  virtual ~VerificationReporterIF() = default;
  virtual ReturnCode sendSuccessReport(VerifSuccessParams params) = 0;
  virtual ReturnCode sendFailureReport(VerifFailureParams params) = 0;
};
