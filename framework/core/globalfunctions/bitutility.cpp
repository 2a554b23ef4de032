/*
 * Sets, clears or reads one bit through a shift of 7 - position, so position 0 means 0x80; a null
 * pointer or a position above 7 changes nothing.
 */
#include "framework/core/globalfunctions/bitutility.h"

void setBitInByte(uint8_t* byte, uint8_t position) {
  if (byte == nullptr || position > 7) return;
  *byte = static_cast<uint8_t>(*byte | (1u << (7 - position)));
}

void clearBitInByte(uint8_t* byte, uint8_t position) {
  if (byte == nullptr || position > 7) return;
  *byte = static_cast<uint8_t>(*byte & ~(1u << (7 - position)));
}

void getBitInByte(uint8_t byte, uint8_t position, bool* bit) {
  if (bit == nullptr || position > 7) return;
  *bit = ((byte >> (7 - position)) & 1u) != 0;
}
