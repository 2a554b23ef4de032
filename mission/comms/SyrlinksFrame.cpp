/*
 * Supplies the radio's command frames from a fixed table and checks and parses its replies. A
 * reply's CRC and its fields are handled separately: HexFieldReader does not look at the CRC, so a
 * caller needs replyCrcMatches as well. The reader keeps a position and the first error, which its
 * read methods share through readDigits.
 */
#include "mission/comms/SyrlinksFrame.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "framework/core/globalfunctions/CRC.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "mission/comms/syrlinksDefinitions.h"

namespace syrlinks {

namespace {

struct FrameRow {
  DeviceCommandId id;
  const char* frame;
};

// The CRC is part of each literal, so changing a frame's data means changing its CRC too. The
// array size must equal the number of rows: a spare row would hold a null frame, from which
// commandFrame cannot build a string_view.
constexpr std::array<FrameRow, 17> FRAMES{{
    {UNIT_COMMAND_5A5A, "<C04:5A5A:FF41>"},
    {READ_RX_STATUS_REGISTERS, "<E00::825B>"},
    {SET_TX_STATUS_00, "<W04:4000:7E58>"},
    {SET_TX_STATUS_01, "<W04:4001:4D69>"},
    {SET_TX_STATUS_02, "<W04:4002:183A>"},
    {READ_TX_STATUS, "<R02:40:7555>"},
    {READ_TX_WAVEFORM, "<R02:44:B991>"},
    {READ_TX_AGC_HIGH_BYTE, "<R02:46:DFF3>"},
    {READ_TX_AGC_LOW_BYTE, "<R02:47:ECC2>"},
    {WRITE_LCL_CONFIG_07, "<W04:0707:3FE4>"},
    {READ_LCL_CONFIG, "<R02:07:3002>"},
    {READ_TEMP_PA_HIGH_BYTE, "<R02:C0:28CD>"},
    {READ_TEMP_PA_LOW_BYTE, "<R02:C1:1BFC>"},
    {READ_TEMP_BASEBAND_HIGH_BYTE, "<R02:C2:4EAF>"},
    {READ_TEMP_BASEBAND_LOW_BYTE, "<R02:C3:7D9E>"},
    {SET_TX_STATUS_0B, "<W04:400B:1063>"},
    {SET_TX_STATUS_07, "<W04:4007:E7CF>"},
}};

// The value of a hexadecimal digit, or -1.
int digitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Joins `count` hexadecimal characters, most significant first; nothing written on a bad one.
ReturnCode joinDigits(const uint8_t* characters, size_t count, uint32_t& value) {
  uint32_t joined = 0;
  for (size_t i = 0; i < count; i++) {
    int digit = digitValue(characters[i]);
    if (digit < 0) {
      return DeviceHandlerBase::REPLY_CONTENT_MISMATCH;
    }
    // Each digit moves the earlier ones up four bits: "1A" gives 1, then 0x10 | 0xA = 0x1A. More
    // than eight digits would push the first ones out.
    joined = (joined << 4) | static_cast<uint32_t>(digit);
  }
  value = joined;
  return RESULT_OK;
}

}  // namespace

std::string_view commandFrame(DeviceCommandId id) {
  for (const FrameRow& row : FRAMES) {
    if (row.id == id) {
      return row.frame;
    }
  }
  return {};
}

uint16_t frameCrc(const uint8_t* characters, size_t length) {
  return computeCrc16(characters, length, 0);
}

bool replyCrcMatches(const uint8_t* reply, size_t length) {
  // '<', a letter, two digits, ':', ':', four CRC digits and '>' at the least.
  if (reply == nullptr || length < 11) {
    return false;
  }
  char expected[5];
  // Four digits and the terminating null fill the buffer exactly. The comparison is of text, so a
  // CRC in lower case does not match.
  std::snprintf(expected, sizeof(expected), "%04X", frameCrc(reply, length - 5));
  return std::memcmp(expected, reply + length - 5, 4) == 0;
}

ReturnCode convertHexStringToUint32(const uint8_t* characters, uint32_t* value) {
  // There is no length check here: six characters must be readable.
  return joinDigits(characters, 6, *value);
}

double temperatureOf(uint16_t raw) { return static_cast<double>(raw) * 0.126984 - 67.87; }

// The end is the index of the ':' before the CRC: 13 characters give 7, leaving positions 5 and 6
// as data. A null or too short reply gives 0, which lies before the start position, so every read
// fails.
HexFieldReader::HexFieldReader(const uint8_t* reply, size_t length)
    : data(reply), end(reply != nullptr && length >= 6 ? length - 6 : 0) {}

ReturnCode HexFieldReader::readDigits(size_t count, uint32_t& value) {
  if (result != RESULT_OK) {
    return result;
  }
  // The first test must come first: with the end at 0 the unsigned subtraction would wrap to a
  // huge number and let the read through.
  if (position > end || end - position < count) {
    result = DeviceHandlerBase::REPLY_LENGTH_MISMATCH;
    return result;
  }
  result = joinDigits(data + position, count, value);
  if (result == RESULT_OK) {
    position += count;
  }
  return result;
}

ReturnCode HexFieldReader::readByte(uint8_t& value) {
  uint32_t read = 0;
  // On failure the caller's value keeps what it held.
  if (readDigits(2, read) == RESULT_OK) {
    value = static_cast<uint8_t>(read);
  }
  return result;
}

ReturnCode HexFieldReader::readWord(uint16_t& value) {
  uint32_t read = 0;
  if (readDigits(4, read) == RESULT_OK) {
    value = static_cast<uint16_t>(read);
  }
  return result;
}

ReturnCode HexFieldReader::readUint24(uint32_t& value) { return readDigits(6, value); }

ReturnCode HexFieldReader::skip(size_t characters) {
  if (result == RESULT_OK) {
    // Skipped characters are only counted, not checked for being hexadecimal.
    if (position > end || end - position < characters) {
      result = DeviceHandlerBase::REPLY_LENGTH_MISMATCH;
    } else {
      position += characters;
    }
  }
  return result;
}

}  // namespace syrlinks
