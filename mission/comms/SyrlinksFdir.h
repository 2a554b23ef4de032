#pragma once

#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"
#include "mission/power/powerDefinitions.h"

// The radio's failure isolation: the default device rules, but it never power-cycles the
// radio. Where the default would start a recovery or turn the device off after counting, it
// raises FDIR_REACTION_IGNORED instead; the power and temperature events still set the radio
// faulty. Built without a parent, so it counts every missed reply itself.
class SyrlinksFdir : public DeviceHandlerFailureIsolation {
 public:
  // The power devices' event, shared with their failure isolation. Parameter 1 the triggering
  // event (severity included), parameter 2 zero.
  static constexpr Event FDIR_REACTION_IGNORED = powerEvents::FDIR_REACTION_IGNORED;

  explicit SyrlinksFdir(ObjectId owner);

 protected:
  ReturnCode onOwnerEvent(EventMessage* event) override;
  void onFaultConfirmed(EventMessage* event) override;

 private:
  void countMissedReply(Event reason);
  void ignoreReaction(Event reason);
};
