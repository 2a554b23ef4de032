/*
 * Dumps a byte array for a person to read, after refusing empty or null input with a note. Decimal
 * and hexadecimal share printNumbers, which changes the format state of std::cout and sets it back
 * to decimal and space fill at the end.
 */
#include "framework/core/globalfunctions/arrayprinter.h"

#include <bitset>
#include <iomanip>
#include <iostream>

#include "framework/core/serviceinterface/ServiceInterface.h"

namespace {

void printNumbers(const uint8_t* data, size_t size, bool hex, size_t maxCharsPerLine) {
  if (infoStream.addsCarriageReturn()) {
    std::cout << "\r" << std::endl;
  }
  std::cout << (hex ? "hex [" : "dec [");
  if (hex) {
    std::cout << std::setfill('0') << std::hex;
  }
  for (size_t i = 0; i < size; i++) {
    if (hex) {
      // The width applies to one output only, so it is set again for each byte; 0x0A prints as 0a.
      // The cast keeps the byte from printing as a character.
      std::cout << std::setw(2) << static_cast<unsigned>(data[i]);
    } else {
      std::cout << static_cast<unsigned>(data[i]);
    }
    if (i + 1 < size) {
      std::cout << ",";
      // The limit counts bytes, not characters: with 10, a break follows bytes 10 and 20. Zero
      // turns breaks off.
      if (i > 0 && maxCharsPerLine > 0 && (i + 1) % maxCharsPerLine == 0) {
        std::cout << std::endl;
      }
    }
  }
  std::cout << std::dec << std::setfill(' ') << "]" << std::endl;
}

}  // namespace

void printArray(const uint8_t* data, size_t size, OutputType type, bool printInfo,
                size_t maxCharsPerLine) {
  if (size == 0 || data == nullptr) {
    infoStream << "Size is zero, nothing to print" << std::endl;
    return;
  }
  if (printInfo) {
    infoStream << "Printing data with size " << size << ": " << std::endl;
  }
  switch (type) {
    case OutputType::DEC:
      printNumbers(data, size, false, maxCharsPerLine);
      break;
    case OutputType::HEX:
      printNumbers(data, size, true, maxCharsPerLine);
      break;
    case OutputType::BIN:
      for (size_t i = 0; i < size; i++) {
        infoStream << "Byte " << i + 1 << ": 0b" << std::bitset<8>(data[i]) << std::endl;
      }
      break;
    default:
      break;
  }
}
