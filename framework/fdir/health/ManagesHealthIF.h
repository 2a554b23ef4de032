#pragma once

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/fdir/health/HasHealthIF.h"

// Reading and changing the health of objects by id.
class ManagesHealthIF {
 public:
  virtual ~ManagesHealthIF() = default;
  virtual bool hasHealthEntry(ObjectId object) = 0;
  // Changes an existing entry only; an absent id is ignored.
  virtual void setHealthOf(ObjectId object, HealthState health) = 0;
  // HEALTH_OK for an absent id.
  virtual HealthState getHealthOf(ObjectId object) = 0;

  virtual bool isHealthyById(ObjectId object) { return isHealthyState(getHealthOf(object)); }
  virtual bool isHealthyState(HealthState health) { return health == HEALTH_OK; }
  virtual bool isFaultyById(ObjectId object) {
    HealthState health = getHealthOf(object);
    return health == HEALTH_FAULTY || health == HEALTH_RECOVERY_NEEDED ||
           health == HEALTH_FAULTY_PERMANENTLY;
  }
  virtual bool isPermanentlyFaultyById(ObjectId object) {
    return isPermanentlyFaultyState(getHealthOf(object));
  }
  virtual bool isPermanentlyFaultyState(HealthState health) {
    return health == HEALTH_FAULTY_PERMANENTLY;
  }
  virtual bool isCommandableById(ObjectId object) {
    return isCommandableState(getHealthOf(object));
  }
  virtual bool isCommandableState(HealthState health) {
    return health != HEALTH_EXTERNALLY_CONTROLLED;
  }
};
