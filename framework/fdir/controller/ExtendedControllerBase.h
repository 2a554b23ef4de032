#pragma once

#include "framework/datapool/HasLocalDataPoolIF.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/fdir/action/ActionHelper.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "framework/fdir/controller/ControllerBase.h"

// The controller base of the mission: adds actions, a local data pool and the housekeeping
// cycle after each control step.
class ExtendedControllerBase : public ControllerBase,
                               public HasActionsIF,
                               public HasLocalDataPoolIF {
 public:
  ExtendedControllerBase(ObjectId objectId, ObjectId parentId, size_t commandQueueDepth);
  ~ExtendedControllerBase() override = default;

  ReturnCode initialize() override;
  ReturnCode performOperation(uint8_t operationCode) override;
  ReturnCode initializeInTaskContext() override;

  QueueId getCommandQueueId() const override { return ControllerBase::getCommandQueueId(); }
  // A controller without actions refuses every action at once, so the commander is answered
  // instead of waiting for its time-out. Controllers with actions replace it.
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;
  LocalDataPoolManager* getPoolManager() override { return &poolManager; }
  ObjectId getOwnerId() const override { return getIdentifier(); }
  // 0 before a task runs the controller.
  uint32_t getTaskPeriodMs() const override;

 protected:
  void drainCommandQueue() override;
  // May serve as a derived controller's handleOwnCommand.
  ReturnCode handleActionOrHkMessage(CommandMessage* message);

  LocalDataPoolManager poolManager;
  ActionHelper actionHelper;
};
