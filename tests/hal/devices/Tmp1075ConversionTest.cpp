/*
 * Checks the TMP1075 conversion between two register bytes and degrees in both directions, with a
 * table of exact values and a clamping test. Exact comparison works because one count is 0.0625
 * degrees, a power of two that float holds without rounding.
 */
#include <gtest/gtest.h>

#include "hal/devices/tmp1075.h"

namespace {

struct RegisterCase {
  const char* name;
  uint8_t msb;
  uint8_t lsb;
  float celsius;
};

class Tmp1075ConversionTest : public testing::TestWithParam<RegisterCase> {};

TEST_P(Tmp1075ConversionTest, RegisterBytesGiveTheTemperatureWhateverTheLowNibble) {
  const RegisterCase& c = GetParam();
  // The low nibble carries no temperature: 0x7FF0 to 0x7FFF all mean 2047 * 0.0625 = 127.9375.
  for (uint8_t nibble = 0; nibble < 16; nibble++) {
    EXPECT_EQ(TMP1075::temperatureC(c.msb, static_cast<uint8_t>(c.lsb | nibble)), c.celsius)
        << int(nibble);
  }
  // The model's way back gives the same bytes, low nibble clear.
  uint8_t msb = 0;
  // Starting from 0xFF shows that the low nibble is really cleared, not just left at zero.
  uint8_t lsb = 0xFF;
  TMP1075::registerBytes(c.celsius, msb, lsb);
  EXPECT_EQ(msb, c.msb);
  EXPECT_EQ(lsb, c.lsb);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Tmp1075ConversionTest,
    testing::Values(RegisterCase{"TwentyFive", 0x19, 0x00, 25.0f},
                    RegisterCase{"Highest", 0x7F, 0xF0, 127.9375f},
                    RegisterCase{"MinusOneCount", 0xFF, 0xF0, -0.0625f},
                    RegisterCase{"MinusTwentyFive", 0xE7, 0x00, -25.0f},
                    RegisterCase{"Lowest", 0x80, 0x00, -128.0f},
                    RegisterCase{"Zero", 0x00, 0x00, 0.0f}),
    [](const testing::TestParamInfo<RegisterCase>& info) { return info.param.name; });

TEST(Tmp1075Conversion, TemperaturesOutsideTheRangeAreClamped) {
  uint8_t msb = 0;
  uint8_t lsb = 0;
  TMP1075::registerBytes(500.0f, msb, lsb);
  EXPECT_EQ(TMP1075::temperatureC(msb, lsb), 127.9375f);
  TMP1075::registerBytes(-500.0f, msb, lsb);
  EXPECT_EQ(TMP1075::temperatureC(msb, lsb), -128.0f);
}

}  // namespace
