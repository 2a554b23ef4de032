#pragma once

#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/fdir/parameters/HasParametersIF.h"

// An object that takes parameter commands on its command queue.
class ReceivesParameterMessagesIF : public HasParametersIF {
 public:
  ~ReceivesParameterMessagesIF() override = default;
  virtual QueueId getCommandQueueId() const = 0;
};
