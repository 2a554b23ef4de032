#pragma once

#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

// The default device counters and decisions, but it never starts a recovery and never gives
// the device up: where the default would, it raises FDIR_REACTION_IGNORED (parameter 1 the
// triggering event). Only the fuse, power-high and temperature events set the owner faulty.
// The power devices and the radio, whose supply the computer must not cycle, share it.
class ReactionIgnoringFdir : public DeviceHandlerFailureIsolation {
 public:
  ReactionIgnoringFdir(ObjectId owner, ObjectId parent);

 protected:
  ReturnCode onOwnerEvent(EventMessage* event) override;
  void onFaultConfirmed(EventMessage* event) override;

 private:
  void ignoreReaction(Event reason);
  void countMissedReply(Event reason);
};
