#pragma once

#include <string>

#include "framework/core/objectmanager/ObjectId.h"

// The host run's Syrlinks radio: the simulator on "/dev/ul-syrlinks" of the run root, powered by
// switch 1 of the object `switcherId`. Started before any object is built, kept for the run.
namespace sim::comms {

bool startSyrlinksSimulator(ObjectId switcherId, std::string& error);

}  // namespace sim::comms
