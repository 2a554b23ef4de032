#pragma once

#include "platform/SimCanBus.h"

namespace sim::gomspace {

// Puts the four GomSpace simulators on "can0" when the program first opens it (host run). The
// host setting RUZA_SIM_GOMSPACE ("acu=silent,pdu1=slow") is read once, then; the file
// "sim/gomspace/faults" of the run directory, in the same form, whenever it changes. The
// devices log every request but their housekeeping reads to "sim/gomspace/log".
void attachOnFirstOpen(platform::SimCanBus& bus);

}  // namespace sim::gomspace
