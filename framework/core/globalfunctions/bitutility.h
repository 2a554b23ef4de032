#pragma once

#include <cstdint>

// Position 0 is the most significant bit of the byte, position 7 the least significant.
void setBitInByte(uint8_t* byte, uint8_t position);
void clearBitInByte(uint8_t* byte, uint8_t position);
void getBitInByte(uint8_t byte, uint8_t position, bool* bit);
