#pragma once

#include <string>

#include "framework/core/objectmanager/ObjectId.h"

// The host run's payload computer: the supervisor model on "/dev/ul-plsv" of the run root,
// powered by switch 6 of the object `switcherId` and the line "enable_supv_uart". Its faults
// come from "sim/plsv/faults" of the run directory (key=value lines, read at every
// telecommand), its telecommands go to "sim/plsv/log", its MRAM's contents to
// "sim/plsv/mram.bin"; its housekeeping report's data bytes count from 1. Started before any
// object is built, kept for the run.
namespace sim::payload {

class SupervisorModel;

bool startSupervisorModel(ObjectId switcherId, std::string& error);
// The running host model, or nullptr before the start.
SupervisorModel* hostSupervisor();

}  // namespace sim::payload
