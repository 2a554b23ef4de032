#pragma once

#include <string>

#include "framework/core/objectmanager/ObjectId.h"
#include "sim/framework/SimulatedDevice.h"

// The host run's ACS board sensors with a model: the LIS3MDL and RM3100 magnetometers and the
// L3GD20H gyroscopes on the main SPI bus, each selected by its own chip-select line and
// answering only while its side of the board is powered (side A: switch 7, PDU1 channel 7;
// side B: switch 16, PDU2 channel 7, of the object `switcherId`). RUZA_SIM_ACS silences models
// ("mgm0=silent,gyro3=silent"; names mgm0-mgm3, gyro1, gyro3). Attached after the board's lines
// and buses are installed; they live for the run.
namespace sim::board {

bool attachAcsBoardSensors(ObjectId switcherId, std::string& error);
// Sets the fault of an attached model by its RUZA_SIM_ACS name; false for an unknown name.
bool setAcsBoardSensorFault(const std::string& name, Fault fault);

// The two ADIS16505 gyroscopes behind "gyro_0_adis_chip_select" and "gyro_2_adis_chip_select",
// powered while switch 7 (side A, gyro 0) or 16 (side B, gyro 2) of the object `switcherId` reads
// on. Their faults: the run directory's file "sim/adis/faults" with lines "gyro0=wrong-id" and
// "gyro2=checksum+early" (sim/sensors/Adis1650xModel.h), read at every selection.
bool attachAdisGyroscopes(ObjectId switcherId, std::string& error);

}  // namespace sim::board
