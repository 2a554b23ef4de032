#pragma once

#include <cstddef>
#include <cstdint>

// The MAX1227 command bytes the converters of the sun sensors, the radiation sensor and the
// payload PCDU share, with its temperature format. Each builder appends to the caller's buffer
// at `len` and advances it; the buffer must hold what the builder writes.
namespace max1227 {

// Conversion byte: bit 7 set, channel in bits 6-3, scan mode bits 2-1 = 11 (one channel, the
// converter clocked by the following bytes), bit 0 the temperature bit.
constexpr uint8_t CONVERSION_BASE = 0x86;
constexpr uint8_t TEMPERATURE_READ = 0x87;
constexpr size_t TEMPERATURE_READ_LENGTH = 25;

// Bytes the conversion list of channels 0 to lastChannel takes.
constexpr size_t conversionListLength(uint8_t lastChannel) { return 2u * lastChannel + 3u; }

}  // namespace max1227

// For each channel c from 0 to n: 0x86 | (c << 3), 0x00; then one more 0x00 (adds 2n + 3).
void adcBuildExternalConversionList(uint8_t* buffer, uint8_t n, size_t& len);
// 0x87 and 24 bytes 0x00 (adds 25).
void adcBuildExternalTemperatureRead(uint8_t* buffer, size_t& len);
// The 12-bit two's-complement count in units of 0.125 degrees Celsius; callers mask the upper
// byte with 0x0F.
float adcRawToTemperature(uint32_t raw);
