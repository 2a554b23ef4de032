#pragma once

#include <string>

#include "sim/sensors/Tmp1075Model.h"

// The host run's two TMP1075 sensors on the board's I2C bus: 0x48 at 25.0 and 0x49 at -25.0
// degrees Celsius. Faults come from "<root>/sim/tmp1075/faults", read when it changed at each
// transaction while the program runs: lines "tmp1|tmp2=none|silent|short|garbage|late".
namespace sim::tcs {

constexpr size_t TMP_MODELS = 2;

std::string defaultTmpFaultFile();
// The fault of sensor k (1 or 2) that the file names (NONE when it names none).
Tmp1075Model::TmpFault tmpFaultFromFile(const std::string& path, size_t sensor);

bool attachTmpSensors(std::string& error);
// The attached model of sensor k (1 or 2); null before attachTmpSensors.
Tmp1075Model* tmpModel(size_t sensor);

}  // namespace sim::tcs
