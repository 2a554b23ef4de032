#pragma once

#include <string>

#include "framework/core/objectmanager/ObjectId.h"
#include "sim/sensors/Max1227Model.h"

// The host run's twelve sun sensor converters on the main SPI bus: sensor n behind output n of
// the decoder SUS_0_TO_5 (n < 6) or n - 6 of SUS_6_TO_11, answering only while switch 4
// (sensors 0-5) or 13 (sensors 6-11) of the object `switcherId` reads on. Channel c of sensor n
// reads 400 + 200 c + n, the converter 20 + n degrees Celsius. Their faults: the host setting
// RUZA_SIM_SUS ("sus3=silent,sus0=garbage"), read once, and the run directory's file
// "sim/sus/faults" with lines "sus3=silent", read at every transfer while the program runs; the
// file's line for a sensor takes the place of the setting's. Faults: none, silent, early,
// setupignored, garbage.
namespace sim::acs {

constexpr size_t SUN_SENSOR_MODELS = 12;

uint16_t nominalSunSensorCount(size_t sensor, size_t channel);
uint16_t nominalSunSensorTemperatureCount(size_t sensor);
// The fault of sensor n from the setting's text and the fault file.
Max1227Model::ConverterFault sunSensorFault(size_t sensor, const std::string& setting,
                                            const std::string& faultFile);

bool attachSunSensors(ObjectId switcherId, std::string& error);
// The attached model of sensor n; null before attachSunSensors or beyond 11.
Max1227Model* sunSensorModel(size_t sensor);

}  // namespace sim::acs
