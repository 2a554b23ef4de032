#pragma once

#include <string>

#include "framework/core/objectmanager/ObjectId.h"

// The host run's payload computer: the supervisor model on "/dev/ul-plsv" of the run root,
// powered by switch 6 of the object `switcherId` and the line "enable_supv_uart". Its faults
// come from "sim/plsv/faults" of the run directory (key=value lines, read at every
// telecommand), its telecommands go to "sim/plsv/log", its MRAM's contents to
// "sim/plsv/mram.bin", and at each memory check the checked MPSoC memory to
// "sim/plsv/mem<id>.bin"; its housekeeping report's data bytes count from 1. Started before any
// object is built, kept for the run.
// Beside it the MPSoC model on "/dev/ul-plmpsoc", reachable while the supervisor has it booted
// and "enable_mpsoc_uart" is high; its faults from "sim/plmpsoc/faults" (key=value lines, read
// again when the file changed), its telecommands to "sim/plmpsoc/log", its flash files below
// "sim/plmpsoc/flash" by their MPSoC paths.
namespace sim::payload {

class SupervisorModel;
class MpsocModel;

bool startSupervisorModel(ObjectId switcherId, std::string& error);
// The running host model, or nullptr before the start.
SupervisorModel* hostSupervisor();
MpsocModel* hostMpsoc();

}  // namespace sim::payload
