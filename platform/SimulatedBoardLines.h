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

// The host's simulated board hardware below the flight software (GPIO lines; buses and their
// device models as they come), installed by start-up before any object is built. Does nothing
// on the board.
bool installSimulatedHardware();

}  // namespace platform
