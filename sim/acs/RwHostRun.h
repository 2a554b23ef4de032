#pragma once

#include <string>

#include "framework/core/objectmanager/ObjectId.h"
#include "sim/acs/ReactionWheelModel.h"

// The host run's four reaction wheels on "/dev/spi-rw", wheel n selected by output n - 1 of the
// wheel decoder and powered while "enable_rw_<n>" is high and switch 11 of the object
// `switcherId` is on. Their faults: the host setting RUZA_SIM_RW ("rw2=state0,rw1=flags3"),
// read once, and the run directory's file "sim/rw/faults" with lines "rw2=state0" (several
// faults joined by '+'), read at every frame while the program runs; the file's line for a
// wheel takes the place of the setting's.
namespace sim::acs {

// The faults of wheel `wheel` (1 to 4) from the setting's text and the fault file.
WheelFaults wheelFaults(unsigned wheel, const std::string& setting, const std::string& faultFile);

bool attachReactionWheels(ObjectId switcherId, std::string& error);

}  // namespace sim::acs
