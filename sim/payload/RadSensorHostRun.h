#pragma once

#include <string>

#include "sim/sensors/Max1227Model.h"

// The host run's radiation sensor converter on the main SPI bus, selected by
// "rad_sensor_chip_select" (low). Its RADFET channels 0 and 1 read their nominal counts only
// while "enable_radfet" is high at the conversion, 0 otherwise; channels 2-7 and the converter's
// temperature (25 degrees Celsius) read fixed counts. Its fault: the host setting RUZA_SIM_RAD
// (a fault name), read once, and the run directory's file "sim/rad/faults" with a line
// "rad=<fault>", read at every transfer while the program runs, which takes the place of the
// setting. Faults: none, silent, early, setupignored, garbage.
namespace sim::payload {

// The count of channel c (0-7) while the RADFET is powered.
uint16_t nominalRadSensorCount(size_t channel);
constexpr uint16_t RAD_SENSOR_TEMPERATURE_COUNT = 25 * 8;

Max1227Model::ConverterFault radSensorFault(const std::string& setting,
                                            const std::string& faultFile);

bool attachRadSensor(std::string& error);
// Null before attachRadSensor.
Max1227Model* radSensorModel();

}  // namespace sim::payload
