/*
 * Picks the mode an assembly commands to one device from its health, current mode and target.
 */
#include "mission/acs/AssemblyDeviceRule.h"

namespace assemblyRules {

bool isChildUsable(HealthTableIF* healthTable, ObjectId child) {
  if (healthTable == nullptr) {
    return true;
  }
  const HealthState health = healthTable->getHealthOf(child);
  return health != HEALTH_FAULTY && health != HEALTH_RECOVERY_NEEDED &&
         health != HEALTH_FAULTY_PERMANENTLY;
}

Mode deviceRowMode(Mode current, Mode target, bool usable, bool inSecondStep,
                   bool& needSecondStep) {
  // Tested before health: a faulty device already in the target mode keeps it.
  if (current == target) {
    return target;
  }
  if (!usable) {
    return HasModesIF::MODE_OFF;
  }
  if (target == HasModesIF::MODE_NORMAL) {
    if (current == HasModesIF::MODE_ON) {
      return HasModesIF::MODE_NORMAL;
    }
    // In the second step a device still off gets MODE_ON again, without asking for another step.
    if (!inSecondStep) {
      needSecondStep = true;
    }
    return HasModesIF::MODE_ON;
  }
  if (target == HasModesIF::MODE_ON) {
    return HasModesIF::MODE_ON;
  }
  return HasModesIF::MODE_OFF;
}

}  // namespace assemblyRules
