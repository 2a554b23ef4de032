#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16, polynomial 0x1021, MSB first, no reflection, no final XOR. With start value 0xFFFF
// this is CRC-16/CCITT-FALSE; running it over a message and its CRC (high byte first) gives 0.
uint16_t computeCrc16(const uint8_t* data, size_t length, uint16_t startValue = 0xFFFF);
