/*
 * Writes the converter's command bytes and decodes its temperature.
 */
#include "hal/devices/max1227.h"

#include <cstring>

void adcBuildExternalConversionList(uint8_t* buffer, uint8_t n, size_t& len) {
  for (uint8_t channel = 0; channel <= n; channel++) {
    buffer[len++] = max1227::CONVERSION_BASE | static_cast<uint8_t>(channel << 3);
    buffer[len++] = 0x00;
  }
  buffer[len++] = 0x00;
}

void adcBuildExternalTemperatureRead(uint8_t* buffer, size_t& len) {
  buffer[len] = max1227::TEMPERATURE_READ;
  std::memset(buffer + len + 1, 0, max1227::TEMPERATURE_READ_LENGTH - 1);
  len += max1227::TEMPERATURE_READ_LENGTH;
}

float adcRawToTemperature(uint32_t raw) {
  // Bit 11 counts as -2048: 0x0C8 gives 200, or 25 degrees, and 0xFFF gives 2047 - 2048 = -1, or
  // -0.125. Higher bits left set would be subtracted too.
  const int32_t value =
      static_cast<int32_t>(raw & 0x7FF) - static_cast<int32_t>(raw & 0xF800);
  return static_cast<float>(value) / 8.0f;
}
