/*
 * Computes the CRC a byte at a time from a table built at compile time.
 */
#include "framework/core/globalfunctions/CRC.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> makeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; i++) {
    // For i = 1, seven shifts give 0x8000 and the eighth gives 0x1021.
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; bit++) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> crcTable = makeTable();

}  // namespace

uint16_t computeCrc16(const uint8_t* data, size_t length, uint16_t startValue) {
  uint16_t crc = startValue;
  for (size_t i = 0; i < length; i++) {
    // The high byte of crc, combined with the data byte, picks the entry.
    crc = static_cast<uint16_t>(crcTable[((crc >> 8) ^ data[i]) & 0xFF] ^ (crc << 8));
  }
  return crc;
}
