#pragma once

#include "framework/fdir/health/HasHealthIF.h"
#include "framework/fdir/health/HealthTableIF.h"
#include "framework/fdir/modes/HasModesIF.h"

// How the attitude assemblies choose a device's row in their mode tables.
namespace assemblyRules {

// False for a device whose health is HEALTH_FAULTY, HEALTH_RECOVERY_NEEDED or
// HEALTH_FAULTY_PERMANENTLY; true otherwise, also without a health table.
bool isChildUsable(HealthTableIF* healthTable, ObjectId child);

// The row of a device in current mode `current` for target `target`: the target when it is in
// it already; towards MODE_NORMAL a usable device passes MODE_ON first, which asks for a second
// commanding step (needSecondStep is set) unless the assembly is in that step already; towards
// MODE_ON a usable device gets MODE_ON; anything else stays MODE_OFF.
Mode deviceRowMode(Mode current, Mode target, bool usable, bool inSecondStep, bool& needSecondStep);

}  // namespace assemblyRules
