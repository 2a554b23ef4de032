#pragma once

#include <string>

#include "framework/core/objectmanager/ObjectId.h"
#include "sim/sensors/Max31865Model.h"

// The host run's sixteen MAX31865 converters on the main SPI bus, behind the chip-select
// decoders RTD_0_TO_7 and RTD_8_TO_15, powered by switch 0 of the switcher; RTD k measures
// 20 + k degrees Celsius. Faults come from "<root>/sim/max31865/faults", read when it changed
// at each access while the program runs: lines "rtd<k>=none|silent|garbage|fault|failing".
namespace sim::tcs {

constexpr size_t RTD_MODELS = 16;

std::string defaultFaultFile();
// The fault of RTD k that the file names (NONE when it names none or cannot be read).
Max31865Model::RtdFault faultFromFile(const std::string& path, size_t rtd);

bool attachRtds(ObjectId switcherId, std::string& error);
// The attached model of RTD k; null before attachRtds or for k beyond 15.
Max31865Model* rtdModel(size_t rtd);

}  // namespace sim::tcs
