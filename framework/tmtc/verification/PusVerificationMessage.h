#pragma once

#include "framework/core/ipc/MessageQueueMessage.h"
#include "framework/tmtc/verification/VerificationReporterIF.h"

// One verification report on its way to service 1. Payload in host byte order, no gaps:
// report id, ack flags, TC packet id, TC sequence control, step, error code, two parameters.
class PusVerificationMessage : public MessageQueueMessage {
 public:
  static constexpr size_t REPORT_ID_OFFSET = HEADER_SIZE;
  static constexpr size_t ACK_FLAGS_OFFSET = HEADER_SIZE + 1;
  static constexpr size_t PACKET_ID_OFFSET = HEADER_SIZE + 2;
  static constexpr size_t SEQ_CTRL_OFFSET = HEADER_SIZE + 4;
  static constexpr size_t STEP_OFFSET = HEADER_SIZE + 6;
  static constexpr size_t ERROR_CODE_OFFSET = HEADER_SIZE + 7;
  static constexpr size_t PARAM1_OFFSET = HEADER_SIZE + 9;
  static constexpr size_t PARAM2_OFFSET = HEADER_SIZE + 13;
  static constexpr size_t MESSAGE_LENGTH = HEADER_SIZE + 17;

  PusVerificationMessage();
  PusVerificationMessage(uint8_t reportId, uint8_t ackFlags, uint16_t tcPacketId,
                         uint16_t tcSeqCtrl, ReturnCode errorCode = RESULT_OK, uint8_t step = 0,
                         uint32_t parameter1 = 0, uint32_t parameter2 = 0);

  uint8_t getReportId() const;
  uint8_t getAckFlags() const;
  uint16_t getTcPacketId() const;
  uint16_t getTcSequenceControl() const;
  uint8_t getStep() const;
  ReturnCode getErrorCode() const;
  uint32_t getErrorParameter1() const;
  uint32_t getErrorParameter2() const;
  size_t getMinimumMessageLength() const override { return MESSAGE_LENGTH; }
};
