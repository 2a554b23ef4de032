#pragma once

#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/core/returnvalues/ReturnCode.h"

// A parent that decides whether a child's failure is the child's own. Its children's failure
// isolation objects send their event reports and confirmation queries to this queue.
class ConfirmsFailuresIF {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::FAILURE_ISOLATION;
  // Answers of judgeChildFault; any other code sends no answer now.
  static constexpr ReturnCode FAULT_IS_CHILDS = makeReturnCode(INTERFACE_ID, 0x00);
  static constexpr ReturnCode FAULT_IS_PARENTS = makeReturnCode(INTERFACE_ID, 0x01);

  virtual ~ConfirmsFailuresIF() = default;
  virtual QueueId getFailureQueueId() = 0;
};
