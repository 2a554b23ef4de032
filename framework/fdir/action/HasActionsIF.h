#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/fdir/action/ActionMessage.h"

// An object that executes actions commanded through its command queue.
class HasActionsIF {
 public:
  // The owner is still executing an earlier action that excludes this one.
  static constexpr ReturnCode IS_BUSY = makeReturnCode(ifid::HAS_ACTIONS_IF, 0x01);
  // The action's data is missing or unusable.
  static constexpr ReturnCode INVALID_PARAMETERS = makeReturnCode(ifid::HAS_ACTIONS_IF, 0x02);
  // executeActionCommand finished the action at once.
  static constexpr ReturnCode EXECUTION_COMPLETE = makeReturnCode(ifid::HAS_ACTIONS_IF, 0x03);
  // The owner has no action of that id.
  static constexpr ReturnCode INVALID_ACTION_ID = makeReturnCode(ifid::HAS_ACTIONS_IF, 0x04);

  virtual ~HasActionsIF() = default;
  virtual QueueId getCommandQueueId() const = 0;
  // RESULT_OK: accepted, the owner reports steps, data and completion later through its action
  // helper; EXECUTION_COMPLETE: done; any other code: refused. The data is valid during the call.
  virtual ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy,
                                          const uint8_t* data, size_t size) = 0;
};
