#pragma once

#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

// The default device counters and decisions, but it never starts a recovery and never gives
// the device up: where the default would, it raises FDIR_REACTION_IGNORED (parameter 1 the
// triggering event). Only the fuse, power-high and temperature events set the owner faulty.
// SWITCH_WENT_OFF is confirmed by the parent, when there is one. The power devices and the
// radio, whose supply the computer must not cycle, share it.
class ReactionIgnoringFdir : public DeviceHandlerFailureIsolation {
 public:
  ReactionIgnoringFdir(ObjectId owner, ObjectId parent);

 protected:
  void react(Event reason) override;
  ReturnCode askToConfirmSwitchOff(EventMessage* event) override;
  // A device given up (fuse, power, temperature) is not switched off by this object either.
  bool switchesOwnerWithoutParent() const override { return false; }
};
