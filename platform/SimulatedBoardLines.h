#pragma once

#include <cstddef>

// The board's GPIO lines on the host: one simulated chip "gpiochip0" (label "zynq_gpio") with
// every named line the object factory requests. The space link's lines come with their own
// chip. Line n of the chip carries BOARD_LINE_NAMES[n].
namespace platform {

extern const char* const BOARD_GPIO_CHIP;
extern const char* const BOARD_LINE_NAMES[];
extern const size_t BOARD_LINE_COUNT;

// Adds the chip unless a line of the first name is in the table already. False when the chip
// cannot be added.
bool addBoardGpioLines();

// The board's two SPI buses and its I2C bus.
extern const char* const SPI_MAIN_DEVICE;
extern const char* const SPI_RW_DEVICE;
extern const char* const I2C_DEVICE;

// The host's simulated board hardware below the flight software: the GPIO lines (the space
// link's with their UIO files) and the SPI and I2C buses with their device files under the run
// directory (device models attach as they come). Start-up installs it before any object is built;
// on the board it does nothing. False when a part could not be made.
bool installSimulatedHardware();

}  // namespace platform
