/*
 * Checks the MAX1227 helpers as plain arithmetic, without a bus: two of them append bytes to a
 * buffer and advance its length, the third turns a raw count into degrees.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hal/devices/max1227.h"

TEST(Max1227, ConversionListAndTemperatureReadAppendAndCount) {
  struct Case {
    uint8_t last;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {0x86, 0x00, 0x00}},
      {2, {0x86, 0x00, 0x8E, 0x00, 0x96, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    uint8_t buffer[40] = {};
    buffer[5 + c.bytes.size()] = 0xEE;
    size_t len = 5;
    adcBuildExternalConversionList(buffer, c.last, len);
    EXPECT_EQ(len, 5 + c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(buffer + 5, buffer + len), c.bytes);
    EXPECT_EQ(buffer[len], 0xEE) << "wrote past its bytes";
  }
  uint8_t buffer[40];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  size_t len = 10;
  adcBuildExternalTemperatureRead(buffer, len);
  // 10 + 25: one command byte and 24 zeros.
  EXPECT_EQ(len, 35u);
  EXPECT_EQ(buffer[10], 0x87);
  for (size_t i = 11; i < 35; i++) EXPECT_EQ(buffer[i], 0x00) << i;
  EXPECT_EQ(buffer[35], 0xEE);
  EXPECT_EQ(buffer[9], 0xEE);
}

// Signed arithmetic: bit 11 is the sign of the 12-bit count; a caller's unmasked top bits would
// count below it (0xF800 is 0x0800 only after the callers' mask).
TEST(Max1227, RawToTemperatureIsTheTwelveBitTwosComplementInEighths) {
  struct Case {
    uint32_t raw;
    float celsius;
  } cases[] = {{0x000, 0.0f},   {0x001, 0.125f},     {0x7FF, 255.875f},
               {0x800, -256.0f}, {0xFFF, -0.125f},   {0x190, 50.0f},
               {0xF800 & 0x0FFF, -256.0f}, {0xF800, -7936.0f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(adcRawToTemperature(c.raw), c.celsius) << std::hex << c.raw;
  }
}
