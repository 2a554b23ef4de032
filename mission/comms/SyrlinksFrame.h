#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// The Syrlinks radio's ASCII frames: '<', a type letter, two decimal digits counting the data
// characters, ':', the data (upper-case hexadecimal), ':', four hexadecimal digits of a CRC-16
// (start value 0) over everything before them, '>'. Replies: 'A' acknowledge (12 characters),
// 'E' receiver status registers (49), 'R' one register (13); their data start at position 5.
namespace syrlinks {

// Position of a reply's first data character.
constexpr size_t DATA_START = 5;

// The fixed frame of a command id; empty for an id that sends no frame.
std::string_view commandFrame(DeviceCommandId id);

// The CRC of the first `length` characters, as the frames carry it.
uint16_t frameCrc(const uint8_t* characters, size_t length);
// True when the CRC field of a reply of `length` characters (positions L-5 to L-2) holds the
// CRC of positions 0 to L-6 in upper-case hexadecimal with leading zeros.
bool replyCrcMatches(const uint8_t* reply, size_t length);

// Joins six hexadecimal characters, most significant first, into a 24-bit number.
// REPLY_CONTENT_MISMATCH (nothing written) when one is no hexadecimal digit.
ReturnCode convertHexStringToUint32(const uint8_t* characters, uint32_t* value);

// °C of a temperature register pair (high byte x 256 + low byte), computed in double precision.
double temperatureOf(uint16_t raw);

// Reads the data characters of a reply as a sequence of hexadecimal fields, from position 5 up
// to the ':' before the CRC. The first field that does not fit or holds a character that is no
// hexadecimal digit fails, and every read after it fails too: a parse is a sequence of reads
// checked once at its end.
class HexFieldReader {
 public:
  HexFieldReader(const uint8_t* reply, size_t length);

  ReturnCode readByte(uint8_t& value);
  // Two bytes, high first.
  ReturnCode readWord(uint16_t& value);
  // Three bytes, most significant first.
  ReturnCode readUint24(uint32_t& value);
  ReturnCode skip(size_t characters);
  // RESULT_OK while every read succeeded, else the code of the first that failed.
  ReturnCode status() const { return result; }

 private:
  ReturnCode readDigits(size_t count, uint32_t& value);

  const uint8_t* data;
  size_t end;
  size_t position = DATA_START;
  ReturnCode result = RESULT_OK;
};

}  // namespace syrlinks
