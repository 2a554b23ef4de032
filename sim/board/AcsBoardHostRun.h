#pragma once

#include <string>

// The host run's ACS board sensors with a model: the LIS3MDL and RM3100 magnetometers and the
// L3GD20H gyroscopes on the main SPI bus, each selected by its own chip-select line. Attached
// after the board's lines and buses are installed; they live for the run.
namespace sim::board {

bool attachAcsBoardSensors(std::string& error);

}  // namespace sim::board
