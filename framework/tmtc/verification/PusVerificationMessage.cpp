/*
 * Packs a verification report into the raw buffer of a queue message and reads it back. The
 * constructor with arguments writes each value at its fixed offset behind the header. The getters
 * read the same offsets with the same types, so both sides have to change together.
 */
#include "framework/tmtc/verification/PusVerificationMessage.h"

#include <cstring>

namespace {

template <typename T>
void put(uint8_t* raw, size_t offset, T value) {
  // Copying bytes avoids unaligned access: the error code, for one, starts at the odd offset 7
  // behind the header.
  std::memcpy(raw + offset, &value, sizeof(T));
}

template <typename T>
T get(const uint8_t* raw, size_t offset) {
  T value;
  std::memcpy(&value, raw + offset, sizeof(T));
  return value;
}

}  // namespace

PusVerificationMessage::PusVerificationMessage() { setMessageLength(MESSAGE_LENGTH); }

PusVerificationMessage::PusVerificationMessage(uint8_t reportId, uint8_t ackFlags,
                                               uint16_t tcPacketId, uint16_t tcSeqCtrl,
                                               ReturnCode errorCode, uint8_t step,
                                               uint32_t parameter1, uint32_t parameter2) {
  setMessageLength(MESSAGE_LENGTH);
  uint8_t* raw = getRawBuffer();
  // The type of each argument decides how many bytes are written: step fills byte 6, the error
  // code bytes 7 and 8, the parameters 9 to 12 and 13 to 16, which makes 17 in all.
  put(raw, REPORT_ID_OFFSET, reportId);
  put(raw, ACK_FLAGS_OFFSET, ackFlags);
  put(raw, PACKET_ID_OFFSET, tcPacketId);
  put(raw, SEQ_CTRL_OFFSET, tcSeqCtrl);
  put(raw, STEP_OFFSET, step);
  put(raw, ERROR_CODE_OFFSET, errorCode);
  put(raw, PARAM1_OFFSET, parameter1);
  put(raw, PARAM2_OFFSET, parameter2);
}

uint8_t PusVerificationMessage::getReportId() const {
  return get<uint8_t>(getRawBuffer(), REPORT_ID_OFFSET);
}
uint8_t PusVerificationMessage::getAckFlags() const {
  return get<uint8_t>(getRawBuffer(), ACK_FLAGS_OFFSET);
}
uint16_t PusVerificationMessage::getTcPacketId() const {
  return get<uint16_t>(getRawBuffer(), PACKET_ID_OFFSET);
}
uint16_t PusVerificationMessage::getTcSequenceControl() const {
  return get<uint16_t>(getRawBuffer(), SEQ_CTRL_OFFSET);
}
uint8_t PusVerificationMessage::getStep() const {
  return get<uint8_t>(getRawBuffer(), STEP_OFFSET);
}
ReturnCode PusVerificationMessage::getErrorCode() const {
  return get<ReturnCode>(getRawBuffer(), ERROR_CODE_OFFSET);
}
uint32_t PusVerificationMessage::getErrorParameter1() const {
  return get<uint32_t>(getRawBuffer(), PARAM1_OFFSET);
}
uint32_t PusVerificationMessage::getErrorParameter2() const {
  return get<uint32_t>(getRawBuffer(), PARAM2_OFFSET);
}
