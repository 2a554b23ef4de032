#pragma once

#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

// The radio's failure isolation: the default device rules, but it never power-cycles the
// radio. Where the default would start a recovery or turn the device off after counting, it
// raises FDIR_REACTION_IGNORED instead; the power and temperature events still set the radio
// faulty. Built without a parent, so it counts every missed reply itself.
class SyrlinksFdir : public DeviceHandlerFailureIsolation {
 public:
  // Of the power switch handler's event subsystem, which the power devices' failure isolation
  // raises too. Parameter 1 the triggering event (severity included), parameter 2 zero.
  static constexpr uint8_t POWER_SWITCH_SUBSYSTEM_ID = 113;
  static constexpr Event FDIR_REACTION_IGNORED =
      event::makeEvent(POWER_SWITCH_SUBSYSTEM_ID, 3, SEVERITY_MEDIUM);

  explicit SyrlinksFdir(ObjectId owner);

 protected:
  ReturnCode onOwnerEvent(EventMessage* event) override;
  void onFaultConfirmed(EventMessage* event) override;

 private:
  void countMissedReply(Event reason);
  void ignoreReaction(Event reason);
};
