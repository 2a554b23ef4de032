#pragma once

#include "framework/fdir/failure/FailureIsolationBase.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/fdir/failure/FaultCounter.h"
#include "framework/fdir/modes/HasModesIF.h"

// The default failure isolation of a device handler: counts strange and missed replies and
// recoveries, and turns the owner's health to HEALTH_RECOVERY_NEEDED or HEALTH_FAULTY. Its
// own events go straight to the event manager. Mission FDIRs derive from it, call its
// onOwnerEvent first and handle what it did not take.
class DeviceHandlerFailureIsolation : public FailureIsolationBase {
 public:
  static constexpr uint32_t EVENT_QUEUE_DEPTH = 10;
  static constexpr uint8_t PARAMETER_DOMAIN_BASE = 240;

  static constexpr uint8_t SUBSYSTEM_ID = 71;
  // Parameter 1 the new FdirState, parameter 2 the previous one.
  static constexpr Event FDIR_CHANGED_STATE = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_INFO);
  // Parameter 1 the event id of the cause.
  static constexpr Event FDIR_STARTS_RECOVERY = event::makeEvent(SUBSYSTEM_ID, 2, SEVERITY_MEDIUM);
  static constexpr Event FDIR_TURNS_OFF_DEVICE = event::makeEvent(SUBSYSTEM_ID, 3, SEVERITY_MEDIUM);

  enum FdirState : uint32_t {
    FDIR_IDLE = 0,
    FDIR_RECOVERING = 1,
    FDIR_SWITCH_OFF_SUSPECTED = 2,
    FDIR_DEVICE_FAULTY = 3,
  };

  // Asked to confirm SWITCH_WENT_OFF. Nothing in this system sets it, so device FDIRs here
  // never have a power confirmation queue.
  static ObjectId powerConfirmationId;

  DeviceHandlerFailureIsolation(ObjectId owner, ObjectId parent);

  ReturnCode initialize() override;
  // Only SEVERITY_INFO events pass while a recovery runs, a switch-off is suspected or the
  // device was declared faulty.
  void raiseEvent(Event event, uint32_t parameter1, uint32_t parameter2) override;
  // Strange replies (240), missed replies (241), recoveries (242).
  ReturnCode fetchParameter(uint8_t domainId, uint8_t uniqueId, ParameterWrapper* parameterWrapper,
                            const ParameterWrapper* newValues, uint16_t startAtIndex) override;

  FdirState getFdirState() const { return fdirState; }
  // The owner is off this long in a recovery without parent, as in an assembly's recovery.
  static constexpr uint32_t OWN_RECOVERY_OFF_TIME_MS = 1000;
  // Where a recovery without parent stands.
  enum class OwnRecovery : uint8_t {
    IDLE,
    // Waits until the owner is in a mode it can be commanded from, then commands it off.
    PENDING,
    WAIT_OFF,
    OFF_TIME,
    WAIT_ON,
  };
  OwnRecovery getOwnRecovery() const { return ownRecovery; }
  // Confirmation queries the parent's queue refused (a parent that never reads it fills it);
  // each was counted as a fault here instead.
  uint32_t refusedConfirmationQueries() const { return refusedQueries; }

 protected:
  uint32_t refusedQueries = 0;
  FaultCounter strangeReplyCounter;
  FaultCounter missedReplyCounter;
  FaultCounter recoveryCounter;
  FdirState fdirState = FDIR_IDLE;
  QueueId powerConfirmationQueue = NO_QUEUE;

  ReturnCode onOwnerEvent(EventMessage* event) override;
  void onFaultConfirmed(EventMessage* event) override;
  void onParentTookFault(EventMessage* event) override;
  void ageFaultCounters() override;
  void performCycleHook() override;
  virtual void resetFaultCounters();

  // What a counted or confirmed fault leads to: by default a recovery, or giving the device up.
  virtual void react(Event reason);
  // Asks whoever confirms SWITCH_WENT_OFF; RESULT_OK when the question was sent.
  virtual ReturnCode askToConfirmSwitchOff(EventMessage* event);
  // Whether, without a parent, this object switches its owner itself (a recovery, or off when
  // the owner is given up). An isolation whose device must never be switched says no.
  virtual bool switchesOwnerWithoutParent() const { return true; }

  void changeFdirState(FdirState newState);
  void setOwnerFaulty(Event reason);
  void startRecoveryOrGiveUp(Event reason);
  bool isFdirInActionOrAreWeFaulty(EventMessage* event);

 private:
  // Without a parent nobody else acts on HEALTH_RECOVERY_NEEDED or HEALTH_FAULTY: this object
  // switches the owner off itself, and for a recovery resets its health after the off time
  // and brings it back to the mode it held. Found at initialisation; an owner without modes
  // (null) is left as it is.
  HasModesIF* ownerModes = nullptr;
  OwnRecovery ownRecovery = OwnRecovery::IDLE;
  // Set for a recovery, clear when the owner was given up: then it is only switched off.
  bool ownRecoverySwitchesOn = false;
  Mode ownRecoveryMode = 0;
  Submode ownRecoverySubmode = 0;
  UptimeCountdown ownRecoveryOffTime{OWN_RECOVERY_OFF_TIME_MS};

  void startOwnRecovery(bool switchOnAgain);
  void stepOwnRecovery();
  bool ownerMode(Mode* mode, Submode* submode);
  void commandOwner(Mode mode, Submode submode);
  uint8_t takeDomain() { return parameterDomainBase++; }
  void countMissedReply(EventMessage* event);
  ReturnCode judgeEvent(EventMessage* event);
};
