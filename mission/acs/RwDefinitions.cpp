/*
 * Holds the checks and frame helpers for the wheel protocol: reply lengths by id, limits for speed
 * and ramp time, and the CRC that ends a frame.
 */
#include "mission/acs/RwDefinitions.h"

#include "framework/core/globalfunctions/CRC.h"

namespace RwDefinitions {

size_t replyLength(uint8_t replyId) {
  switch (replyId) {
    case GET_LAST_RESET_STATUS:
      return SIZE_GET_RESET_STATUS;
    case CLEAR_LAST_RESET_STATUS:
    case RW_COMMAND_5:
    case SET_SPEED:
      return SIZE_CLEAR_RESET_STATUS;
    case GET_RW_STATUS:
      return SIZE_GET_RW_STATUS;
    case GET_TEMPERATURE:
      return SIZE_GET_TEMPERATURE_REPLY;
    case GET_TELEMETRY:
      return SIZE_GET_TELEMETRY_REPLY;
    default:
      return 0;
  }
}

// Both directions have the same limits and 0 is allowed as well: -1000 passes, 999 does not.
bool speedValid(int32_t speed) {
  // Compared as 64-bit: the magnitude of INT32_MIN does not fit 32 bits.
  const int64_t magnitude = speed < 0 ? -static_cast<int64_t>(speed) : speed;
  return speed == 0 || (magnitude >= MIN_SPEED && magnitude <= MAX_SPEED);
}

bool rampTimeValid(uint16_t rampTime) {
  return rampTime >= MIN_RAMP_TIME && rampTime <= MAX_RAMP_TIME;
}

bool appendCrc(uint8_t* frame, size_t length, size_t capacity) {
  // The two CRC bytes must fit behind the content: 7 bytes just fit a buffer of 9.
  if (frame == nullptr || length + 2 > capacity) {
    return false;
  }
  const uint16_t crc = computeCrc16(frame, length, 0xFFFF);
  frame[length] = static_cast<uint8_t>(crc & 0xFF);
  frame[length + 1] = static_cast<uint8_t>(crc >> 8);
  return true;
}

bool crcMatches(const uint8_t* frame, size_t length) {
  if (frame == nullptr || length < 2) {
    return false;
  }
  // Undoes the byte order of appendCrc(): 0x34 followed by 0x12 reads as 0x1234.
  const uint16_t received = static_cast<uint16_t>(frame[length - 2] | (frame[length - 1] << 8));
  return received == computeCrc16(frame, length - 2, 0xFFFF);
}

}  // namespace RwDefinitions
