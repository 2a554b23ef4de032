#pragma once

#include <string>

#include "framework/core/objectmanager/ObjectId.h"

// The host run's star tracker: the model on "/dev/ul-str" of the run root, powered by switch 2
// of the object `switcherId`, its faults from "sim/startracker/faults" and its log in
// "sim/startracker/log". Started before any object is built, kept for the run. When the run
// root has no "/mnt/sd0/startracker/ground-config.json", the model's power-on values of all
// fourteen parameter sets are written there.
namespace sim::startracker {

bool startStarTrackerModel(ObjectId switcherId, std::string& error);

// The parameter file holding every field of the fourteen sets with the model's power-on value.
std::string defaultParameterFile();

}  // namespace sim::startracker
