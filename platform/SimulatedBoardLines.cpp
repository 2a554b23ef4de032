/*
 * Registers the simulated board on a host build: the buses with their device files, the space
 * link, and one GPIO chip with its named lines. The start-up call makes the parts in turn and
 * folds their results into one. The name table also serves code that searches it for a line's
 * offset, so table and chip must agree.
 */
#include "platform/SimulatedBoardLines.h"

#include "platform/SimulatedBuses.h"
#include "platform/SimulatedGpio.h"
#include "platform/SimulatedSpaceLink.h"

namespace platform {

const char* const BOARD_GPIO_CHIP = "gpiochip0";
const char* const SPI_MAIN_DEVICE = "/dev/spi-main";
const char* const SPI_RW_DEVICE = "/dev/spi-rw";
const char* const I2C_DEVICE = "/dev/i2c-kelu";

const char* const BOARD_LINE_NAMES[] = {
    "heater0",
    "heater1",
    "heater2",
    "heater3",
    "heater4",
    "heater5",
    "heater6",
    "heater7",
    "sa_dpl_0",
    "sa_dpl_1",
    "mgm_0_lis3_chip_select",
    "mgm_1_rm3100_chip_select",
    "gyro_0_adis_chip_select",
    "gyro_1_l3g_chip_select",
    "gyro_2_adis_chip_select",
    "gyro_3_l3g_chip_select",
    "mgm_2_lis3_chip_select",
    "mgm_3_rm3100_chip_select",
    "reset_gnss_0",
    "reset_gnss_1",
    "enable_gnss_0",
    "enable_gnss_1",
    "gnss_mux_select",
    "enable_gyro_0",
    "enable_gyro_2",
    "spi_mux_bit_0",
    "spi_mux_bit_1",
    "spi_mux_bit_2",
    "spi_mux_bit_3",
    "spi_mux_bit_4",
    "spi_mux_bit_5",
    "en_rw_cs",
    "rad_sensor_chip_select",
    "enable_radfet",
    "enable_rw_1",
    "enable_rw_2",
    "enable_rw_3",
    "enable_rw_4",
    "enable_plpcdu_vbat0",
    "enable_plpcdu_vbat1",
    "enable_plpcdu_dro",
    "enable_plpcdu_x8",
    "enable_plpcdu_tx",
    "enable_plpcdu_hpa",
    "enable_plpcdu_mpa",
    "plpcdu_adc_chip_select",
    "enable_mpsoc_uart",
    "enable_supv_uart",
};
// Taken here because the header declares the array without a bound, where sizeof cannot work.
const size_t BOARD_LINE_COUNT = sizeof(BOARD_LINE_NAMES) / sizeof(BOARD_LINE_NAMES[0]);

bool addBoardGpioLines() {
  SimulatedGpioChips& table = SimulatedGpioChips::instance();
  char chip[64]{};
  unsigned int offset = 0;
  // A result of 1 means an earlier call added the lines, so a repeated call succeeds without
  // adding the chip again.
  if (SimulatedGpioChips::seam().ctxlessFindLine(BOARD_LINE_NAMES[0], chip, sizeof(chip),
                                                 &offset) == 1) {
    return true;
  }
  if (!table.addChip(BOARD_GPIO_CHIP, "zynq_gpio", static_cast<unsigned int>(BOARD_LINE_COUNT))) {
    return false;
  }
  for (unsigned int line = 0; line < BOARD_LINE_COUNT; line++) {
    if (!table.nameLine(BOARD_GPIO_CHIP, line, BOARD_LINE_NAMES[line])) return false;
  }
  return true;
}

bool installSimulatedHardware() {
#ifdef RUZA_PROFILE_HOST
  SimulatedBuses& buses = SimulatedBuses::instance();
  bool spiMain = buses.addSpiBus(SPI_MAIN_DEVICE) != nullptr;
  bool spiWheels = buses.addSpiBus(SPI_RW_DEVICE) != nullptr;
  bool i2c = buses.addI2cBus(I2C_DEVICE) != nullptr;
  bool spaceLink = addSpaceLinkLines() && createSpaceLinkDevices();
  // The GPIO call stands first so that it runs even when a bus failed; behind a false operand it
  // would be skipped.
  return addBoardGpioLines() && spiMain && spiWheels && i2c && spaceLink;
#else
  return true;
#endif
}

}  // namespace platform
