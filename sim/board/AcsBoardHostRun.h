#pragma once

#include <string>

#include "framework/core/objectmanager/ObjectId.h"

// The host run's ACS board sensors with a model: the LIS3MDL and RM3100 magnetometers and the
// L3GD20H gyroscopes on the main SPI bus, each selected by its own chip-select line. Attached
// after the board's lines and buses are installed; they live for the run.
namespace sim::board {

bool attachAcsBoardSensors(std::string& error);

// The two ADIS16505 gyroscopes behind "gyro_0_adis_chip_select" and "gyro_2_adis_chip_select",
// powered while switch 7 (side A, gyro 0) or 16 (side B, gyro 2) of the object `switcherId` reads
// on. Their faults: the run directory's file "sim/adis/faults" with lines "gyro0=wrong-id" and
// "gyro2=checksum+early" (sim/sensors/Adis1650xModel.h), read at every selection.
bool attachAdisGyroscopes(ObjectId switcherId, std::string& error);

}  // namespace sim::board
