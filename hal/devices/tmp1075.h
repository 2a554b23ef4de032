#pragma once

#include <cstdint>

// The TMP1075 digital temperature sensor: its registers and the conversion that the handler,
// its tests and the sensor's model share.
namespace TMP1075 {

// The pointer register (first byte written) chooses the register a read or write reaches.
constexpr uint8_t TEMPERATURE_REGISTER = 0x00;
constexpr uint8_t CONFIGURATION_REGISTER = 0x01;

// Configuration register MSB: one-shot conversion start (OS) and shutdown mode (SD).
constexpr uint8_t CONFIG_ONE_SHOT = 0x80;
constexpr uint8_t CONFIG_SHUTDOWN = 0x01;

constexpr float DEGREES_PER_COUNT = 0.0625f;

// The temperature register: a 12-bit two's-complement value in its top 12 bits; the low four
// bits of the LSB are ignored.
float temperatureC(uint8_t msb, uint8_t lsb);
// The register bytes of a temperature (rounded to the nearest count, clamped to the range).
void registerBytes(float temperatureC, uint8_t& msb, uint8_t& lsb);

}  // namespace TMP1075
