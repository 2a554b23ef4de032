#pragma once

#include <cstdint>

#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/fdir/subsystem/SubsystemBase.h"

// Base of the assemblies: device handlers serving one function, commanded as one object. A mode
// command is carried out in one or two commanding steps; after the children's replies the
// children are checked against the target and the mode is reported. While it holds a mode the
// assembly watches its children: a lost mode or a changed health makes it react, and a child
// that needs recovery is switched off, rested, declared healthy and commanded back. There is no
// reply time-out: children that never answer keep the assembly busy until MODE_OFF is commanded.
class AssemblyBase : public SubsystemBase {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::ASSEMBLY_BASE;
  // From sendChildCommands: a second step follows once the first step's replies are in.
  static constexpr ReturnCode NEED_SECOND_STEP = makeReturnCode(INTERFACE_ID, 0x01);
  // The children are not, or not enough of them, in the mode the transition needs (off or on).
  static constexpr ReturnCode CHILDREN_NOT_IN_TARGET_STATE = makeReturnCode(INTERFACE_ID, 0xA1);

  static constexpr uint32_t RECOVERY_OFF_TIME_MS = 1000;

  enum TransitionState : int32_t {
    ASSEMBLY_IDLE = 0,
    ASSEMBLY_SECOND_STEP_PENDING = 2,
    ASSEMBLY_WAIT_FIRST_STEP = 3,
    ASSEMBLY_WAIT_SECOND_STEP = 4,
  };
  enum RecoveryState : int32_t {
    RECOVERY_IDLE = 0,
    RECOVERY_SWITCH_OFF = 1,
    RECOVERY_RESET_HEALTH = 2,
    RECOVERY_SWITCH_ON = 3,
    RECOVERY_WAIT_OFF = 4,
  };

  AssemblyBase(ObjectId objectId, ObjectId parentId, uint16_t commandQueueDepth);
  ~AssemblyBase() override = default;

  // MODE_OFF (submode 0) always; MODE_ON and MODE_NORMAL only outside a transition and as the
  // derived assembly allows.
  ReturnCode validateModeCommand(Mode mode, Submode submode, uint32_t* transitionTimeMs) override;
  void beginModeTransition(Mode mode, Submode submode) override;

  TransitionState getTransitionState() const { return transitionState; }
  RecoveryState getRecoveryState() const { return recoveryState; }

 protected:
  ReturnCode handleOwnCommand(CommandMessage* message) override {
    return onChildHealthReply(message);
  }
  void runChildCycle() override;

  // Sends the mode commands of one step, as a rule through commandChildrenFromTable.
  virtual ReturnCode sendChildCommands(Mode mode, Submode submode) = 0;
  // RESULT_OK when the children are in the state the mode needs, else the failure code.
  virtual ReturnCode checkChildrenStateOn(Mode mode, Submode submode) = 0;
  virtual ReturnCode isAssemblyModeAllowed(Mode mode, Submode submode) = 0;

  virtual ReturnCode onChildHealthReply(CommandMessage* message);
  virtual void handleChildrenLostMode(ReturnCode result);
  virtual void stepTransition();
  virtual ReturnCode commandTargetMode(Mode mode, Submode submode);
  virtual bool isBusy();
  virtual void completeTransition();
  virtual void handleTransitionFailure(ReturnCode result);
  virtual ReturnCode verifyChildrenOff();
  virtual bool isChildNotOff(ObjectId child);
  // True when the recovery step used up the cycle.
  virtual bool runRecovery();

  // Sends HEALTH_CMD_SET; a successful send counts one outstanding command.
  void sendHealthCommand(QueueId childQueue, HealthState health);
  // True when a reaction was started.
  bool reactToChildHealth();
  void watchChildren();
  // The target's check: the children off, or in the state the target mode needs.
  ReturnCode checkChildrenForTarget();

  TransitionState transitionState = ASSEMBLY_IDLE;
  RecoveryState recoveryState = RECOVERY_IDLE;
  ChildrenMap::iterator recoveringChild;
  Mode targetMode = MODE_OFF;
  Submode targetSubmode = 0;
  UptimeCountdown recoveryOffTime{RECOVERY_OFF_TIME_MS};
};
