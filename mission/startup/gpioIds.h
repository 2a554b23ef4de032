#pragma once

#include "hal/linux/gpio/gpioDefinitions.h"

// The board's GPIO ids: fixed numbers shared by the object factory, the handlers that drive
// the lines and the chip-select decoder. Ids 25, 26, 63, 64, 74 and 88 are unused. The space
// link's ids (75 to 87) stand with the space link objects.
namespace gpioIds {

constexpr GpioId HEATER_0 = 0;
constexpr GpioId HEATER_1 = 1;
constexpr GpioId HEATER_2 = 2;
constexpr GpioId HEATER_3 = 3;
constexpr GpioId HEATER_4 = 4;
constexpr GpioId HEATER_5 = 5;
constexpr GpioId HEATER_6 = 6;
constexpr GpioId HEATER_7 = 7;
constexpr GpioId SA_DPL_0 = 8;
constexpr GpioId SA_DPL_1 = 9;

constexpr GpioId MGM_0_LIS3_CS = 10;
constexpr GpioId MGM_1_RM3100_CS = 11;
constexpr GpioId GYRO_0_ADIS_CS = 12;
constexpr GpioId GYRO_1_L3G_CS = 13;
constexpr GpioId GYRO_2_ADIS_CS = 14;
constexpr GpioId GYRO_3_L3G_CS = 15;
constexpr GpioId MGM_2_LIS3_CS = 16;
constexpr GpioId MGM_3_RM3100_CS = 17;
constexpr GpioId RESET_GNSS_0 = 18;
constexpr GpioId RESET_GNSS_1 = 19;
constexpr GpioId ENABLE_GNSS_0 = 20;
constexpr GpioId ENABLE_GNSS_1 = 21;
constexpr GpioId GNSS_MUX_SELECT = 22;
constexpr GpioId ENABLE_GYRO_0 = 23;
constexpr GpioId ENABLE_GYRO_2 = 24;

// Chip selects behind the decoders: CS_RTD_0 + n, CS_SUS_0 + n, CS_RW_1 + n.
constexpr GpioId CS_RTD_0 = 27;
constexpr GpioId CS_RTD_15 = 42;
constexpr GpioId CS_SUS_0 = 43;
constexpr GpioId CS_SUS_11 = 54;

constexpr GpioId SPI_MUX_BIT_0 = 55;
constexpr GpioId SPI_MUX_BIT_1 = 56;
constexpr GpioId SPI_MUX_BIT_2 = 57;
constexpr GpioId SPI_MUX_BIT_3 = 58;
constexpr GpioId SPI_MUX_BIT_4 = 59;
constexpr GpioId SPI_MUX_BIT_5 = 60;

constexpr GpioId RAD_SENSOR_CS = 61;
constexpr GpioId ENABLE_RADFET = 62;

constexpr GpioId ENABLE_RW_1 = 65;
constexpr GpioId ENABLE_RW_2 = 66;
constexpr GpioId ENABLE_RW_3 = 67;
constexpr GpioId ENABLE_RW_4 = 68;
constexpr GpioId CS_RW_1 = 69;
constexpr GpioId CS_RW_4 = 72;
constexpr GpioId EN_RW_CS = 73;

constexpr GpioId PLPCDU_ENB_VBAT_0 = 89;
constexpr GpioId PLPCDU_ENB_VBAT_1 = 90;
constexpr GpioId PLPCDU_ENB_DRO = 91;
constexpr GpioId PLPCDU_ENB_X8 = 92;
constexpr GpioId PLPCDU_ENB_TX = 93;
constexpr GpioId PLPCDU_ENB_HPA = 94;
constexpr GpioId PLPCDU_ENB_MPA = 95;
constexpr GpioId PLPCDU_ADC_CS = 96;
constexpr GpioId ENABLE_MPSOC_UART = 97;
constexpr GpioId ENABLE_SUPV_UART = 98;

}  // namespace gpioIds
