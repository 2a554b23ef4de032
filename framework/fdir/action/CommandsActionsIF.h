#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/fdir/action/ActionMessage.h"

// The owner of a CommandActionHelper: the commanding side of actions.
class CommandsActionsIF {
 public:
  virtual ~CommandsActionsIF() = default;
  virtual MessageQueueIF* getOwnerQueue() = 0;
  virtual void stepSuccessfulReceived(ActionId actionId, uint8_t step) = 0;
  virtual void stepFailedReceived(ActionId actionId, uint8_t step, ReturnCode returnCode) = 0;
  // The data is valid during the call only; the helper frees it afterwards.
  virtual void dataReceived(ActionId actionId, const uint8_t* data, size_t size) = 0;
  virtual void completionSuccessfulReceived(ActionId actionId) = 0;
  virtual void completionFailedReceived(ActionId actionId, ReturnCode returnCode) = 0;
};
