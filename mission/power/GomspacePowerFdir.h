#pragma once

#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

// The failure isolation of the GomSpace power devices: the default counters and decisions,
// but it never starts a recovery and never gives the device up. Where the default would, it
// raises FDIR_REACTION_IGNORED. Only the fuse, power-high and temperature events set the
// owner faulty.
class GomspacePowerFdir : public DeviceHandlerFailureIsolation {
 public:
  explicit GomspacePowerFdir(ObjectId owner, ObjectId parent = NO_OBJECT);

 protected:
  ReturnCode onOwnerEvent(EventMessage* event) override;
  void onFaultConfirmed(EventMessage* event) override;

 private:
  void ignoreReaction(Event reason);
  void countMissedReply(Event reason);
};
