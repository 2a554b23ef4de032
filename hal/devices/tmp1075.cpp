/*
 * Converts between the sensor's two register bytes and degrees Celsius, in both directions through
 * a signed 12-bit count.
 */
#include "hal/devices/tmp1075.h"

#include <cmath>

namespace TMP1075 {

namespace {

constexpr int32_t COUNT_RANGE = 4096;
constexpr int32_t FIRST_NEGATIVE = 2048;

}  // namespace

float temperatureC(uint8_t msb, uint8_t lsb) {
  int32_t value = (static_cast<int32_t>(msb) << 4) | (lsb >> 4);
  // The upper half of the range is negative: bytes 0xE7 0x00 give 3696, less 4096 is -400, or -25
  // degrees.
  if (value >= FIRST_NEGATIVE) {
    value -= COUNT_RANGE;
  }
  return static_cast<float>(value) * DEGREES_PER_COUNT;
}

void registerBytes(float temperatureC, uint8_t& msb, uint8_t& lsb) {
  long counts = std::lround(temperatureC / DEGREES_PER_COUNT);
  // Unclamped, 200 degrees would be 3200 counts and read back as a negative temperature.
  if (counts > FIRST_NEGATIVE - 1) counts = FIRST_NEGATIVE - 1;
  if (counts < -FIRST_NEGATIVE) counts = -FIRST_NEGATIVE;
  auto raw = static_cast<uint16_t>((counts & (COUNT_RANGE - 1)) << 4);
  msb = static_cast<uint8_t>(raw >> 8);
  lsb = static_cast<uint8_t>(raw);
}

}  // namespace TMP1075
