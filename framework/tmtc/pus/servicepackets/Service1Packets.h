/*
 * Serializes the outcome of a telecommand into report source data, with one class for success and
 * one for failure. Each copies its values out of a verification message on construction and later
 * writes them field by field. The report id is not written; it only decides whether the step byte
 * is included. serialize and serializedLength both ask hasStep, so the announced length and the
 * bytes written agree.
 */
#pragma once

#include "framework/core/serialize/SerialCodec.h"
#include "framework/tmtc/verification/PusVerificationMessage.h"

// Source data of the verification reports TM[1,1], TM[1,3], TM[1,5] and TM[1,7]: the TC's
// packet id and sequence control, and for TM[1,5] the step.
class SuccessReport : public WriteOnlySerializeIF {
 public:
  explicit SuccessReport(const PusVerificationMessage& message)
      : reportId(message.getReportId()),
        tcPacketId(message.getTcPacketId()),
        tcSeqCtrl(message.getTcSequenceControl()),
        step(message.getStep()) {}

  using SerializeIF::serialize;

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    ReturnCode result =
        SerialCodec::serializeFields(buffer, size, maxSize, order, &tcPacketId, &tcSeqCtrl);
    // The step has to come after the two header words, and a failed write before it ends the
    // sequence.
    if (result == RESULT_OK && hasStep()) {
      result = SerialCodec::serialize(&step, buffer, size, maxSize, order);
    }
    return result;
  }
  // Two 16-bit words make 4 bytes, and the step adds 1.
  size_t serializedLength() const override { return hasStep() ? 5 : 4; }

 private:
  bool hasStep() const { return reportId == STEP_SUCCESS; }

  uint8_t reportId;
  uint16_t tcPacketId;
  uint16_t tcSeqCtrl;
  uint8_t step;
};

// Source data of TM[1,2], TM[1,4], TM[1,6] and TM[1,8]: packet id, sequence control, for
// TM[1,6] the step, then the failure code and the two failure parameters.
class FailureReport : public WriteOnlySerializeIF {
 public:
  explicit FailureReport(const PusVerificationMessage& message)
      : reportId(message.getReportId()),
        tcPacketId(message.getTcPacketId()),
        tcSeqCtrl(message.getTcSequenceControl()),
        step(message.getStep()),
        errorCode(message.getErrorCode()),
        parameter1(message.getErrorParameter1()),
        parameter2(message.getErrorParameter2()) {}

  using SerializeIF::serialize;

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    ReturnCode result =
        SerialCodec::serializeFields(buffer, size, maxSize, order, &tcPacketId, &tcSeqCtrl);
    if (result == RESULT_OK && hasStep()) {
      result = SerialCodec::serialize(&step, buffer, size, maxSize, order);
    }
    // The error fields follow the optional step, so their offset is 4 without it and 5 with it.
    if (result == RESULT_OK) {
      result = SerialCodec::serializeFields(buffer, size, maxSize, order, &errorCode, &parameter1,
                                            &parameter2);
    }
    return result;
  }
  // 2 + 2 for the header words, 2 for the code and 4 + 4 for the parameters make 14; a step makes
  // it 15. A new field must be added both here and in serialize.
  size_t serializedLength() const override { return hasStep() ? 15 : 14; }

 private:
  bool hasStep() const { return reportId == STEP_FAILURE; }

  uint8_t reportId;
  uint16_t tcPacketId;
  uint16_t tcSeqCtrl;
  uint8_t step;
  ReturnCode errorCode;
  uint32_t parameter1;
  uint32_t parameter2;
};
