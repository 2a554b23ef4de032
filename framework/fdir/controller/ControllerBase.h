#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/tasks/PeriodicTaskIF.h"
#include "framework/fdir/health/HasHealthIF.h"
#include "framework/fdir/health/HealthHelper.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "framework/fdir/modes/ModeHelper.h"

// Base of the controllers: objects that run a control or management loop once per task period,
// with modes and a health, but no device of their own. Each cycle drains the command queue, then
// runs the control step. A commanded mode is taken at once, within the cycle.
class ControllerBase : public HasModesIF,
                       public HasHealthIF,
                       public ExecutableObjectIF,
                       public SystemObject {
 public:
  ControllerBase(ObjectId objectId, ObjectId parentId, size_t commandQueueDepth);
  ~ControllerBase() override;

  ControllerBase(const ControllerBase&) = delete;
  ControllerBase& operator=(const ControllerBase&) = delete;

  QueueId getCommandQueueId() const override;
  void getModeAndSubmode(Mode* mode, Submode* submode) override;
  ReturnCode validateModeCommand(Mode mode, Submode submode,
                                 uint32_t* transitionTimeMs) override = 0;
  void beginModeTransition(Mode mode, Submode submode) override;
  void handOverToExternalControl() override;
  void announceModeInfo(bool recursive) override;
  ReturnCode initialize() override;
  // Only HEALTH_OK and HEALTH_EXTERNALLY_CONTROLLED are taken.
  ReturnCode setHealthState(HealthState health) override;
  HealthState getHealthState() override;
  ReturnCode performOperation(uint8_t operationCode) override;
  void setOwningTask(PeriodicTaskIF* task) override { executingTask = task; }
  ReturnCode initializeInTaskContext() override { return RESULT_OK; }

 protected:
  // RESULT_OK when the controller took the message.
  virtual ReturnCode handleOwnCommand(CommandMessage* message) = 0;
  virtual void runControlCycle() = 0;
  virtual void drainCommandQueue();
  virtual void onModeChanged(Mode mode, Submode submode) {
    (void)mode;
    (void)submode;
  }
  virtual void toggleModeHousekeeping(Mode mode, Submode submode, bool enable) {
    (void)mode;
    (void)submode;
    (void)enable;
  }

  ObjectId parentId;
  Mode mode = MODE_OFF;
  Submode submode = 0;
  MessageQueueIF* commandQueue;
  ModeHelper modeHelper;
  HealthHelper healthHelper;
  PeriodicTaskIF* executingTask = nullptr;
};
