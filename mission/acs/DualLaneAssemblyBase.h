#pragma once

#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/fdir/assembly/AssemblyBase.h"
#include "framework/fdir/failure/ConfirmsFailuresIF.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "mission/acs/PowerStateMachine.h"

// An assembly whose devices sit on two lanes, side A and side B, each on its own PCDU switch.
// A transition first drives the lanes to the submode's pattern, then commands the children; a
// direct A/B switch is refused; children that cannot keep or reach their mode move the assembly
// to the other side, then to both. A child's recovery power-cycles both lanes first. The
// failure queue serves the children's failure isolation as their parent's; it is never read.
class DualLaneAssemblyBase : public AssemblyBase, public ConfirmsFailuresIF {
 public:
  static constexpr uint16_t COMMAND_QUEUE_DEPTH = 20;
  static constexpr uint32_t FAILURE_QUEUE_DEPTH = 10;
  static constexpr uint32_t POWER_TIMEOUT_MS = 5000;

  // The recovery's power cycle.
  enum PowerCycleState : uint32_t {
    POWER_CYCLE_IDLE = 0,
    POWER_CYCLE_OFF = 1,
    POWER_CYCLE_ON = 2,
    POWER_CYCLE_HAND_OVER = 3,
  };

  DualLaneAssemblyBase(ObjectId objectId, ObjectId parentId, PowerSwitchIF* pwrSwitcher,
                       uint8_t switchA, uint8_t switchB, Event pwrTimeoutEvent,
                       Event sideSwitchNotAllowedEvent, Event transitionOtherSideFailedEvent);
  ~DualLaneAssemblyBase() override;

  void beginModeTransition(Mode mode, Submode submode) override;

  virtual ReturnCode checkPowerStateMachine();
  QueueId getFailureQueueId() override;
  virtual void completeModeTransition();

  PowerCycleState getPowerCycleState() const { return powerCycleState; }
  const DualLanePowerStateMachine& powerStateMachine() const { return pwrStateMachine; }

 protected:
  void runChildCycle() override;
  ReturnCode isAssemblyModeAllowed(Mode mode, Submode submode) override;
  void handleChildrenLostMode(ReturnCode result) override;
  void completeTransition() override;
  void handleTransitionFailure(ReturnCode result) override;
  bool runRecovery() override;

  // Reports a power time-out: the event, the commander answered with the mode kept, and the
  // machine reset so that the report comes once per mode command.
  void reportPowerTimeout();
  // Both failure paths: the other side first, then both sides.
  void fallBack();

  DualLanePowerStateMachine pwrStateMachine;
  Event pwrTimeoutEvent;
  Event sideSwitchNotAllowedEvent;
  Event transitionOtherSideFailedEvent;
  MessageQueueIF* failureQueue = nullptr;
  bool powerTimeoutOccurred = false;
  bool triedOtherSide = false;
  PowerCycleState powerCycleState = POWER_CYCLE_IDLE;
};
